// artdesk-sysop node make | show | set: a node's CONFIG.<node> and
// QVDOOR.<node>, written as a BBS writes them before it starts the door,
// shown field by field, and changed in place.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands.h"
#include "launch/jam_settings.h"
#include "launch/node_fields.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

// The ranges, defaults and file sizes in this text are typed by hand. The node range is checked in
// make and the two sizes are named again in readNodeFile, so a change there has to be made here as
// well.
constexpr const char* kHelp =
    "usage: artdesk-sysop node make DIR --node N [OPTION]...\n"
    "       artdesk-sysop node show FILE [--raw]\n"
    "       artdesk-sysop node set FILE NAME=VALUE...\n"
    "\n"
    "node make writes CONFIG.N and QVDOOR.N into DIR, as a BBS writes them before it\n"
    "starts the door: every field the door reads set from the options or a default,\n"
    "every other byte zero. The directories in them are DOS names, which the door\n"
    "resolves through ARTDESK_DRIVE_X. DIR's own DOS name is C: (the root of drive\n"
    "C:) unless --dos-dir says otherwise, so by default the door runs with\n"
    "  ARTDESK_DRIVE_C=DIR SYSTEM='C:' artdesk N\n"
    "and with --dos-dir 'C:\\BBS' as ARTDESK_DRIVE_C=<the directory holding BBS>\n"
    "SYSTEM='C:\\BBS'. QVDOOR.N is written into DIR whatever --door-dir says.\n"
    "\n"
    "  --node N             the node, 1..255 (required)\n"
    "  --dos-dir DOS        DIR's DOS name; the door, capture and message\n"
    "                       directories default to it (C:)\n"
    "  --door-dir DOS       where the door finds QVDOOR.N, the roster and the log\n"
    "  --capture-dir DOS    where the capture file QVCAP<N>.CAP goes\n"
    "  --msg-dir DOS        the directory holding the message base Msgbase\n"
    "  --caller NAME        the caller's name (Demo Caller)\n"
    "  --detail TEXT        the text under the name on the status bar\n"
    "                       (Somewhere, Earth)\n"
    "  --conference TEXT    the conference access text (all)\n"
    "  --seconds S          the seconds the caller may stay (3600)\n"
    "  --security L         the security level, 0..255 (20)\n"
    "  --page-length P      lines a page before More, 0..255 (23)\n"
    "  --ansi | --ascii     the caller's terminal (--ansi)\n"
    "  --local | --remote   a call at the local keyboard, or on a COM port (--local)\n"
    "  --com N              the caller's COM port, 1..8 (1)\n"
    "  --irq N              the port's IRQ, 0..15 (0: the port's usual one)\n"
    "  --baud B             the line's speed, 0 or 110..115200 (38400)\n"
    "  --bar | --no-bar     the sysop's status bar shown at start (--bar)\n"
    "  --capture            capture the call from the start\n"
    "  --set NAME=VALUE     any field that node show names, in either file\n"
    "  --jam PATH           the door posts into the JAM area PATH too (below)\n"
    "  --jam-only           ... and not into the message base (needs --jam)\n"
    "\n"
    "The door takes the JAM area from its environment, not from the node files. With\n"
    "--jam, node make prints the settings the door needs on stdout, one NAME=VALUE a\n"
    "line: give these to the door's environment. They are\n"
    "  ARTDESK_JAM=PATH     the area's files without their extension (PATH.jhr, .jdt,\n"
    "                       .jdx, .jlr), made absolute against the current directory\n"
    "  ARTDESK_JAM_ONLY=1   with --jam-only\n"
    "PATH's directory must exist. In a script, without eval:\n"
    "  artdesk-sysop node make ... --jam PATH > jam.env\n"
    "  while IFS= read -r line; do export \"$line\"; done < jam.env\n"
    "\n"
    "node show prints every named field of a CONFIG (10000 bytes) or QVDOOR (1453\n"
    "bytes) file, one `name: value` a line. Its texts are CP437 bytes, shown as\n"
    "UTF-8 on a terminal or in a UTF-8 locale (else bytes from 80h up as \\xNN),\n"
    "with every control byte (00h-1Fh, 7Fh) as \\xNN; --raw writes them as they\n"
    "are, for a file or a pipe (refused on a terminal). node set changes the named\n"
    "fields in place and nothing else; with any value refused the file stays as it\n"
    "was.\n"
    "A bad option or value is one line on stderr and exit code 2.\n";

