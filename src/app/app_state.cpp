#include "app/app_state.h"

#include <string>

#include "base/text.h"
#include "doorkit/door_state.h"
#include "dos/checked_file.h"
#include "dos/program.h"

namespace app {

namespace {

AppState& instance() {
  static AppState state;
  return state;
}

// The node files belong to the BBS and the application only reads them, so
// they are opened for reading (with the sharing bits of fileAccessMode): a
// CONFIG the BBS keeps read-only must not end the door here either.
template <std::size_t Size>
void readFirstRecord(const std::string& path, base::Record<Size>& record) {
  dos::File file;
  file.open(path, dos::readAccessMode());
  file.readRecord(record.span());
  file.close();
}

}  // namespace

AppState& appState() { return instance(); }

void readNodeFiles(std::string_view node_text) {
  AppState& state = instance();
  // SYSTEM is used exactly as it stands, with or without a final backslash.
  readFirstRecord(dos::environment("SYSTEM") + "\\Config." + std::string(node_text),
                  state.appNodeConfig);
  readFirstRecord(state.appNodeConfig.doorDirectory().str() + "\\Qvdoor." + std::string(node_text),
                  state.appDoorInfo);
}

void startApplication() {
  AppState& state = instance();
  // The kit has validated the argument (1..255, decimal or "$" hex, leading
  // zeros allowed) and names its files from the number; so does the door.
  state.nodeText = base::numberText(kit::doorState().nodeNumber);
  readNodeFiles(state.nodeText);
  state.roster = loadRoster(state.appNodeConfig.doorDirectory());
}

}  // namespace app
