// The four drop files, each read line by line into the one call value.
#include "launch/drop_files.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "host/cp437.h"

namespace tools {

namespace {

using Fault = DropError::Fault;

struct LineName {
  int line;
  std::string_view name;
};

// The lines each format's reader reads, by name. Those marked needed must
// be in the file; the others are read when they are there.
struct FormatLines {
  DropFormat format;
  std::string_view title;
  std::string_view word;
  std::vector<LineName> names;
  std::vector<int> needed;
  int last_read;  // lines past it are never looked at
};

const std::vector<FormatLines>& formats() {
  static const std::vector<FormatLines> table = {
      {DropFormat::kDoor32,
       "DOOR32.SYS",
       "door32",
       {{1, "the comm type"},
        {2, "the comm handle"},
        {3, "the baud rate"},
        {4, "the BBS id"},
        {5, "the user record number"},
        {6, "the real name"},
        {7, "the alias"},
        {8, "the security level"},
        {9, "the minutes left"},
        {10, "the emulation"},
        {11, "the node number"}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       11},
      {DropFormat::kDoorSys,
       "DOOR.SYS",
       "doorsys",
       {{1, "the comm port"},
        {2, "the baud rate"},
        {4, "the node number"},
        {5, "the DTE rate"},
        {10, "the caller's name"},
        {15, "the security level"},
        {18, "the seconds left"},
        {19, "the minutes left"},
        {20, "the graphics mode"},
        {36, "the alias"}},
       {1, 4, 10, 15, 18, 19, 20},
       36},
      {DropFormat::kDorinfo,
       "DORINFOn.DEF",
       "dorinfo",
       {{4, "the comm port"},
        {5, "the line settings"},
        {7, "the caller's first name"},
        {8, "the caller's last name"},
        {10, "the graphics mode"},
        {11, "the security level"},
        {12, "the minutes left"}},
       {4, 7, 8, 10, 11, 12},
       12},
      {DropFormat::kChain,
       "CHAIN.TXT",
       "chain",
       {{2, "the alias"},
        {3, "the real name"},
        {11, "the security level"},
        {14, "the ANSI flag"},
        {16, "the seconds left"},
        {21, "the baud rate"},
        {22, "the comm port"}},
       {2, 3, 11, 14, 16, 21, 22},
       22},
  };
  return table;
}

const FormatLines& linesOf(DropFormat format) {
  for (const FormatLines& f : formats()) {
    if (f.format == format) return f;
  }
  return formats().front();
}

constexpr std::int64_t kMinutesInADay = 1440;
constexpr std::int64_t kNoLimit = INT64_MAX;

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool sameLetters(std::string_view a, std::string_view b) { return upperCase(a) == upperCase(b); }

// A name as the node files hold it (CP437), or nothing when it holds a
// control character: well-formed UTF-8 with letters past ASCII decoded,
// anything else taken byte for byte.
std::optional<std::string> nameText(std::string_view raw) {
  bool past_ascii = false;
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return std::nullopt;
    past_ascii = past_ascii || byte >= 0x80;
  }
  if (!past_ascii) return std::string(raw);
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const host::Utf8Char c = host::decodeUtf8At(raw, i);
    if (c.length == 0) return std::string(raw);  // no UTF-8: CP437 as a DOS-era writer wrote it
    if (c.code < 0x80) {
      out += static_cast<char>(c.code);
      ++i;
      continue;
    }
    if (c.code <= 0x9F) return std::nullopt;  // a C1 control
    const auto glyph = host::unicodeToCp437(c.code);
    out += glyph && *glyph >= 0x80 ? static_cast<char>(*glyph) : '?';
    i += c.length;
  }
  return out;
}

// The lines of one file and the first fault found in them; each read
// after a fault answers a neutral value, so a reader goes through its
// lines in order and looks at the fault at the end.
class Lines {
 public:
  Lines(DropFormat format, std::string_view content) : format_(linesOf(format)) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // a UTF-8 mark
    content = content.substr(0, content.find('\x1A'));                  // DOS's end of file
    while (!content.empty() && lines_.size() < static_cast<std::size_t>(format_.last_read)) {
      const std::size_t end = content.find('\n');
      lines_.push_back(trimmed(content.substr(0, end)));
      content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    }
    for (const int n : format_.needed) {
      if (n > count()) {
        error_ = DropError{n, Fault::kMissing, "", "", lines_.size()};
        break;
      }
    }
  }