// Ties an option to a field by the field's name. The name is looked up only when the option is
// used, so a misspelt field compiles and then shows up as "no field is named".
struct ValueOption {
  std::string_view option;
  std::string_view field;
};
// Options that put their value into one field.
constexpr ValueOption kValueOptions[] = {
    {"--door-dir", "doorDirectory"},
    {"--capture-dir", "captureDirectory"},
    {"--msg-dir", "messageDirectory"},
    {"--caller", "callerName"},
    {"--detail", "callerDetail"},
    {"--conference", "conferenceAccess"},
    {"--seconds", "secondsLeft"},
    {"--security", "securityLevel"},
    {"--page-length", "pageLength"},
    {"--com", "comPort"},
    {"--irq", "comIrq"},
    {"--baud", "baudRate"},
};

// An option that takes no argument: its value is fixed here and goes through the same assignment,
// and the same checks, as a typed one.
struct SwitchOption {
  std::string_view option;
  std::string_view field;
  std::string_view value;
};
// Opposites write the same field, so when both are given the later one wins: `--ansi --ascii`
// leaves ASC.
constexpr SwitchOption kSwitchOptions[] = {
    {"--ansi", "terminalMode", "ANS"}, {"--ascii", "terminalMode", "ASC"},
    {"--local", "localMode", "1"},     {"--remote", "localMode", "0"},
    {"--bar", "statusBarShown", "1"},  {"--no-bar", "statusBarShown", "0"},
    {"--capture", "captureOn", "1"},
};

// Stores a value into the field of that name in whichever record has it;
// answers why not (an unknown name included).
std::optional<std::string> assignNamed(NodeRecords& records, std::string_view name,
                                       std::string_view value) {
  // CONFIG's fields are searched first, so a name present in both tables would reach only the
  // CONFIG record.
  if (const auto* field = findField(nodeConfigFields(), name)) {
    return field->assign(records.config, value);
  }
  if (const auto* field = findField(doorInfoFields(), name)) {
    return field->assign(records.info, value);
  }
  return "no field is named '" + std::string(name) + "'";
}

