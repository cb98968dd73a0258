// DOS program services: command line, environment, exit steps and the two
// ways out (a normal end with an exit code and the runtime-error exit).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dos {

// main passes the process arguments once, before anything else runs.
void setCommandLine(int argc, char** argv);
// The first argument, or nothing when there is none.
std::optional<std::string> firstArgument();

// The value of a variable: the requested name is upper-cased and matched
// exactly; an unset variable gives an empty text.
std::string environment(std::string_view name);

// DOS's "SET NAME=VALUE" for a variable holding a DOS path, as the sysop
// gives it on this host, with the program's command line after it: the
// value quoted for the shell, and the mapping of the path's drive (a
// placeholder directory) beside it, for a line telling the sysop how:
//   hostSetExample("SYSTEM", "C:\\BBS", "3")
//     == "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk 3"
std::string hostSetExample(std::string_view name, std::string_view dos_path,
                           std::string_view arguments);

// A number that tells one run of something (a save) from every other, in
// this process and any other: 64 bits from the system's random source.
std::uint64_t uniqueNumber();

// Exit steps run at every end of the program, the most recently added
// first, the runtime-error exit and signals included.
void addExitStep(std::function<void()> step);

// Ends the program: exit steps, then a short while for output still queued
// on the lines to leave, then the terminal restore, then the exit notes,
// then the exit code.
[[noreturn]] void exitProgram(int code);

// How the BBS's hang-up reaches a door: until this is called, SIGHUP,
// SIGTERM and SIGINT end the program (exit steps run, exit code 128 + the
// signal) at the next keyboard test. From then on, SIGHUP and SIGTERM hang
// the call up instead: at the next poll point every mapped line drops its
// carrier, so a remote call ends through its carrier test, and
// hangUpRequested() turns true, which a local call's key routine takes as
// the sysop's end of the call. A signal that came before this ends the
// program here and now; SIGINT and a second signal keep ending it.
void hangUpOnSignals();
bool hangUpRequested();
// The keyboard test's part: ends the program when an ending signal waits
// that is not a hang-up of the call (SIGINT, or any before the call).
void endProgramOnSignal();

// Writes "Runtime error N at PLACE." on the local screen and ends the
// program with exit code N (exit steps and terminal restore still run).
// PLACE is the failed operation and the file's DOS name ("open
// C:\MSG\Headers.Dat"); `file_name`, that DOS name, gives the sysop's line
// (writeExitMessage) and the log's ending line the Linux path it stands
// for (describeLookup, files.h), since the screen shows only the DOS name:
//   Runtime error 3 at open C:\MSG\Headers.Dat. (C:\MSG\Headers.Dat: looked
//   in /srv/bbs/MSG, which does not exist)
// Without `file_name`, a place of a file operation ("write NAME", "open
// NAME", ...) gives its own name; a place that names no file ("allocate
// 132 bytes") has none.
[[noreturn]] void runtimeError(int code, std::string_view place, std::string_view file_name = {});

// Before the door starts: while a COM port's line listens for its first
// caller (listen:HOST:PORT), the local screen says so and the program
// waits (asleep in the idle wait) until every such line has one; Esc on
// the local keyboard gives up (exit code 0), and a signal ends the program
// as before the call. Then the screen is cleared for the door.
void waitForCallers();

// A text the door writes on its way out (fatal screen, runtime error, failed
// port): one line on the local console, and one line for the sysop outside
// the screen, whether or not someone watches it (a spy may be gone before
// it sees the last screen, and a terminal's last screen holds no Linux
// path): on stderr unless stderr is the caller's line (written after the
// sysop's terminal is given back when the screen is drawn on stderr's
// terminal, as the exit notes are), and in the log when it is a file or
// syslog (logExitMessage, log.h). The sysop's line is UTF-8 (CP437 bytes
// from 80h up become their glyphs, so the kit's small square FEh reads as
// U+25A0; control bytes show as \xNN), with `host_detail` (host text, a
// Linux path) after it in parentheses; the local screen keeps CP437.
void writeExitMessage(std::string_view line, std::string_view host_detail = {});

// A line for the sysop in the host's text (a setting's name, a Linux path)
// saying what lies behind the exit message that follows it, which alone
// would not say: on stderr right away, before that message (held with it
// while the sysop's screen is drawn on stderr's terminal), and in the log
// when it is a file or syslog; never on the local screen, and not on
// stderr when stderr is the caller's line. Controls show as \xNN.
//   writeSysopLine("ARTDESK_COM1 is not set; the node's files name COM1");
//   writeExitMessage("\xFE Failed to open port: 8906");
void writeSysopLine(std::string_view line);

// A line for the sysop about why the program ends, in the host's text
// (UTF-8: a setting, a Linux path): kept until the program ends and then
// written to stderr after the sysop's terminal is given back (after the
// last screen, so it stays readable below it), controls and bytes that are
// not UTF-8 shown as \xNN (host::visibleText). Not written when stderr is
// the caller's line.
//
//   writeExitNote("ARTDESK_ROWS: '500' is out of range; accepts ...");
//   exitProgram(1);
void writeExitNote(std::string_view line);

}  // namespace dos
