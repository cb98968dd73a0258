// The machine waiting for a caller before the door starts, as a BBS waits
// for the phone to ring: only for lines that listen for one.
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/program.h"
#include "pc/board.h"
#include "pc/poll.h"

namespace dos {

namespace {
constexpr char kEsc = 0x1B;
}  // namespace

void waitForCallers() {
  pc::Board& board = pc::currentBoard();
  std::vector<int> waiting = board.comPortsAwaitingCallers();
  if (waiting.empty()) return;
  for (int com : waiting) {
    const std::string name = "ARTDESK_COM" + std::to_string(com);
    writeLine("Waiting for a caller on COM" + std::to_string(com) + " (" + environment(name) +
              "); Esc gives up.");
  }
  while (!board.comPortsAwaitingCallers().empty()) {
    // The keyboard test pumps the lines (the accept happens there) and
    // sleeps in the idle wait, woken by the listening socket.
    if (keyPressed() && readKey() == kEsc) exitProgram(0);
  }
  clearWindow();
}

}  // namespace dos