// args[0] is the word "make" and args[1] is DIR, so options start at index 2. Options are first
// collected, then applied to records in memory, and files are written only after every value has
// been accepted.
int make(const Arguments& args) {
  if (args.size() < 2) return fail(kExitBadInput, "node make: give DIR and --node N");
  const fs::path dir = args[1];
  std::optional<std::int64_t> node;
  std::string dos_directory = "C:";
  // In the order given; the DOS name of DIR goes in before them all, so
  // that --door-dir and the like win over it wherever they stand.
  struct Setting {
    std::string option;  // as the sysop typed it, for the error
    std::string field;
    std::string value;
  };
  std::vector<Setting> settings;
  std::optional<fs::path> jam_area;
  bool jam_only = false;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& option = args[i];
    // Steps the loop's own index over the value, so that the next round does not read it as an
    // option. It must be called at most once for each option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (option == "--jam-only") {
      jam_only = true;
      continue;
    }
    if (option == "--jam") {
      const std::optional<std::string> path = value();
      if (!path) return fail(kExitBadInput, "node make: --jam needs an area's path");
      std::string why;
      jam_area = jamAreaPath(*path, why);
      // A refused path ends the command at once, so a set jam_area always holds a path that
      // jamAreaPath accepted.
      if (!jam_area) return fail(kExitBadInput, "node make: --jam: " + why);
      continue;
    }
    // The end pointer of the table means the option is not a switch, and the search goes on below.
    if (const auto* s = std::find_if(std::begin(kSwitchOptions), std::end(kSwitchOptions),
                                     [&](const SwitchOption& o) { return o.option == option; });
        s != std::end(kSwitchOptions)) {
      settings.push_back({option, std::string(s->field), std::string(s->value)});
      continue;
    }
    const auto* v = std::find_if(std::begin(kValueOptions), std::end(kValueOptions),
                                 [&](const ValueOption& o) { return o.option == option; });
    // Tested before the value is fetched, so an unknown option at the end of the line is called
    // unknown and not short of a value. An option that takes a value must be in the table or be
    // named here.
    const bool takes_value = v != std::end(kValueOptions) || option == "--node" ||
                             option == "--dos-dir" || option == "--set";
    if (!takes_value) return fail(kExitBadInput, "node make: unknown option '" + option + "'");
    const std::optional<std::string> text = value();
    if (!text) return fail(kExitBadInput, "node make: " + option + " needs a value");
    if (option == "--node") {
      // A repeated --node replaces the earlier one, but each is checked as it is read, so a bad
      // first value is refused even if a good one follows.
      node = parseInteger(*text);
      if (!node || *node < 1 || *node > 255) {
        return fail(kExitBadInput, "node make: --node: '" + *text + "' is not a node 1..255");
      }
    } else if (option == "--dos-dir") {
      dos_directory = *text;
    } else if (option == "--set") {
      // The first '=' splits the text, so the value may hold more of them: "callerName=A=B" stores
      // "A=B".
      const std::size_t equals = text->find('=');
      if (equals == std::string::npos) {
        return fail(kExitBadInput, "node make: --set: '" + *text + "' is not NAME=VALUE");
      }
      // The option text keeps the field's name, so an error reads "--set callerName: ..." and
      // shows which of several --set options was refused.
      settings.push_back(
          {"--set " + text->substr(0, equals), text->substr(0, equals), text->substr(equals + 1)});
    } else {
      // v points into the table here: the check above let through only table entries and the three
      // names handled in the earlier branches.
      settings.push_back({option, std::string(v->field), *text});
    }
  }
  // These two checks wait for the end of the loop because options may come in any order;
  // --jam-only may stand before its --jam.
  if (!node) return fail(kExitBadInput, "node make: --node N is missing");
  if (jam_only && !jam_area) return fail(kExitBadInput, "node make: --jam-only needs --jam PATH");

  NodeRecords records = defaultNodeRecords(dos_directory);
  // The defaults already received this name, but assigning it field by field is what returns a
  // reason when it is refused, and the error can then name --dos-dir.
  for (const auto* name : {"doorDirectory", "captureDirectory", "messageDirectory"}) {
    if (auto why = assignNamed(records, name, dos_directory)) {
      return fail(kExitBadInput, "node make: --dos-dir: " + *why);
    }
  }
  // Runs in the order typed, after the directory defaults, so a later setting of the same field
  // replaces an earlier one, whether it came from --set or from an option of its own.
  for (const Setting& s : settings) {
    if (auto why = assignNamed(records, s.field, s.value)) {
      return fail(kExitBadInput, "node make: " + s.option + ": " + *why);
    }
  }

  // The error_code overload answers false where the other would throw, so an unreadable path gets
  // the same one-line refusal. DIR is never created here.
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return fail(kExitBadInput, "node make: " + dir.string() + " is not a directory");
  }
  // The number has no padding: node 7 gives CONFIG.7 and QVDOOR.7.
  const std::string suffix = "." + std::to_string(*node);
  std::string error;
  // The `||` stops at the first failure, so QVDOOR is not attempted once CONFIG has failed, and
  // `error` belongs to the file that failed.
  if (!replaceFile(dir / ("CONFIG" + suffix), records.config.bytes, error) ||
      !replaceFile(dir / ("QVDOOR" + suffix), records.info.bytes, error)) {
    return fail(kExitFailed, "node make: " + error);
  }
  // Printed only after both files are written, so a failed make gives a script no settings to
  // export.
  if (jam_area) {
    for (const std::string& line : jamSettings(*jam_area, jam_only)) {
      std::fputs((line + "\n").c_str(), stdout);
    }
  }
  // stdout is buffered, so a full disk or closed pipe may show only at the flush; its result
  // decides the exit code.
  return std::fflush(stdout) == 0 ? 0 : fail(kExitFailed, "node make: cannot write to stdout");
}

