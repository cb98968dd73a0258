/*
 * Turns a launcher's arguments and the facts it gathered into one value to act on. The two public
 * parsers share parseOptions, which yields either checked LaunchOptions or the first Refusal it
 * meets. Those options and the drop file's call go to lineDescriptor, whose answer the facts in
 * LaunchFound are about, so it has to be asked before planLaunch. planLaunch then settles node,
 * line, notes and door in that order, and fills the records and the environment. When no node is
 * settled, recordsOnNode must later put the real node's directories into the records.
 */
#include "launch/launch_plan.h"

#include <algorithm>
#include <climits>

#include "launch/door_home.h"
#include "tool_support.h"

namespace tools {

namespace {

constexpr int kLastNode = 255;  // the door's nodes are 1..255

// The options after the command's name; `launch` says whether --format,
// --node and --line are taken.
std::variant<LaunchOptions, Refusal> parseOptions(const std::string& command, const Arguments& args,
                                                  bool launch) {
  const auto bad = [&](const std::string& text) {
    return Refusal{kExitBadInput, command + ": " + text};
  };
  // Refusals end up on stderr, so quoted arguments are rendered in the form that suits descriptor
  // 2.
  const TextForm form = textFormFor(2);
  std::optional<std::string> drop_argument, home_argument, line_argument;
  LaunchOptions o;
  o.command = command;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Only the presence of a next argument counts, not its look: `--jam --telnet` takes "--telnet"
    // as the area's path.
    const bool has_value = i + 1 < args.size();
    if (a == "--home") {
      if (!has_value) return bad("--home needs a directory");
      home_argument = args[++i];
    } else if (a == "--jam") {
      if (!has_value) return bad("--jam needs an area's path");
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
    } else if (launch && a == "--format") {
      if (!has_value) return bad("--format needs door32, doorsys, dorinfo or chain");
      o.format = formatFromWord(args[++i]);
      if (!o.format) {
        return bad("--format takes door32, doorsys, dorinfo or chain, not '" +
                   shown(args[i], form) + "'");
      }
    } else if (launch && a == "--node") {
      if (!has_value) return bad("--node needs a node number");
      const auto node = parseInteger(args[++i]);
      // The range is checked on the wide integer, before the cast to int, so a huge number cannot
      // wrap into 1..255.
      if (!node || *node < 1 || *node > kLastNode) {
        return bad("--node takes a node of 1.." + std::to_string(kLastNode) + ", not '" +
                   shown(args[i], form) + "'");
      }
      o.node = static_cast<int>(*node);
    } else if (launch && a == "--line") {
      if (!has_value) return bad("--line needs an ARTDESK_COM1 setting, e.g. /dev/ttyS0");
      line_argument = args[++i];
    } else if (a.starts_with("--") || drop_argument) {
      // For door32 the three tests guarded by `launch` fail, so --format, --node and --line land
      // here and are refused. A second bare argument is refused here too.
      return bad("unexpected '" + shown(a, form) + "' (see " + command + " --help)");
    } else {
      drop_argument = a;
    }
  }
  if (!drop_argument) {
    return bad(launch ? "give the drop file, or the directory holding it"
                      : "give the DOOR32.SYS drop file");
  }
  if (!home_argument || home_argument->empty()) return bad("--home DIR is missing");
  // The ways of naming the caller's line are collected so that the message lists just those given:
  // all three read "--local, --stdio and --line exclude each other". Repeating one of them counts
  // once.
  std::vector<std::string> lines_given;
  if (o.force_local) lines_given.emplace_back("--local");
  if (o.force_stdio) lines_given.emplace_back("--stdio");
  if (line_argument) lines_given.emplace_back("--line");
  if (lines_given.size() > 1) {
    std::string named = lines_given[0];
    for (std::size_t i = 1; i < lines_given.size(); ++i) {
      named += (i + 1 == lines_given.size() ? " and " : ", ") + lines_given[i];
    }
    return bad(named + " exclude each other");
  }
  if (line_argument) {
    // The filters asked for by option go after the setting's own, unless
    // it has them already.
    std::string error;
    // The first parse only finds out which filters the setting already has. With --telnet, "fd:5"
    // becomes "fd:5,telnet", and the second parse checks that final text. If the first parse
    // fails, nothing is appended and its error is the one reported.
    auto setting = host::parseLineSetting(*line_argument, error);
    std::string text = *line_argument;
    if (setting) {
      if (o.telnet && !setting->telnet) text += ",telnet";
      if (o.utf8 && !setting->utf8) text += ",utf8";
      setting = host::parseLineSetting(text, error);
    }
    if (!setting) return bad("--line '" + shown(text, form) + "': " + error);
    // The text and its parsed form are set together; planLaunch dereferences line_setting whenever
    // line is present.
    o.line = text;
    o.line_setting = *setting;
  }
  if (!launch) o.format = DropFormat::kDoor32;
  o.drop = *drop_argument;
  o.home = *home_argument;
  return o;
}

}  // namespace

