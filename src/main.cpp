// artdesk <node>: the request door for one caller on one BBS node.
#include "app/menu.h"
#include "doorkit/door_startup.h"
#include "dos/console.h"
#include "dos/program.h"
#include "serial/port_ops.h"
#include "serial/tick_timer.h"
#include "term/screen_writer.h"

int main(int argc, char** argv) {
  dos::setCommandLine(argc, argv);
  dos::consoleStart();
  kit::initScreenWriter();
  serial::initPortInterface();
  serial::initTickTimers();
  kit::startDoor();
  // The menu's Quit ends the door and the program with exit code 0.
  app::runApplication();
}