// One loop serves both record types, since each field carries its own show function; output
// follows the order of the field table.
template <typename Record>
void showFields(const std::vector<NodeField<Record>>& fields, const Record& record, TextForm form) {
  for (const auto& field : fields) {
    const std::string line = field.name + ": " + shown(field.show(record), form) + "\n";
    // Written by length, because a raw text may contain a zero byte, at which fputs would stop.
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
}

// The file's bytes, when its size is that of one of the node records. A
// FILE that is not there is a bad argument (exit 2); one the system will
// not let this user read is a refusal of the system (exit 1).
std::optional<std::vector<std::uint8_t>> readNodeFile(const std::string& command,
                                                      const fs::path& file, int& code) {
  // `code` is set only when nothing is returned, and the message has been given by then, so a
  // caller just returns `code`.
  std::string error;
  int error_number = 0;
  auto bytes = readFile(file, error, error_number);
  if (!bytes) {
    code = fail(nothingThere(error_number) ? kExitBadInput : kExitFailed,
                command + ": " + shown(error, textFormFor(2)));
    return std::nullopt;
  }
  // Size alone tells the two kinds apart; the content is not examined. show and set rely on this
  // check: once they know the size is not CONFIG's, they treat the bytes as QVDOOR.
  if (bytes->size() != records::NodeConfig::kSize && bytes->size() != records::DoorInfo::kSize) {
    code = fail(kExitBadInput,
                command + ": " + file.string() + " is " + std::to_string(bytes->size()) +
                    " bytes: neither a CONFIG file (10000) nor a QVDOOR file (1453)");
    return std::nullopt;
  }
  return bytes;
}

// --raw counts only after FILE; `node show --raw FILE` is refused because the third argument is
// then not --raw.
int show(const Arguments& args) {
  const bool raw = args.size() == 3 && args[2] == "--raw";
  if (args.size() != 2 && !raw) return fail(kExitBadInput, "node show: give one FILE");
  int code = 0;
  // Settled before the file is read, so an output form that is refused ends the command whatever
  // FILE is.
  const auto form = stdoutForm("node show", raw, code);
  if (!form) return code;
  const auto bytes = readNodeFile("node show", args[1], code);
  if (!bytes) return code;
  if (bytes->size() == records::NodeConfig::kSize) {
    showFields(nodeConfigFields(), recordFromBytes<records::NodeConfig>(*bytes), *form);
  } else {
    showFields(doorInfoFields(), recordFromBytes<records::DoorInfo>(*bytes), *form);
  }
  return 0;
}

// Applies every assignment to the record; answers the first refusal.
template <typename Record, typename Other>
std::optional<std::string> applyAssignments(const std::vector<NodeField<Record>>& fields,
                                            const std::vector<NodeField<Other>>& other_fields,
                                            std::string_view kind, std::string_view other_kind,
                                            const Arguments& assignments, Record& record) {
  // A refusal part way leaves the earlier assignments in the record, so the caller must discard it
  // when a reason comes back.
  for (const std::string& assignment : assignments) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) return "'" + assignment + "' is not NAME=VALUE";
    const std::string name = assignment.substr(0, equals);
    const auto* field = findField(fields, name);
    if (!field) {
      // The other kind's table is searched only to word the refusal better; nothing is ever
      // assigned through it.
      if (findField(other_fields, name)) {
        return name + " is a field of " + std::string(other_kind) + " files; this is a " +
               std::string(kind) + " file";
      }
      return "a " + std::string(kind) + " file has no field '" + name + "' (see node show)";
    }
    // Everything after the first '=' is the value, further '=' signs included; an empty one is
    // passed on for the field to judge.
    if (auto why = field->assign(record, std::string_view(assignment).substr(equals + 1))) {
      return name + ": " + *why;
    }
  }
  return std::nullopt;
}

// Reads the whole file, changes a copy in memory and writes it back only if every assignment was
// accepted.
int set(const Arguments& args) {
  if (args.size() < 3) return fail(kExitBadInput, "node set: give FILE and NAME=VALUE...");
  const fs::path file = args[1];
  // Skips the word "set" and FILE; the size check above guarantees at least one assignment.
  const Arguments assignments(args.begin() + 2, args.end());
  int code = 0;
  auto bytes = readNodeFile("node set", file, code);
  if (!bytes) return code;
  std::optional<std::string> why;
  if (bytes->size() == records::NodeConfig::kSize) {
    auto record = recordFromBytes<records::NodeConfig>(*bytes);
    // The file's own kind comes first and the other second; the field tables and the two names
    // must be swapped together, or the refusals would name the wrong file.
    why = applyAssignments(nodeConfigFields(), doorInfoFields(), "CONFIG", "QVDOOR", assignments,
                           record);
    bytes->assign(record.bytes.begin(), record.bytes.end());
  } else {
    auto record = recordFromBytes<records::DoorInfo>(*bytes);
    why = applyAssignments(doorInfoFields(), nodeConfigFields(), "QVDOOR", "CONFIG", assignments,
                           record);
    bytes->assign(record.bytes.begin(), record.bytes.end());
  }
  // Must stay ahead of the opening of the file: after a refusal `bytes` may already hold some of
  // the changes.
  if (why) return fail(kExitBadInput, "node set: " + *why + "; " + file.string() + " unchanged");
  // In place: the same file (its links, owner and mode), the same size.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  // Opening for both input and output keeps the content and creates no missing file, whereas
  // output alone would truncate. The write starts at offset 0 and covers the full length. If the
  // open failed, the stream is already in a failed state and this does nothing.
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  // Without the flush a write error could surface only in the destructor, which reports nothing;
  // the test below would then pass.
  out.flush();
  if (!out) return fail(kExitFailed, "node set: cannot write " + file.string());
  return 0;
}

}  // namespace

// The arguments start with the subcommand. Each handler gets them whole, which is why their own
// arguments begin at index 1.
int runNode(const Arguments& args) {
  if (args.empty()) {
    std::fputs(kHelp, stderr);
    return kExitBadInput;
  }
  // --help wins wherever it stands, even in the place of an option's value, and goes to stdout
  // with code 0. With no arguments at all the same text goes to stderr as an error.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args[0] == "make") return make(args);
  if (args[0] == "show") return show(args);
  if (args[0] == "set") return set(args);
  return fail(kExitBadInput, "node: '" + args[0] + "' is not make, show or set (see node --help)");
}

}  // namespace tools
