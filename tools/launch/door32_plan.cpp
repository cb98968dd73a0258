/*
 * Decides how a door32 call is to run and hands the decision back as values. parseDoor32Options
 * reads the arguments, parseDropFile reads the drop file's text, and planDoor32 joins both with
 * what was found on the system into a Door32Plan. Each returns a variant whose second alternative
 * says why it stopped, so a caller never gets a half-filled result. planDoor32 leans on the ranges
 * parseDropFile enforces; widening one there means checking the conversions and cases here.
 */
#include "launch/door32_plan.h"

#include <algorithm>
#include <climits>

#include "launch/door_home.h"
#include "tool_support.h"

namespace tools {

namespace {

constexpr int kLineCount = 11;
constexpr const char* kLineNames[kLineCount] = {
    "the comm type",          "the comm handle", "the baud rate",  "the BBS id",
    "the user record number", "the real name",   "the alias",      "the security level",
    "the minutes left",       "the emulation",   "the node number"};
constexpr std::int64_t kMinutesInADay = 1440;

// Dropping the carriage return here is what lets CR LF files read like LF ones. The result is a
// view into the same text, not a copy.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The line must be within 1..11; it is not checked here.
std::string_view dropLineName(int line) { return kLineNames[line - 1]; }

std::variant<DropFile, DropError> parseDropFile(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // a UTF-8 mark
  std::vector<std::string_view> lines;
  // Stops at eleven lines, so what follows is not looked at. An empty line counts as a line, but a
  // line feed at the very end adds none.
  while (!content.empty() && lines.size() < kLineCount) {
    const std::size_t end = content.find('\n');
    lines.push_back(trimmed(content.substr(0, end)));
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
  }
  if (lines.size() < kLineCount) {
    const int missing = static_cast<int>(lines.size()) + 1;
    return DropError{missing, "missing (the file has " + std::to_string(lines.size()) + " line" +
                                  (lines.size() == 1 ? "" : "s") + ")"};
  }
  // Holds the first fault only. Once it is set, number returns 0 without looking at its line, so
  // the lowest bad numeric line is the one named.
  std::optional<DropError> error;
  // The number on line n (from 1) within low..high.
  auto number = [&](int n, std::int64_t low, std::int64_t high) -> std::int64_t {
    if (error) return 0;
    const std::string_view text = lines[static_cast<std::size_t>(n - 1)];
    const auto value = parseInteger(text);
    // The drop file's text is repeated as the door would show it, never raw.
    if (!value) {
      error = DropError{n, "'" + shown(text, textFormFor(2)) + "' is not a number"};
    } else if (*value < low || *value > high) {
      error = DropError{n, shown(text, textFormFor(2)) + " is not in " + std::to_string(low) +
                               ".." + std::to_string(high)};
    }
    // A value out of range is still returned, but it goes no further: the error set above makes
    // parseDropFile drop the whole DropFile.
    return value.value_or(0);
  };
  DropFile d;
  d.comm_type = static_cast<int>(number(1, 0, 2));
  // -1 is let through because planDoor32 reads it as a caller on stdin and stdout. The upper bound
  // keeps an accepted value within int.
  d.handle = static_cast<int>(number(2, -1, INT_MAX));
  d.baud = number(3, 0, INT64_MAX);
  d.bbs_id = lines[3];
  // The result is dropped, yet the call matters: text that is not a number still sets the error.
  number(5, INT64_MIN, INT64_MAX);  // the user record: only checked
  d.real_name = lines[5];
  d.alias = lines[6];
  d.security = number(8, 0, INT64_MAX);
  d.time_left = number(9, 0, INT64_MAX);
  d.emulation = number(10, 0, INT64_MAX);
  d.node = static_cast<int>(number(11, 1, 255));
  if (error) return *error;
  return d;
}

std::variant<Door32Options, Refusal> parseDoor32Options(const Arguments& args) {
  std::optional<std::string> drop_argument, home_argument;
  Door32Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--home") {
      if (i + 1 >= args.size()) return Refusal{kExitBadInput, "door32: --home needs a directory"};
      // Steps over the value so that the loop does not take it for the drop file. A repeated
      // --home keeps the last one.
      home_argument = args[++i];
    } else if (a == "--jam") {
      if (i + 1 >= args.size()) return Refusal{kExitBadInput, "door32: --jam needs an area's path"};
      o.jam = args[++i];
    } else if (a == "--jam-only") {
      o.jam_only = true;
    } else if (a == "--telnet") {
      o.telnet = true;
    } else if (a == "--utf8") {
      o.utf8 = true;
    } else if (a == "--local") {
      o.force_local = true;
    } else if (a == "--stdio") {
      o.force_stdio = true;
    } else if (a.starts_with("--") || drop_argument) {
      // Catches both an unknown option and a second drop file, since only one plain argument is
      // allowed.
      return Refusal{kExitBadInput, "door32: unexpected '" + a + "' (see door32 --help)"};
    } else {
      drop_argument = a;
    }
  }
  if (!drop_argument) return Refusal{kExitBadInput, "door32: give the DOOR32.SYS drop file"};
  if (!home_argument || home_argument->empty()) {
    return Refusal{kExitBadInput, "door32: --home DIR is missing"};
  }
  if (o.force_local && o.force_stdio) {
    return Refusal{kExitBadInput, "door32: --local and --stdio exclude each other"};
  }
  o.drop = *drop_argument;
  o.home = *home_argument;
  return o;
}

