// artdesk <node>: the request door for one caller on one BBS node.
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
  // The menu loop is not there yet: a call starts and ends at once.
  kit::endDoor();
  dos::exitProgram(0);
}