  const std::optional<DropError>& error() const { return error_; }
  int count() const { return static_cast<int>(lines_.size()); }
  bool has(int n) const { return n <= count(); }
  std::string_view text(int n) const {
    return has(n) ? lines_[static_cast<std::size_t>(n - 1)] : std::string_view();
  }

  void refuse(int n, Fault fault, std::string expected = "") {
    if (!error_) error_ = DropError{n, fault, std::string(text(n)), std::move(expected), 0};
  }

  // The number on line n within low..high (high kNoLimit: no bound); 0
  // when it is refused, so a reader never reckons with a value outside
  // the bounds (minutes far below 0 times 60 would overflow).
  std::int64_t number(int n, std::int64_t low, std::int64_t high) {
    if (error_) return 0;
    const auto value = parseInteger(text(n));
    if (!value) {
      refuse(n, Fault::kNotANumber);
      return 0;
    }
    if (*value < low || *value > high) {
      refuse(n, Fault::kOutOfRange,
             high == kNoLimit ? std::to_string(low) + " or more"
                              : "in " + std::to_string(low) + ".." + std::to_string(high));
      return 0;
    }
    return *value;
  }

  // A number when the line holds one, else 0: a figure the call can do
  // without (a baud rate).
  std::int64_t optionalNumber(int n) const {
    const auto value = parseInteger(text(n));
    return value && *value > 0 ? *value : 0;
  }

  std::string name(int n) {
    if (error_) return "";
    auto decoded = nameText(text(n));
    if (!decoded) refuse(n, Fault::kControl);
    return decoded.value_or("");
  }

  // A call needs a name to show: an empty name line is refused unless the
  // alias (line `alias_line`) gives one.
  void needName(const DropCall& call, int name_line, int alias_line) {
    if (!call.real_name.empty() || !call.alias.empty()) return;
    refuse(name_line, Fault::kNoName,
           alias_line == 0 ? ""
                           : "line " + std::to_string(alias_line) + " (" +
                                 std::string(dropLineName(format_.format, alias_line)) + ")");
  }

  // "COM1:", "COM1", "com1" and, where `bare` allows it, "1": the port's
  // number, 0 for a local call.
  std::int64_t comPort(int n, bool bare) {
    if (error_) return 0;
    std::string_view port = text(n);
    const bool named = port.size() >= 3 && sameLetters(port.substr(0, 3), "COM");
    if (named) port.remove_prefix(3);
    if (port.ends_with(':')) port.remove_suffix(1);
    const auto value = port.empty() || port.front() == '+' || port.front() == '-'
                           ? std::nullopt
                           : parseInteger(port);
    if (!value || (!named && !bare)) {
      refuse(n, Fault::kNotOneOf,
             bare ? "a port: COM0 (local), COM1, COM2, ..., with a colon or without, or its number"
                  : "a port: COM0: (local), COM1:, COM2:, ..., with the colon or without");
      return 0;
    }
    return *value;
  }

 private:
  const FormatLines& format_;
  std::vector<std::string_view> lines_;
  std::optional<DropError> error_;
};

std::variant<DropCall, DropError> verdict(const Lines& lines, DropCall call) {
  if (lines.error()) return *lines.error();
  return call;
}

std::variant<DropCall, DropError> parseDoor32(std::string_view content) {
  Lines l(DropFormat::kDoor32, content);
  if (l.error()) return *l.error();
  DropCall c;
  c.format = DropFormat::kDoor32;
  const auto comm_type = l.number(1, 0, 2);
  const auto handle = l.number(2, -1, INT_MAX);
  c.baud = l.number(3, 0, kNoLimit);
  l.number(5, INT64_MIN, INT64_MAX);  // the user record: only checked
  c.real_name = l.name(6);
  c.alias = l.name(7);
  l.needName(c, 6, 7);
  c.security = l.number(8, 0, kNoLimit);
  const auto minutes = l.number(9, 0, kNoLimit);
  c.ansi = l.number(10, 0, kNoLimit) >= 1;
  c.node = l.number(11, INT64_MIN, INT64_MAX);
  c.node_line = 11;
  if (handle == -1) {
    c.line = DropLine::kRemote;
  } else if (comm_type == 0) {
    c.line = DropLine::kLocal;
  } else {
    c.line = DropLine::kDescriptor;
    c.descriptor = static_cast<int>(handle);
  }
  // Some boards write seconds here; a count that large is never multiplied
  // (the largest a line holds would not fit as seconds).
  if (minutes > kMinutesInADay) {
    c.seconds_left = minutes;
    c.notes.push_back(
        {9, std::to_string(minutes) + " is more than a day in minutes; taken as seconds"});
  } else {
    c.seconds_left = minutes * 60;
  }
  return verdict(l, std::move(c));
}

