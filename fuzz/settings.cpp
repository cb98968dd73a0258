// Arbitrary text as each of the door's settings: a COM port's line
// (host::parseLineSetting, ARTDESK_COM1..8) and the stand-in PC's own
// (dos::parse*Setting: ARTDESK_ROWS, ARTDESK_HEAP, ARTDESK_CLOCK_SCALE,
// ARTDESK_CONSOLE, ARTDESK_LOG), each fed the whole input.
//
// Checks, for each: a value or a problem, never both or neither. A line
// setting taken has its options exactly as the words after its commas say
// (each of telnet, rlogin, utf8, pace at most once, not telnet and rlogin
// both), a port within its range, a host, a descriptor of 0 or more, and
// written back as text it reads as the same setting. The numbers are what
// an independent reading of the digits finds (rows 1..100, heap bytes
// 0..2147483647, a clock scale above 0 and at most 1000000 as strtod reads
// it), taken exactly when it is in range. A console is auto, stdio, none
// or monitor:PATH with only %n and %% in its path (a terminal's path,
// starting with "/", is judged by stat and not fed here), and its path for
// a node is what an independent substitution gives. A log setting with a
// control in it is refused.
#include "dos/settings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/line_setting.h"

namespace {

using host::LineBackend;
using host::LineSetting;

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::string settingText(const LineSetting& s) {
  std::string text;
  switch (s.backend) {
    case LineBackend::kStdio:
      text = "stdio";
      break;
    case LineBackend::kFd:
      text = "fd:" + std::to_string(s.fd);
      break;
    case LineBackend::kTcp:
    case LineBackend::kListen:
      text = std::string(s.backend == LineBackend::kTcp ? "tcp" : "listen") + ":[" + s.host +
             "]:" + std::to_string(s.port);
      break;
    case LineBackend::kDevice:
      text = s.path;
      break;
  }
  if (s.telnet) text += ",telnet";
  if (s.rlogin) text += ",rlogin";
  if (s.utf8) text += ",utf8";
  if (s.pace) text += ",pace";
  return text;
}

void checkLineSetting(std::string_view text) {
  std::string error;
  const std::optional<LineSetting> s = host::parseLineSetting(text, error);
  if (!s) {
    fuzz::check(!error.empty(), "a line setting refused says why");
    return;
  }
  // The options as the words after the commas give them.
  std::vector<std::string_view> words;
  for (std::size_t comma = text.find(','); comma != std::string_view::npos;) {
    const std::size_t next = text.find(',', comma + 1);
    words.push_back(
        text.substr(comma + 1, next == std::string_view::npos ? next : next - comma - 1));
    comma = next;
  }
  for (const std::string_view option : {"telnet", "rlogin", "utf8", "pace"}) {
    const auto n = std::count(words.begin(), words.end(), option);
    fuzz::check(n <= 1, "an option at most once");
    const bool on = option == "telnet"   ? s->telnet
                    : option == "rlogin" ? s->rlogin
                    : option == "utf8"   ? s->utf8
                                         : s->pace;
    fuzz::check(on == (n == 1), "an option on exactly when it is written");
  }
  fuzz::check(std::all_of(words.begin(), words.end(),
                          [](std::string_view w) {
                            return w == "telnet" || w == "rlogin" || w == "utf8" || w == "pace";
                          }),
              "only the four options after a comma");
  fuzz::check(!(s->telnet && s->rlogin), "not telnet and rlogin both");
  switch (s->backend) {
    case LineBackend::kFd:
      fuzz::check(s->fd >= 0, "a descriptor of 0 or more");
      break;
    case LineBackend::kTcp:
      fuzz::check(s->port >= 1, "a port to connect to of 1 or more");
      [[fallthrough]];
    case LineBackend::kListen:
      fuzz::check(!s->host.empty(), "a host");
      break;
    case LineBackend::kDevice:
      fuzz::check(s->path.starts_with('/'), "a device's path");
      break;
    case LineBackend::kStdio:
      break;
  }
  std::string again_error;
  const auto again = host::parseLineSetting(settingText(*s), again_error);
  fuzz::check(again.has_value() && *again == *s, "the setting written back reads the same");
}

// An optional "-" and decimal digits: the value, or nothing; a value too
// large for 64 bits is given as one out of every range here.
struct Whole {
  bool number = false;
  std::int64_t value = 0;
};
Whole wholeNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::string_view digits = text.substr(negative ? 1 : 0);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return {};
  }
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.size() > 12) return {true, negative ? -1'000'000'000'000 : 1'000'000'000'000};
  std::int64_t value = 0;
  for (const char c : digits) value = value * 10 + (c - '0');
  return {true, negative ? -value : value};
}

