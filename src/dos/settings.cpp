/*
 * Turns the program's environment settings and its node number argument into typed values. Most
 * parsers share one contract: an empty text gives the default, a good text gives a value, and a
 * bad one gives nothing and puts a phrase in `problem`. checkSettings runs them all over the
 * environment and builds one line for the sysop from each phrase. The code that uses a setting
 * parses the same text again, as openLog and the heap budget do, so the check and the use cannot
 * disagree on what is valid.
 */
#include "dos/settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>

#include "base/text.h"
#include "dos/program.h"
#include "dos/sysop_screen.h"
#include "host/fs.h"
#include "host/line_setting.h"
#include "host/process.h"
#include "host/terminal.h"
#include "pc/com_ports.h"

namespace dos {

namespace {

// The kit reads at most this much of the node number argument.
constexpr std::size_t kArgumentCut = 80;
constexpr std::string_view kMonitorPrefix = "monitor:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional "-" and decimal digits, nothing else. Too many digits for 64
// bits reads as out of range, as a large number would.
std::optional<std::int64_t> wholeNumber(std::string_view text, std::string& problem) {
  std::string_view digits = text;
  // The view without the sign serves only the digit check; the conversion below reads the whole
  // text, sign included. A lone "-" leaves no digits and is refused, and so is "+5".
  if (digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) {
    problem = base::quoted(text) + " is not a whole number";
    return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    problem = base::quoted(text) + " is out of range";
    return std::nullopt;
  }
  return value;
}

// Both limits are inclusive. With 1 and 100, "100" passes, while "101" and "-5" are out of range
// and "5x" is not a whole number.
std::optional<std::int64_t> wholeNumberIn(std::string_view text, std::int64_t low,
                                          std::int64_t high, std::string& problem) {
  const std::optional<std::int64_t> value = wholeNumber(text, problem);
  if (!value) return std::nullopt;
  if (*value < low || *value > high) {
    problem = base::quoted(text) + " is out of range";
    return std::nullopt;
  }
  return value;
}

// A % in a monitor path must be %n or %%.
bool monitorPathProblem(std::string_view path, std::string& problem) {
  if (path.empty()) {
    problem = "monitor: names no socket path";
    return true;
  }
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (i + 1 == path.size()) {
      problem = "the socket path " + base::quoted(path) + " ends in a lone %";
      return true;
    }
    if (path[i + 1] != 'n' && path[i + 1] != '%') {
      problem = "the socket path " + base::quoted(path) + " has " + base::quoted(path.substr(i, 2));
      return true;
    }
    // Steps over the second character of the pair, so that "%%" counts as one escape. Without
    // this, the second % of "/run/a%%b" would be read as the start of "%b" and refused.
    ++i;
  }
  return false;
}

// "" when the text names a file (not a directory) in a directory that
// exists, or is empty; else what is wrong with it.
std::string fileSettingProblem(std::string_view text) {
  if (text.empty()) return "";
  const std::string path(text);
  host::EntryStatus status;
  // A failed stat is no problem at this point, since the file may not exist yet; its directory is
  // what must exist.
  if (host::statPath(path, status) == 0 && status.kind == host::EntryKind::Directory) {
    return base::quoted(text) + " is a directory";
  }
  // The directory is the part before the last slash: "/var/log/a.log" gives "/var/log", "/a.log"
  // gives "/" and "a.log" gives the current directory.
  const std::size_t slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const int err = host::statPath(directory, status);
  if (err == ENOENT) return "the directory of " + base::quoted(text) + " does not exist";
  if (err != 0) return "the directory of " + base::quoted(text) + ": " + host::errorText(err);
  if (status.kind != host::EntryKind::Directory) {
    return "the directory of " + base::quoted(text) + " is not a directory";
  }
  return "";
}

// One row for each setting that checkSettings tests by table. `check` answers "" for an accepted
// text, and `accepts` ends the sysop's line. It is a plain function pointer, so the lambdas in the
// table must capture nothing.
struct Checked {
  const char* name;
  const char* accepts;
  std::string (*check)(std::string_view text);
};

// Tests whether the parser gave a value, not what the value is, so a parsed 0 (ARTDESK_HEAP=0)
// counts as accepted.
template <typename Parse>
std::string problemOf(Parse parse, std::string_view text) {
  std::string problem;
  if (!parse(text, problem)) return problem;
  return "";
}

// The limits in these texts are written out by hand, while the parsers use constants such as
// kMaxRows and kLargestHeapBytes. Change both together, or the sysop is told the wrong range.
const Checked kChecked[] = {
    {"ARTDESK_CONSOLE",
     "accepts auto, stdio, none, monitor:PATH (%n in PATH is the node number, %% a %) or a "
     "terminal's path such as /dev/pts/3",
     [](std::string_view text) { return problemOf(parseConsoleSetting, text); }},
    {"ARTDESK_ROWS", "accepts a whole number of rows from 1 to 100",
     [](std::string_view text) { return problemOf(parseRowsSetting, text); }},
    {"ARTDESK_HEAP", "accepts a whole number of bytes from 0 to 2147483647",
     [](std::string_view text) { return problemOf(parseHeapSetting, text); }},
    {"ARTDESK_CLOCK_SCALE", "accepts a number above 0 up to 1000000, such as 1000 or 2.5",
     [](std::string_view text) { return problemOf(parseClockScaleSetting, text); }},
    {"ARTDESK_LOG",
     "accepts stderr, syslog or the absolute path of a file (appended to) in a directory that "
     "exists",
     [](std::string_view text) { return problemOf(parseLogSetting, text); }},
    {"ARTDESK_SCREEN_DUMP", "accepts the path of a file in a directory that exists",
     [](std::string_view text) { return screenDumpProblem(text); }},
};

constexpr std::string_view kComAccepts =
    "accepts stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT or a device path such as /dev/ttyS0, "
    "then any of the options ,telnet ,rlogin ,utf8 ,pace";

}  // namespace