std::variant<Door32Plan, Refusal> planDoor32(const Door32Options& options,
                                             const Door32Found& found) {
  const DropFile& drop = found.drop;
  const std::string where = "door32: " + found.drop_path + " line ";

  // The caller's line.
  const bool on_stdio = options.force_stdio || (!options.force_local && drop.handle == -1);
  // --local beats a handle of -1, but without it -1 beats comm type 0. Comm type 2 with handle 7
  // is neither stdio nor local and becomes fd:7.
  const bool local = !on_stdio && (options.force_local || drop.comm_type == 0);
  std::string line_setting;
  if (on_stdio) {
    line_setting = "stdio";
  } else if (!local) {
    // Checked for this case only: a local or stdio call does not use the drop file's handle, so it
    // may be closed.
    if (!found.handle_open) {
      return Refusal{kExitBadInput, where + "2 (" + kLineNames[1] + "): descriptor " +
                                        std::to_string(drop.handle) + " is not open"};
    }
    line_setting = "fd:" + std::to_string(drop.handle);
  }
  // The suffixes follow either form, as in "fd:7,telnet,utf8". A local call has no line setting,
  // so --telnet and --utf8 do nothing there.
  if (!local) {
    if (options.telnet) line_setting += ",telnet";
    if (options.utf8) line_setting += ",utf8";
  }

  Door32Plan plan;
  // Notes go to stderr unless stderr is the caller's line (a BBS may hand
  // the door one socket for all three).
  plan.notes = local || (on_stdio ? !found.stderr_is_stdout && !found.stderr_is_stdin
                                  : !found.stderr_is_handle);

  if (!found.door) return Refusal{kExitFailed, "door32: " + found.door_error};
  plan.door = *found.door;

  std::int64_t seconds = drop.time_left * 60;
  // 1440 is still minutes and gives 86400 seconds; 1441 is taken as 1441 seconds.
  if (drop.time_left > kMinutesInADay) {
    // Capped so that the conversion to 32 bits for setSecondsLeft keeps the value.
    seconds = std::min<std::int64_t>(drop.time_left, INT32_MAX);
    if (plan.notes) {
      plan.notes_first.push_back("door32: " + found.drop_path + " line 9 (" + kLineNames[8] +
                                 "): " + std::to_string(drop.time_left) +
                                 " is more than a day in minutes; taken as seconds");
    }
  }
  std::int64_t baud = drop.baud;
  if (baud < 110) baud = 0;  // leave the UART's speed as it is
  if (baud > 115200) baud = 115200;

  plan.home = options.home;
  plan.node = drop.node;
  NodeRecords& records = plan.records;
  // Assigns the whole record, so it has to come before the setters below, whose values it would
  // otherwise overwrite.
  records = defaultNodeRecords(nodeDosDirectory(drop.node));
  records.info.setCallerName(drop.alias.empty() ? drop.real_name : drop.alias);
  // Left empty when it would only repeat the caller name, that is, without an alias or with one
  // equal to the real name.
  records.info.setCallerDetail(drop.alias.empty() || drop.alias == drop.real_name ? ""
                                                                                  : drop.real_name);
  // Capped before narrowing: 256 cast straight to eight bits would turn into level 0.
  records.info.setSecurityLevel(
      static_cast<std::uint8_t>(std::min<std::int64_t>(drop.security, 255)));
  records.info.setSecondsLeft(static_cast<std::int32_t>(seconds));
  records.info.setTerminalMode(drop.emulation >= 1 ? "ANS" : "ASC");
  records.info.setLocalMode(local);
  records.info.setMessageDirectory("C:");
  records.info.setBaudRate(static_cast<std::int32_t>(baud));

  // A local call gets no ARTDESK_COM1 entry at all, rather than an empty one.
  if (!local) plan.settings.push_back("ARTDESK_COM1=" + line_setting);
  plan.settings.insert(plan.settings.end(), found.jam.settings.begin(), found.jam.settings.end());
  // The plan holds views here, so the names they point to must outlive it until the door's
  // environment is built.
  plan.cleared = found.jam.cleared;
  return plan;
}

}  // namespace tools
