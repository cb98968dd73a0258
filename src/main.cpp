// artdesk <node>: the request door for one caller on one BBS node.
#include "dos/console.h"
#include "dos/program.h"

int main(int argc, char** argv) {
  dos::setCommandLine(argc, argv);
  dos::consoleStart();
  dos::writeLine("BrackvelArtDesk: the door is not assembled yet.");
  dos::exitProgram(0);
}
