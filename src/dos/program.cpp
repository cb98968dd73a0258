#include "dos/program.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "dos/console.h"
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
  std::vector<std::string> exit_notes;
};

ProgramState& state() { return pc::currentMachine().part<ProgramState>(); }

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
    for (const std::string& note : s.exit_notes) host::writeStderr(note);
  }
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
    host::takeEndingSignal();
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

void runtimeError(int code, std::string_view place) {
  noteRuntimeErrorEnding(code);
  writeExitMessage("Runtime error " + std::to_string(code) + " at " + std::string(place) + ".");
  exitProgram(code);
}

void writeExitMessage(std::string_view line) {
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
  if (!host::terminalWatched() && !host::stderrIsCallerLine()) {
    // The BBS's log is UTF-8 text, as the sysop's terminal is; a control
    // byte (from a directory name in a node file, say) must not act on it.
    const std::string text = host::displayText(line, host::DisplayCharset::kUtf8);
    host::writeStderr(text + "\n");
  }
}

void writeExitNote(std::string_view line) {
  state().exit_notes.push_back(host::visibleText(line) + "\n");
}

}  // namespace dos