std::variant<DropCall, DropError> parseDoorSys(std::string_view content) {
  Lines l(DropFormat::kDoorSys, content);
  if (l.error()) return *l.error();
  DropCall c;
  c.format = DropFormat::kDoorSys;
  const auto port = l.comPort(1, false);
  c.node = l.number(4, INT64_MIN, INT64_MAX);
  c.node_line = 4;
  c.real_name = l.name(10);
  c.security = l.number(15, 0, kNoLimit);
  const auto seconds = l.number(18, 0, kNoLimit);
  const auto minutes = l.number(19, 0, kNoLimit);
  const std::string graphics = upperCase(l.text(20));
  if (graphics != "GR" && graphics != "NG" && graphics != "7E") {
    l.refuse(20, Fault::kNotOneOf, "one of GR (ANSI), NG (none) or 7E (7-bit)");
  }
  c.ansi = graphics == "GR";
  if (l.has(36)) c.alias = l.name(36);  // the later, 52-line form
  l.needName(c, 10, l.has(36) ? 36 : 0);
  c.line = port == 0 ? DropLine::kLocal : DropLine::kRemote;
  // The rate the port is locked at, when the file gives one, else the
  // connection's.
  const auto dte = l.optionalNumber(5);
  c.baud = c.line == DropLine::kLocal ? 0 : dte != 0 ? dte : l.optionalNumber(2);
  // The seconds are the finer figure; a writer rounds the minutes down or
  // up, so seconds past the next whole minute are more than the file
  // allows, and the minutes are taken instead.
  c.seconds_left = seconds;
  if (minutes < kNoLimit / 60 - 1 && seconds >= (minutes + 1) * 60) {
    c.seconds_left = minutes * 60;
    c.notes.push_back({18, std::to_string(seconds) + " seconds are more than the " +
                               std::to_string(minutes) + " minutes of line 19; taken as " +
                               std::to_string(minutes * 60)});
  }
  return verdict(l, std::move(c));
}

std::variant<DropCall, DropError> parseDorinfo(std::string_view content) {
  Lines l(DropFormat::kDorinfo, content);
  if (l.error()) return *l.error();
  DropCall c;
  c.format = DropFormat::kDorinfo;
  const auto port = l.comPort(4, true);
  // "38400 BAUD,N,8,1": the number in front.
  const std::string_view settings = l.text(5);
  const std::size_t digits = std::min(settings.find_first_not_of("0123456789"), settings.size());
  c.baud = parseInteger(settings.substr(0, digits)).value_or(0);
  const std::string first = l.name(7);
  const std::string last = l.name(8);
  c.real_name = last.empty() ? first : first.empty() ? last : first + " " + last;
  l.needName(c, 7, 0);
  // 0 ASCII; 1 ANSI as most write it, 2 ANSI in the format's first form,
  // 3 Avatar, whose terminals take ANSI.
  c.ansi = l.number(10, 0, 3) >= 1;
  c.security = l.number(11, 0, kNoLimit);
  c.seconds_left = std::min(l.number(12, 0, kNoLimit), kNoLimit / 60) * 60;
  c.line = port == 0 ? DropLine::kLocal : DropLine::kRemote;
  if (c.line == DropLine::kLocal) c.baud = 0;
  return verdict(l, std::move(c));
}

std::variant<DropCall, DropError> parseChain(std::string_view content) {
  Lines l(DropFormat::kChain, content);
  if (l.error()) return *l.error();
  DropCall c;
  c.format = DropFormat::kChain;
  c.alias = l.name(2);
  c.real_name = l.name(3);
  l.needName(c, 3, 2);
  c.security = l.number(11, 0, kNoLimit);
  c.ansi = l.number(14, 0, 1) == 1;
  // Seconds, a real number on some writers ("3600.000"): whole seconds,
  // never more than written.
  if (!l.error()) {
    const auto seconds = parseReal(l.text(16));
    if (!seconds) {
      l.refuse(16, Fault::kNotANumber);
    } else if (*seconds < 0) {
      l.refuse(16, Fault::kOutOfRange, "0 or more");
    } else {
      c.seconds_left = static_cast<std::int64_t>(std::floor(std::min(*seconds, 1e15)));
    }
  }
  bool local = false;
  if (!l.error()) {
    if (sameLetters(l.text(21), "KB")) {
      local = true;
    } else if (const auto baud = parseInteger(l.text(21)); baud && *baud >= 0) {
      c.baud = *baud;
    } else {
      l.refuse(21, Fault::kNotOneOf, "KB (a local call) or a baud rate");
    }
  }
  local = l.number(22, 0, kNoLimit) == 0 || local;
  c.line = local ? DropLine::kLocal : DropLine::kRemote;
  if (local) c.baud = 0;
  return verdict(l, std::move(c));
}

}  // namespace

