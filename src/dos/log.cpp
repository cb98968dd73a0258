/*
 * Turns text lines into safe display form and hands them to the host's log service, holding them
 * back while the sysop's screen occupies the same stderr. One process-wide state carries the held
 * lines, the file's path and whatever has been noted about how the program ends. Those notes only
 * gather facts; writeEndingLogLine, which exitProgram calls after the console shutdown, picks one
 * of them and writes the closing line. A failed write becomes an exit note.
 */
#include "dos/log.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "dos/program.h"
#include "dos/settings.h"
#include "host/cp437.h"
#include "host/log_service.h"
#include "host/process.h"
#include "host/terminal.h"
#include "pc/machine.h"

namespace dos {

namespace {

struct LogState {
  std::string path;  // of a file log, for the sysop's note on a failed write
  bool write_failure_noted = false;
  // Lines for stderr kept while the sysop's screen is drawn there.
  std::vector<std::pair<std::string, host::LogPriority>> held;
  // Set by setEndingLogLine when the log is open; together with ending_written it limits the
  // closing line to one.
  bool ending_armed = false;
  bool ending_written = false;
  std::string ending_head;
  std::string noted_reason;
  int runtime_error = 0;
  std::string runtime_error_place;   // CP437
  std::string runtime_error_detail;  // host text
  int signal = 0;
};

LogState& state() {
  static LogState s;
  return s;
}

// An err of 0 means the write succeeded. The first failure alone is noted, so a full disk does not
// give one note per line. exitProgram prints exit notes after the ending line, so a failure on
// that last line is still reported.
void noteWriteFailure(int err) {
  LogState& s = state();
  if (err == 0 || s.write_failure_noted) return;
  s.write_failure_noted = true;
  writeExitNote("ARTDESK_LOG: cannot write " + base::quoted(s.path) + ": " + host::errorText(err));
}

bool holdingForTheScreen() { return host::logIsStderr() && host::stderrOnSysopTerminal(); }

// Does nothing while the screen is still up. Results are ignored because lines are held only when
// the log is stderr, so no file path is involved.
void writeHeld() {
  LogState& s = state();
  if (holdingForTheScreen()) return;
  for (const auto& [text, priority] : s.held) host::writeLogLine(text, priority);
  s.held.clear();
}

// The line in the safe display: the door's text (CP437) decoded, then
// host text (a Linux path, UTF-8 as it is) in parentheses, if any.
std::string safeText(std::string_view line, std::string_view host_detail) {
  // The two parts need different treatment: a UTF-8 path decoded as CP437 would be garbled, the
  // two bytes C3 A9 of one accented letter becoming two glyphs.
  std::string text = host::displayText(line, host::DisplayCharset::kUtf8);
  if (!host_detail.empty()) text += " (" + host::visibleText(host_detail) + ")";
  return text;
}

void writeText(const std::string& text, host::LogPriority priority) {
  if (holdingForTheScreen()) {
    state().held.emplace_back(text, priority);
    return;
  }
  // Older held lines go out before this one, which keeps the log in order.
  writeHeld();
  noteWriteFailure(host::writeLogLine(text, priority));
}

void writeSafe(std::string_view line, host::LogPriority priority,
               std::string_view host_detail = {}) {
  writeText(safeText(line, host_detail), priority);
}

}  // namespace

std::optional<std::string> openLog() {
  std::string problem;
  const std::optional<LogSetting> setting = parseLogSetting(environment("ARTDESK_LOG"), problem);
  if (!setting || setting->kind == LogSetting::Kind::kOff) return std::nullopt;
  host::LogDestination destination = host::LogDestination::kStderr;
  if (setting->kind == LogSetting::Kind::kSyslog) destination = host::LogDestination::kSyslog;
  if (setting->kind == LogSetting::Kind::kFile) destination = host::LogDestination::kFile;
  std::string error;
  if (!host::openLog(destination, setting->path, error)) {
    return "ARTDESK_LOG: cannot open " + base::quoted(setting->path) + ": " + error;
  }
  // Stored once the open has succeeded, for noteWriteFailure to quote.
  state().path = setting->path;
  return std::nullopt;
}

void writeLog(std::string_view line) {
  if (host::logOpen()) writeSafe(line, host::LogPriority::kInfo);
}

std::string comPeerAddress(int com) { return pc::currentBoard().peerAddress(com); }

void setEndingLogLine(std::string_view head) {
  if (!host::logOpen()) return;
  LogState& s = state();
  s.ending_head = std::string(head);
  s.ending_armed = true;
  // Converted to display text now, in ordinary code, because a signal handler must not allocate
  // memory.
  host::armSignalLogLine(host::displayText(head, host::DisplayCharset::kUtf8));
}

void noteEnding(std::string_view reason) {
  LogState& s = state();
  // Later reasons are ignored, and an empty one leaves the place free for the next.
  if (s.noted_reason.empty()) s.noted_reason = std::string(reason);
}

void noteRuntimeErrorEnding(int code, std::string_view place, std::string_view host_detail) {
  LogState& s = state();
  s.runtime_error = code;
  s.runtime_error_place = std::string(place);
  s.runtime_error_detail = std::string(host_detail);
}

void noteSignalEnding(int sig) { state().signal = sig; }

void writeEndingLogLine(int exit_code) {
  LogState& s = state();
  // The handlers' line goes first, so that a signal now writes none: at
  // most one ending line.
  host::armSignalLogLine("");
  // Without an ending line to write, held lines must still go out here, as the program is about to
  // exit.
  if (!s.ending_armed || s.ending_written) {
    writeHeld();
    return;
  }
  s.ending_written = true;
  std::string how;
  std::string detail;
  host::LogPriority priority = host::LogPriority::kInfo;
  // The order is the precedence: after signal 15 the exit code is 143, yet the line says "signal
  // 15", and a runtime error noted as well would win over both.
  if (s.runtime_error != 0) {
    how = "runtime error " + std::to_string(s.runtime_error);
    if (!s.runtime_error_place.empty()) how += " at " + s.runtime_error_place;
    detail = s.runtime_error_detail;
    priority = host::LogPriority::kError;
  } else if (s.signal != 0) {
    how = "signal " + std::to_string(s.signal);
  } else if (!s.noted_reason.empty()) {
    how = s.noted_reason;
  } else {
    how = "exit code " + std::to_string(exit_code);
  }
  writeSafe(s.ending_head + how, priority, detail);
}

// runtimeError asks this first, so that the log gets either the ending line or the exit message
// for one error, not both.
bool endingLogLineArmed() {
  const LogState& s = state();
  return s.ending_armed && !s.ending_written;
}

void logExitMessage(std::string_view line, std::string_view host_detail) {
  if (!host::logOpen() || host::logIsStderr()) return;
  writeSafe(line, host::LogPriority::kError, host_detail);
}

void logSysopLine(std::string_view line) {
  if (!host::logOpen() || host::logIsStderr()) return;
  // Skips writeSafe, which would decode this host text as CP437.
  writeText(host::visibleText(line), host::LogPriority::kError);
}

}  // namespace dos