std::optional<int> parseRowsSetting(std::string_view text, std::string& problem) {
  // 0 stands for an unset text; no set value can give it, as the range starts at 1.
  if (text.empty()) return 0;
  const std::optional<std::int64_t> rows = wholeNumberIn(text, 1, kMaxRows, problem);
  if (!rows) return std::nullopt;
  return static_cast<int>(*rows);
}

std::optional<std::size_t> parseHeapSetting(std::string_view text, std::string& problem) {
  // Unset gives the default budget, whereas "0" is a valid budget of no bytes at all.
  if (text.empty()) return kDefaultHeapBytes;
  const std::optional<std::int64_t> bytes =
      wholeNumberIn(text, 0, static_cast<std::int64_t>(kLargestHeapBytes), problem);
  if (!bytes) return std::nullopt;
  return static_cast<std::size_t>(*bytes);
}

std::optional<double> parseClockScaleSetting(std::string_view text, std::string& problem) {
  if (text.empty()) return 1.0;
  // Digits, then at most one point with digits after it; a "-" only so that
  // a negative number is told it is not above 0.
  std::string_view rest = text;
  if (rest.starts_with('-')) rest.remove_prefix(1);
  // Splits at the first point: "2.5" gives "2" and "5". In "1.2.3" the fraction is "2.3", whose
  // point fails the digit test. "2." and ".5" fail as well, because a part is empty.
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  const bool digits_only = std::all_of(whole.begin(), whole.end(), isDigit) &&
                           std::all_of(fraction.begin(), fraction.end(), isDigit);
  if (!digits_only || whole.empty() || (point != std::string_view::npos && fraction.empty())) {
    problem = base::quoted(text) + " is not a number";
    return std::nullopt;
  }
  double scale = 0.0;
  // from_chars ignores the locale, so "2.5" reads the same under any LC_NUMERIC.
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), scale, std::chars_format::fixed);
  // Only well-formed numbers get this far, so a failure here is one of size, such as a 1 followed
  // by 400 zeros.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(scale)) {
    problem = base::quoted(text) + " is out of range";
    return std::nullopt;
  }
  // Catches "0", "0.00" and negative numbers such as "-2.5", which passed the digit test with the
  // sign set aside.
  if (!(scale > 0.0)) {
    problem = base::quoted(text) + " is not above 0";
    return std::nullopt;
  }
  if (scale > kMaxClockScale) {
    problem = base::quoted(text) + " is out of range";
    return std::nullopt;
  }
  return scale;
}