std::string_view formatTitle(DropFormat format) { return linesOf(format).title; }
std::string_view formatWord(DropFormat format) { return linesOf(format).word; }

std::optional<DropFormat> formatFromWord(std::string_view word) {
  for (const FormatLines& f : formats()) {
    if (f.word == word) return f.format;
  }
  return std::nullopt;
}

std::optional<DropFormat> formatOfName(std::string_view file_name) {
  const std::string name = upperCase(file_name);
  if (name == "DOOR32.SYS") return DropFormat::kDoor32;
  if (name == "DOOR.SYS") return DropFormat::kDoorSys;
  if (name == "CHAIN.TXT") return DropFormat::kChain;
  if (name == "DORINFO.DEF" || dorinfoNodeOfName(file_name)) return DropFormat::kDorinfo;
  return std::nullopt;
}

std::optional<int> dorinfoNodeOfName(std::string_view file_name) {
  const std::string name = upperCase(file_name);
  if (name.size() != 12 || !name.starts_with("DORINFO") || !name.ends_with(".DEF")) {
    return std::nullopt;
  }
  const char n = name[7];
  if (n >= '1' && n <= '9') return n - '0';
  if (n >= 'A' && n <= 'Z') return n - 'A' + 10;
  return std::nullopt;
}

std::vector<std::string> dropFileNames(std::optional<DropFormat> only, int node) {
  std::vector<std::string> names;
  const auto wanted = [&](DropFormat f) { return !only || *only == f; };
  if (wanted(DropFormat::kDoor32)) names.emplace_back("DOOR32.SYS");
  if (wanted(DropFormat::kDoorSys)) names.emplace_back("DOOR.SYS");
  if (wanted(DropFormat::kDorinfo)) {
    if (node >= 1 && node <= 9) names.push_back("DORINFO" + std::to_string(node) + ".DEF");
    if (node >= 10 && node <= 35) {
      names.push_back(std::string("DORINFO") + static_cast<char>('A' + node - 10) + ".DEF");
    }
    names.emplace_back("DORINFO.DEF");
  }
  if (wanted(DropFormat::kChain)) names.emplace_back("CHAIN.TXT");
  return names;
}

std::variant<DropCall, DropError> parseDropFile(DropFormat format, std::string_view content) {
  switch (format) {
    case DropFormat::kDoor32:
      return parseDoor32(content);
    case DropFormat::kDoorSys:
      return parseDoorSys(content);
    case DropFormat::kDorinfo:
      return parseDorinfo(content);
    case DropFormat::kChain:
      return parseChain(content);
  }
  return parseDoor32(content);
}

std::optional<DropFormat> formatThatReads(std::string_view content, DropFormat other_than) {
  for (const FormatLines& f : formats()) {
    if (f.format != other_than &&
        std::holds_alternative<DropCall>(parseDropFile(f.format, content))) {
      return f.format;
    }
  }
  return std::nullopt;
}

std::string_view dropLineName(DropFormat format, int line) {
  for (const LineName& n : linesOf(format).names) {
    if (n.line == line) return n.name;
  }
  return "a line";
}

std::string dropErrorText(DropFormat format, const DropError& error, TextForm form) {
  std::string text = "line " + std::to_string(error.line) + " (" +
                     std::string(dropLineName(format, error.line)) + "): ";
  const std::string holds = shown(error.holds, form);
  switch (error.fault) {
    case Fault::kMissing:
      return text + "missing (the file has " + std::to_string(error.file_lines) + " line" +
             (error.file_lines == 1 ? "" : "s") + ")";
    case Fault::kNotANumber:
      return text + "'" + holds + "' is not a number";
    case Fault::kOutOfRange:
      return text + holds + " is not " + error.expected;
    case Fault::kNotOneOf:
      return text + "'" + holds + "' is not " + error.expected;
    case Fault::kControl:
      return text + "'" + holds + "' holds a control character";
    case Fault::kNoName:
      return text + "empty" + (error.expected.empty() ? "" : ", and so is " + error.expected);
  }
  return text;
}

}  // namespace tools
