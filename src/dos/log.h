// The program's log (ARTDESK_LOG): lines for the BBS's or the door
// server's log, and one line that the program's end writes, whichever way
// it ends.
//
// With the setting unset nothing is written anywhere. The lines are the
// program's text in CP437 (a caller's name from a node file among them) and
// reach the log in the safe display: CP437 as UTF-8, control bytes as \xNN
// (host/cp437.h), so nothing in them can act on a terminal or split a line.
// Where they go is the host's log service (host/log_service.h): stderr,
// syslog or a file. A line for stderr while the sysop's screen is drawn on
// that same terminal waits until the screen is given back.
//
// The ending line: setEndingLogLine arms it with its head; from then on
// the program's end (exitProgram, program.h) writes the head followed by
// how the program ended, once:
//   - "runtime error N at PLACE" after the runtime-error exit (priority
//     error), with the Linux path of the file PLACE names when it names one
//     ("runtime error 3 at open C:\MSG\Headers.Dat (C:\MSG\Headers.Dat:
//     looked in /srv/bbs/MSG, which does not exist)"), or "signal N" when
//     an ending signal ended the program or hung the call up (the BBS's
//     SIGTERM or SIGHUP: "signal 15", not "carrier"); these win over a
//     noted reason, as they are what the exit code says or what the BBS
//     did;
//   - else the reason noted first with noteEnding ("quit");
//   - else "exit code N".
// A fatal signal that leaves from its handler (a crash, an ending signal
// sent twice) writes "signal N" there, to stderr or the file.
//
//   dos::writeLog("node 3: call from \"Ann\"");
//   dos::setEndingLogLine("node 3: call ended: ");
//   dos::noteEnding("quit");
//   dos::exitProgram(0);   // the log gets "node 3: call ended: quit"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dos {

// Opens the log ARTDESK_LOG names (a setting checkSettings accepted).
// Answers the line for the sysop when the file cannot be opened
// ("ARTDESK_LOG: cannot open '/var/log/artdesk.log': Permission denied"),
// else nothing; unset, the log stays off.
std::optional<std::string> openLog();

// Writes one line to the log (nothing when it is off).
void writeLog(std::string_view line);

// The network address of the caller on COM `com`'s line, for the log:
// "192.0.2.1" when the line is a TCP/IP socket, else "".
std::string comPeerAddress(int com);

void setEndingLogLine(std::string_view head);
void noteEnding(std::string_view reason);

// For the program's ways out (program.cpp): how it ends, and the ending
// line's writing, which happens once. `place` is the door's text (CP437),
// `host_detail` host text (a Linux path), either may be empty.
void noteRuntimeErrorEnding(int code, std::string_view place, std::string_view host_detail);
void noteSignalEnding(int sig);
void writeEndingLogLine(int exit_code);
// Whether an ending line is armed (a call is in progress and the log open).
bool endingLogLineArmed();
// A message that ends the program (the runtime error, a fatal screen), as
// one line of the log when the log is a file or syslog; on stderr the
// message has its own line already (program.cpp), and with the log off
// nothing is written. `line` is CP437, `host_detail` host text.
void logExitMessage(std::string_view line, std::string_view host_detail);
// writeSysopLine's line (host text) in such a log, the same way.
void logSysopLine(std::string_view line);

}  // namespace dos