std::optional<ConsoleSetting> parseConsoleSetting(std::string_view text, std::string& problem) {
  ConsoleSetting setting;
  // The setting goes back as constructed, so its default kind is what "auto" means.
  if (text.empty() || text == "auto") return setting;
  if (text == "stdio" || text == "none") {
    setting.kind = text == "stdio" ? ConsoleSetting::Kind::kStdio : ConsoleSetting::Kind::kNone;
    return setting;
  }
  if (text.starts_with(kMonitorPrefix)) {
    const std::string_view path = text.substr(kMonitorPrefix.size());
    if (monitorPathProblem(path, problem)) return std::nullopt;
    setting.kind = ConsoleSetting::Kind::kMonitor;
    setting.path = std::string(path);
    return setting;
  }
  if (text.starts_with('/')) {
    const std::string path(text);
    // The host judges the path and answers with the rest of the sentence, which is joined to the
    // quoted text.
    const std::string what = host::terminalPathProblem(path);
    if (!what.empty()) {
      problem = base::quoted(text) + " " + what;
      return std::nullopt;
    }
    setting.kind = ConsoleSetting::Kind::kTerminal;
    setting.path = path;
    return setting;
  }
  problem = "unknown console " + base::quoted(text);
  return std::nullopt;
}

// Makes the same walk as monitorPathProblem, so the two must agree on the escapes. For node 3,
// "/run/%n.sock" becomes "/run/3.sock" and "/run/%%n" becomes "/run/%n". A path with %n and no
// node number gives nothing; a path without %n needs no node.
std::optional<std::string> monitorPathForNode(std::string_view path, std::optional<int> node) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A % at the very end has no partner to read, so it is copied as it stands.
    if (path[i] != '%' || i + 1 == path.size()) {
      out += path[i];
      continue;
    }
    const char escape = path[++i];
    if (escape == 'n') {
      if (!node) return std::nullopt;
      out += std::to_string(*node);
    } else if (escape == '%') {
      out += '%';
    } else {
      out += '%';
      out += escape;
    }
  }
  return out;
}

std::optional<LogSetting> parseLogSetting(std::string_view text, std::string& problem) {
  LogSetting setting;
  if (text.empty()) return setting;
  if (text == "stderr" || text == "syslog") {
    setting.kind = text == "stderr" ? LogSetting::Kind::kStderr : LogSetting::Kind::kSyslog;
    return setting;
  }
  if (!text.starts_with('/')) {
    problem = base::quoted(text) + " is not stderr, syslog or an absolute path";
    return std::nullopt;
  }
  // The cast matters where char is signed: bytes from 80h up, as in UTF-8 names, would be
  // negative, and so below 20h and refused.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    problem = base::quoted(text) + " holds a control character";
    return std::nullopt;
  }
  if (const std::string file_problem = fileSettingProblem(text); !file_problem.empty()) {
    problem = file_problem;
    return std::nullopt;
  }
  setting.kind = LogSetting::Kind::kFile;
  setting.path = std::string(text);
  return setting;
}

// Unlike the log's path, this one may be relative.
std::string screenDumpProblem(std::string_view text) { return fileSettingProblem(text); }

std::optional<int> nodeNumberArgument() {
  const std::optional<std::string> argument = firstArgument();
  if (!argument) return std::nullopt;
  const std::optional<std::int32_t> value =
      base::textToNumber(std::string_view(*argument).substr(0, kArgumentCut));
  // Text that is no number and a number outside 1 to 255 both count as no node number, the same as
  // a missing argument.
  if (!value || *value < 1 || *value > 255) return std::nullopt;
  return static_cast<int>(*value);
}

// Collects every problem instead of stopping at the first, so the sysop can correct them all in
// one go. An empty result means that all settings were accepted.
std::vector<std::string> checkSettings() {
  std::vector<std::string> lines;
  for (int com = 1; com <= pc::kComPortCount; ++com) {
    const std::string name = "ARTDESK_COM" + std::to_string(com);
    const std::string text = environment(name);
    // environment gives "" for an unset variable, so a port set to an empty text counts as unset
    // too.
    if (text.empty()) continue;
    std::string error;
    if (const std::optional<host::LineSetting> setting = host::parseLineSetting(text, error)) {
      // An accepted line is passed to the host at once, even if another setting turns out to be
      // bad.
      host::noteCallerLine(*setting);
    } else {
      lines.push_back(name + ": " + error + "; " + std::string(kComAccepts));
    }
  }
  for (const Checked& setting : kChecked) {
    // Unset variables are checked too, which works because each check accepts an empty text.
    const std::string problem = setting.check(environment(setting.name));
    if (!problem.empty()) {
      lines.push_back(std::string(setting.name) + ": " + problem + "; " + setting.accepts);
    }
  }
  return lines;
}

}  // namespace dos
