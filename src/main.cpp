// artdesk <node>: the request door for one caller on one BBS node.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/jam_post.h"
#include "app/menu.h"
#include "doorkit/door_startup.h"
#include "dos/com_lines.h"
#include "dos/console.h"
#include "dos/log.h"
#include "dos/program.h"
#include "dos/settings.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"
#include "term/screen_writer.h"

int main(int argc, char** argv) {
  // The one argument that is not a node number. Anything else, however
  // wrong, is the node number's to judge, with the door's own screens.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("artdesk (BrackvelArtDesk) " ARTDESK_VERSION "\n", stdout);
    return 0;
  }
  dos::setCommandLine(argc, argv);
  // Every setting before anything happens: a bad one is one line each on
  // the sysop's terminal (written once the program is out of the way) and
  // exit code 1, with no line opened and no screen drawn.
  std::vector<std::string> problems = dos::checkSettings();
  for (std::string& line : app::checkJamSettings()) problems.push_back(std::move(line));
  if (!problems.empty()) {
    for (const std::string& line : problems) dos::writeExitNote(line);
    dos::exitProgram(1);
  }
  // The log next, so a log file that cannot be opened ends the door before
  // any line is opened.
  if (const std::optional<std::string> error = dos::openLog()) {
    dos::writeExitNote(*error);
    dos::exitProgram(1);
  }
  // The caller's line next, the sysop's console must know whether it takes
  // stdin and stdout: the line of the COM port the node files name, and no
  // other (none in a local call), so no setting for another port listens,
  // waits for a caller or takes stdio for a call that never reads it.
  if (const std::optional<std::string> error = dos::openComLine(kit::comPortOfTheCall())) {
    dos::writeExitNote(*error);
    dos::exitProgram(1);
  }
  dos::consoleStart();
  dos::waitForCallers();
  kit::initScreenWriter();
  serial::initPortInterface();
  serial::initUartLayer();
  serial::initTickTimers();
  kit::startDoor();
  // The menu's Quit ends the door and the program with exit code 0.
  app::runApplication();
}