template <typename T>
void checkNumber(std::optional<T> got, const std::string& problem, std::string_view text,
                 std::int64_t low, std::int64_t high, const char* what) {
  fuzz::check(got.has_value() != !problem.empty(), "a value or a problem");
  const Whole w = wholeNumber(text);
  const bool in_range = w.number && w.value >= low && w.value <= high;
  fuzz::check(got.has_value() == in_range, what);
  if (got) fuzz::check(static_cast<std::int64_t>(*got) == w.value, "the number written");
}

void checkClockScale(std::string_view text) {
  std::string problem;
  const std::optional<double> scale = dos::parseClockScaleSetting(text, problem);
  fuzz::check(scale.has_value() != !problem.empty(), "a clock scale or a problem");
  if (text.empty()) {
    fuzz::check(scale == 1.0, "an unset clock scale is 1");
    return;
  }
  std::string_view rest = text.substr(text.starts_with('-') ? 1 : 0);
  const std::size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : rest.substr(point + 1);
  const auto digits = [](std::string_view d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const bool form = !whole.empty() && digits(whole) && digits(fraction) &&
                    (point == std::string_view::npos || !fraction.empty());
  if (!form) {
    fuzz::check(!scale, "a clock scale is digits with an optional fraction");
    return;
  }
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), nullptr);
  // A positive value too small for a normal double: the reader may call it
  // out of range.
  if (value > 0 && value < 1e-300) return;
  const bool in_range = value > 0 && value <= dos::kMaxClockScale;
  fuzz::check(scale.has_value() == in_range, "a clock scale taken exactly when in range");
  if (scale) fuzz::check(*scale == value, "the clock scale written");
}

// %n the node, %% a %, any other % as it is.
std::optional<std::string> substituted(std::string_view path, std::optional<int> node) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == 'n') {
      if (!node) return std::nullopt;
      out += std::to_string(*node);
      ++i;
    } else if (path[i] == '%' && i + 1 < path.size() && path[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += path[i];
    }
  }
  return out;
}

void checkConsole(std::string_view text) {
  if (text.starts_with('/')) return;
  std::string problem;
  const auto console = dos::parseConsoleSetting(text, problem);
  fuzz::check(console.has_value() != !problem.empty(), "a console or a problem");
  using Kind = dos::ConsoleSetting::Kind;
  if (text.empty() || text == "auto" || text == "stdio" || text == "none") {
    fuzz::check(console.has_value(), "the console's words are taken");
    fuzz::check(console->kind == (text == "stdio"  ? Kind::kStdio
                                  : text == "none" ? Kind::kNone
                                                   : Kind::kAuto),
                "each word its console");
    return;
  }
  if (!text.starts_with("monitor:")) {
    fuzz::check(!console, "no other console");
    return;
  }
  const std::string_view path = text.substr(8);
  bool sound = !path.empty();
  for (std::size_t i = 0; sound && i < path.size(); ++i) {
    if (path[i] != '%') continue;
    sound = i + 1 < path.size() && (path[i + 1] == 'n' || path[i + 1] == '%');
    ++i;
  }
  fuzz::check(console.has_value() == sound, "a monitor's path with only %n and %%");
  if (!console) return;
  fuzz::check(console->kind == Kind::kMonitor && console->path == path, "the monitor's path");
  for (const std::optional<int> node :
       {std::optional<int>(7), std::optional<int>(255), std::optional<int>()}) {
    fuzz::check(dos::monitorPathForNode(path, node) == substituted(path, node),
                "the path for a node is the path with %n and %% put in");
  }
}

void checkLog(std::string_view text) {
  std::string problem;
  const auto log = dos::parseLogSetting(text, problem);
  fuzz::check(log.has_value() != !problem.empty(), "a log setting or a problem");
  if (hasControl(text)) fuzz::check(!log, "a log path with a control is refused");
  if (!text.empty() && !text.starts_with('/') && text != "stderr" && text != "syslog") {
    fuzz::check(!log, "a log setting is stderr, syslog or an absolute path");
  }
  if (log && log->kind == dos::LogSetting::Kind::kFile) {
    fuzz::check(log->path == text, "the log file as written");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkLineSetting(text);
  std::string problem;
  if (!text.empty()) {
    const auto rows = dos::parseRowsSetting(text, problem);
    checkNumber(rows, problem, text, 1, 100, "rows taken exactly when 1..100");
    problem.clear();
    const auto heap = dos::parseHeapSetting(text, problem);
    checkNumber(heap, problem, text, 0, 0x7FFFFFFF, "heap bytes taken exactly when in range");
  }
  checkClockScale(text);
  checkConsole(text);
  checkLog(text);
  return 0;
}