std::variant<LaunchOptions, Refusal> parseLaunchOptions(const Arguments& args) {
  return parseOptions("launch", args, true);
}

std::variant<LaunchOptions, Refusal> parseDoor32Options(const Arguments& args) {
  return parseOptions("door32", args, false);
}

// --line wins over the drop file: a backend other than kFd gives -1 even when the file names a
// handle.
int lineDescriptor(const LaunchOptions& options, const DropCall& call) {
  if (options.line_setting) {
    return options.line_setting->backend == host::LineBackend::kFd ? options.line_setting->fd : -1;
  }
  if (options.force_local || options.force_stdio) return -1;
  return call.line == DropLine::kDescriptor ? call.descriptor : -1;
}

// Works on its own copy and replaces only the door and capture directories; the message directory
// stays as planLaunch set it.
NodeRecords recordsOnNode(NodeRecords records, int node) {
  records.config.setDoorDirectory(nodeDosDirectory(node));
  records.config.setCaptureDirectory(nodeDosDirectory(node));
  return records;
}

std::variant<LaunchPlan, Refusal> planLaunch(const LaunchOptions& options,
                                             const LaunchFound& found) {
  const DropCall& call = found.call;
  const std::string head = options.command + ": ";
  const TextForm form = textFormFor(2);
  const std::string where = head + shown(found.drop_path, form) + " ";

  // The node: --node's, else the file's, else the first free one.
  std::optional<int> node = options.node;
  // The file's node is judged only when it is needed: 300 in the file is refused, but with --node
  // 5 it is never looked at. The hint about --node is left out for door32, which does not take
  // that option.
  if (!node && call.node) {
    if (*call.node < 1 || *call.node > kLastNode) {
      const DropError error{call.node_line, DropError::Fault::kOutOfRange,
                            std::to_string(*call.node), "in 1.." + std::to_string(kLastNode)};
      return Refusal{
          kExitBadInput,
          where + dropErrorText(call.format, error, form) +
              (options.command == "launch" ? "; give the door's node with --node N" : "")};
    }
    node = static_cast<int>(*call.node);
  }

  // The caller's line, and whether stderr is it.
  const int descriptor = lineDescriptor(options, call);
  bool local = false;
  bool on_stdio = false;
  std::string line_setting;
  // With --line the drop file's own line is ignored and the call counts as remote, because `local`
  // stays false. Only an fd backend has a descriptor to check here.
  if (options.line) {
    line_setting = *options.line;
    on_stdio = options.line_setting->backend == host::LineBackend::kStdio;
    if (descriptor >= 0 && !found.descriptor_open) {
      return Refusal{kExitBadInput, head + "--line " + shown(line_setting, form) + ": descriptor " +
                                        std::to_string(descriptor) + " is not open"};
    }
  } else {
    // --stdio, or a remote call without --local, runs on stdio. --local or a local call has no
    // line at all. What remains runs on the drop file's descriptor.
    on_stdio = options.force_stdio || (!options.force_local && call.line == DropLine::kRemote);
    local = !on_stdio && (options.force_local || call.line == DropLine::kLocal);
    if (on_stdio) {
      line_setting = "stdio";
    } else if (!local) {
      if (!found.descriptor_open) {
        return Refusal{kExitBadInput,
                       where + "line 2 (" + std::string(dropLineName(call.format, 2)) +
                           "): descriptor " + std::to_string(descriptor) + " is not open"};
      }
      line_setting = "fd:" + std::to_string(descriptor);
    }
    // Filters are added only on this branch, since parseOptions has already put them into a --line
    // setting. Descriptor 7 with both options gives "fd:7,telnet,utf8".
    if (!local) {
      if (options.telnet) line_setting += ",telnet";
      if (options.utf8) line_setting += ",utf8";
    }
  }

  LaunchPlan plan;
  // Notes go to stderr unless stderr is the caller's line (a BBS may hand
  // the door one socket for all three); a line the door opens itself (a
  // device, a connection) is never stderr.
  if (on_stdio) {
    plan.notes = !found.stderr_is_stdout && !found.stderr_is_stdin;
  } else if (!local && descriptor >= 0) {
    plan.notes = !found.stderr_is_descriptor;
  } else {
    plan.notes = true;
  }

  // Checked after node and line, so bad input is reported ahead of a missing door.
  if (!found.door) return Refusal{kExitFailed, head + found.door_error};
  plan.door = *found.door;

  if (plan.notes) {
    for (const DropNote& n : call.notes) {
      plan.notes_first.push_back(where + "line " + std::to_string(n.line) + " (" +
                                 std::string(dropLineName(call.format, n.line)) + "): " + n.text);
    }
  }
  // The record holds 32 bits; 3000000000 seconds become 2147483647 instead of wrapping.
  const std::int64_t seconds = std::min<std::int64_t>(call.seconds_left, INT32_MAX);
  std::int64_t baud = call.baud;
  if (baud < 110) baud = 0;  // leave the UART's speed as it is
  if (baud > 115200) baud = 115200;

  plan.home = options.home;
  plan.way = {options.command, "", std::filesystem::path(found.drop_path).filename().string()};
  plan.node = node;
  NodeRecords& records = plan.records;
  // With no node settled, the directories are made for node 0 and hold only until recordsOnNode
  // replaces them.
  records = defaultNodeRecords(nodeDosDirectory(node.value_or(0)));
  // The alias is the main name and the real name the detail below it. With no alias, or one equal
  // to the real name, the detail stays empty so that the name does not appear twice.
  records.info.setCallerName(call.alias.empty() ? call.real_name : call.alias);
  records.info.setCallerDetail(call.alias.empty() || call.alias == call.real_name ? ""
                                                                                  : call.real_name);
  // Capped before narrowing to a byte: 300 is stored as 255, where the bare cast would give 44.
  records.info.setSecurityLevel(
      static_cast<std::uint8_t>(std::min<std::int64_t>(call.security, 255)));
  records.info.setSecondsLeft(static_cast<std::int32_t>(seconds));
  records.info.setTerminalMode(call.ansi ? "ANS" : "ASC");
  records.info.setLocalMode(local);
  records.info.setMessageDirectory("C:");
  records.info.setBaudRate(static_cast<std::int32_t>(baud));

  // A local call gets no ARTDESK_COM1 setting from the plan.
  if (!local) plan.settings.push_back("ARTDESK_COM1=" + line_setting);
  plan.settings.insert(plan.settings.end(), found.jam.settings.begin(), found.jam.settings.end());
  plan.cleared = found.jam.cleared;
  return plan;
}

}  // namespace tools
