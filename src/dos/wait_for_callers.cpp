// The machine waiting for a caller before the door starts, as a BBS waits
// for the phone to ring: only for lines that listen for one.
#include <string>
#include <vector>

#include "dos/console.h"
#include "dos/program.h"
#include "host/cp437.h"
#include "host/process.h"
#include "host/terminal.h"
#include "pc/machine.h"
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
    // The setting as written, with the address the line really listens on
    // (the port the system gave for port 0) in place of the one asked for.
    const std::string setting = environment("ARTDESK_COM" + std::to_string(com));
    const std::size_t options = setting.find(',');
    const std::string shown = "listen:" + board.line(com)->listeningAddress() +
                              (options == std::string::npos ? "" : setting.substr(options));
    const std::string line =
        "Waiting for a caller on COM" + std::to_string(com) + " (" + shown + "); Esc gives up.";
    writeLine(line);
    // Where nobody watches the screen, the BBS's log (or a script that
    // starts the door) learns the address from stderr.
    if (!host::terminalWatched() && !host::stderrIsCallerLine()) {
      host::writeStderr(host::cp437TextToUtf8(line) + "\n");
    }
  }
  while (!board.comPortsAwaitingCallers().empty()) {
    // The keyboard test pumps the lines (the accept happens there) and
    // sleeps in the idle wait, woken by the listening socket.
    if (keyPressed() && readKey() == kEsc) exitProgram(0);
  }
  clearWindow();
}

}  // namespace dos
