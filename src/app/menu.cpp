#include "app/menu.h"

#include "app/app_state.h"
#include "app/request.h"
#include "app/roster_screens.h"
#include "doorkit/door_startup.h"
#include "dos/program.h"
#include "term/display_file.h"
#include "term/line_input.h"
#include "term/output.h"

namespace app {

namespace {

constexpr char kQuit = '5';
constexpr std::uint8_t kChoiceLength = 1;

void requestEntry() { requestPicture(appState().roster); }

void bulletinEntry() {
  kit::showDisplayFile("Brackvel.Hdr");
  kit::showDisplayFile("Brackvel.Bul");
  kit::pausePrompt();
}

// With an odd number of artists the list leaves its last line open: the
// first empty line ends it.
void artistListEntry() {
  kit::showDisplayFile("Brackvel.Art");
  listArtists(appState().roster);
  kit::sendLine("");
  kit::sendLine("");
  kit::pausePrompt();
}

void registrationEntry() { registerArtist(appState().roster); }

struct MenuEntry {
  char choice;
  void (*action)();
};

constexpr MenuEntry kMenu[] = {
    {'1', &requestEntry},
    {'2', &bulletinEntry},
    {'3', &artistListEntry},
    {'4', &registrationEntry},
};

void dispatch(char choice) {
  for (const MenuEntry& entry : kMenu) {
    if (entry.choice == choice) {
      entry.action();
      return;
    }
  }
}

}  // namespace

void menuLoop() {
  AppState& state = appState();
  for (;;) {
    // Before the first screen, and after a request whose detail lines
    // ended with an empty one.
    if (state.inputLine.empty()) kit::sendLine("");
    state.inputLine.clear();
    kit::showDisplayFile("Brackvel.Pcb");
    kit::sendColourText(kMenuPrompt);
    state.inputLine = kit::readLine(kChoiceLength);
    // Enter alone, or a read cut short by a sysop chat or macro, quits.
    if (state.inputLine.empty()) state.inputLine.assign(std::string_view(&kQuit, 1));
    state.menuChoice = state.inputLine[0];
    dispatch(state.menuChoice);
    if (state.menuChoice == kQuit) return;
  }
}

void endApplication() {
  freeRoster(appState().roster);
  kit::endDoor(kit::CallEnd::Quit);
  dos::exitProgram(0);
}

void runApplication() {
  startApplication();
  menuLoop();
  endApplication();
}

}  // namespace app
