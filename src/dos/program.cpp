#include "dos/program.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/log.h"
#include "host/cp437.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/poll.h"

namespace dos {

namespace {

// Output still queued on the lines at the end gets this long to leave.
constexpr int kLineFlushMs = 1000;

struct ProgramState {
  std::vector<std::string> arguments;
  std::vector<std::function<void()>> exit_steps;
  bool console_shut_down = false;
  int messages_in_progress = 0;
  int hang_up_poll = 0;  // the poll handler that takes a hang-up signal
  bool hang_up_requested = false;
  // Exit messages for stderr held while the sysop's screen is drawn there,
  // then the exit notes; both written after the terminal is given back.
  std::vector<std::string> held_messages;
  std::vector<std::string> exit_notes;
};

ProgramState& state() { return pc::currentMachine().part<ProgramState>(); }

// The local console's line, the sysop's line on stderr and, with `to_log`,
// the log's (writeExitMessage, program.h).
void showExitMessage(std::string_view line, std::string_view host_detail, bool to_log) {
  ProgramState& s = state();
  // A failure while a message is on the console (the console's own, say)
  // comes back here: that inner message skips the console, so nothing
  // recurses. After the console's shutdown the screen is gone as well.
  const bool to_console = s.messages_in_progress == 0 && !s.console_shut_down;
  if (to_console) {
    ++s.messages_in_progress;
    writeLine(line);
    --s.messages_in_progress;
  }
  if (!host::stderrIsCallerLine()) {
    // The BBS's log is UTF-8 text, as the sysop's terminal is; a control
    // byte (from a directory name in a node file, say) must not act on it.
    std::string text = host::displayText(line, host::DisplayCharset::kUtf8);
    if (!host_detail.empty()) text += " (" + host::visibleText(host_detail) + ")";
    text += "\n";
    if (host::stderrOnSysopTerminal()) {
      s.held_messages.push_back(std::move(text));
    } else {
      host::writeStderr(text);
    }
  }
  if (to_log) logExitMessage(line, host_detail);
}

[[noreturn]] void exitOnEndingSignal() {
  const int sig = host::takeEndingSignal();
  noteSignalEnding(sig);
  exitProgram(128 + sig);
}

}  // namespace

void setCommandLine(int argc, char** argv) { state().arguments.assign(argv, argv + argc); }

std::optional<std::string> firstArgument() {
  const auto& args = state().arguments;
  if (args.size() < 2) return std::nullopt;
  return args[1];
}

std::string hostSetExample(std::string_view name, std::string_view dos_path,
                           std::string_view arguments) {
  const auto& args = state().arguments;
  std::string program = args.empty() ? std::string("artdesk") : args[0];
  if (const std::size_t slash = program.rfind('/'); slash != std::string::npos) {
    program.erase(0, slash + 1);
  }
  // The shell's single quotes keep a backslash as it is; a quote inside
  // them is closed, escaped and opened again.
  std::string quoted = "'";
  for (char c : dos_path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string line = "On Linux: " + std::string(name) + "=" + quoted;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    line += " ARTDESK_DRIVE_" + base::upperCase(dos_path.substr(0, 1)) + "=/path/to/bbs";
  }
  return line + " " + program + (arguments.empty() ? "" : " ") + std::string(arguments);
}

std::uint64_t uniqueNumber() { return host::uniqueNumber(); }

std::string environment(std::string_view name) {
  return host::getEnv(base::upperCase(name)).value_or("");
}

void addExitStep(std::function<void()> step) { state().exit_steps.push_back(std::move(step)); }

void exitProgram(int code) {
  ProgramState& s = state();
  // Each step leaves the chain before it runs, so a step that itself ends
  // the program continues with the steps after it instead of looping; the
  // inner call's code is the one the process ends with.
  while (!s.exit_steps.empty()) {
    std::function<void()> step = std::move(s.exit_steps.back());
    s.exit_steps.pop_back();
    step();
  }
  pc::currentBoard().shutDownLines(kLineFlushMs);
  if (!s.console_shut_down) {
    s.console_shut_down = true;
    consoleShutdown();
  }
  // After the screen is given back, so a log on the sysop's terminal
  // stays readable below it.
  writeEndingLogLine(code);
  // The terminal is the shell's again: the notes stay below the last screen.
  if (!host::stderrIsCallerLine()) {
    for (const std::string& message : s.held_messages) host::writeStderr(message);
    for (const std::string& note : s.exit_notes) host::writeStderr(note);
  }
  s.held_messages.clear();
  s.exit_notes.clear();
  std::cout.flush();
  std::cerr.flush();
  host::exitProcess(code);
}

void hangUpOnSignals() {
  ProgramState& s = state();
  if (host::endingSignalPending()) exitOnEndingSignal();
  if (s.hang_up_poll != 0) return;
  s.hang_up_poll = pc::addPollHandler([] {
    if (!host::pendingSignalIsHangUp()) return;
    // The call's end line names the signal: the BBS (or a stopped
    // service) hung up, which the carrier loss it causes would not say.
    noteSignalEnding(host::takeEndingSignal());
    state().hang_up_requested = true;
    pc::currentBoard().hangUpLines();
  });
}

bool hangUpRequested() { return state().hang_up_requested; }

void endProgramOnSignal() {
  if (!host::endingSignalPending()) return;
  // A hang-up signal in a call is the poll handler's, whenever it came.
  if (state().hang_up_poll != 0 && host::pendingSignalIsHangUp()) return;
  exitOnEndingSignal();
}

namespace {

// The DOS name a place names when it is a file operation and its name
// ("write C:\MSG\Headers.Dat"); nothing for any other place ("allocate 132
// bytes").
std::string_view fileNamedBy(std::string_view place) {
  static constexpr std::string_view kOperations[] = {"open", "create", "read",   "write",
                                                     "seek", "close",  "delete", "truncate",
                                                     "lock", "unlock", "rename"};
  const std::size_t blank = place.find(' ');
  if (blank == std::string_view::npos || blank + 1 == place.size()) return {};
  for (std::string_view operation : kOperations) {
    if (place.substr(0, blank) == operation) return place.substr(blank + 1);
  }
  return {};
}

}  // namespace

void runtimeError(int code, std::string_view place, std::string_view file_name) {
  if (file_name.empty()) file_name = fileNamedBy(place);
  std::string detail = file_name.empty() ? std::string() : describeLookup(file_name);
  // A Linux path named as it is ("/dev/full is /dev/full") says nothing more.
  if (detail == std::string(file_name) + " is " + std::string(file_name)) detail.clear();
  // In a call the log's ending line tells it, place and path included.
  const bool ending_line_tells = endingLogLineArmed();
  noteRuntimeErrorEnding(code, place, detail);
  const std::string line =
      "Runtime error " + std::to_string(code) + " at " + std::string(place) + ".";
  showExitMessage(line, detail, !ending_line_tells);
  exitProgram(code);
}

void writeExitMessage(std::string_view line, std::string_view host_detail) {
  showExitMessage(line, host_detail, true);
}

void writeSysopLine(std::string_view line) {
  ProgramState& s = state();
  if (!host::stderrIsCallerLine()) {
    std::string text = host::visibleText(line) + "\n";
    if (host::stderrOnSysopTerminal()) {
      s.held_messages.push_back(std::move(text));
    } else {
      host::writeStderr(text);
    }
  }
  logSysopLine(line);
}

void writeExitNote(std::string_view line) {
  state().exit_notes.push_back(host::visibleText(line) + "\n");
}

}  // namespace dos
