// artdesk-sysop door32 DROPFILE --home DIR: runs the door for a caller that
// BBS software of today hands over with a DOOR32.SYS drop file.
//
// The drop file is read leniently (see kHelp) but checked whole before
// anything is written. The home DIR keeps what lasts (display files,
// bulletin, roster, request log, Msgbase); each call gets fresh node files
// in DIR/nodes/N, the door directory of the call, which links to the
// home's roster and log. Drive C: is the home, so every directory in the
// node files is a short DOS name. The door then replaces this process
// (exec): the BBS's signals reach it directly and its exit code is the
// BBS's answer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "door_home.h"
#include "jam_settings.h"
#include "node_fields.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "usage: artdesk-sysop door32 DROPFILE --home DIR [--telnet] [--utf8] [--local|--stdio]\n"
    "                            [--jam PATH [--jam-only]]\n"
    "\n"
    "Runs the door for the caller a DOOR32.SYS drop file describes. DROPFILE is the\n"
    "file (its name in any letter case) or the directory holding it. Its lines:\n"
    "  1 comm type: 0 local, 1 serial, 2 telnet   7 alias\n"
    "  2 comm or socket handle                    8 security level (above 255: 255)\n"
    "  3 baud rate                                9 minutes left\n"
    "  4 BBS id (software name)                  10 emulation: 0 ASCII, 1 and up ANSI\n"
    "  5 user record number                      11 node number, 1..255\n"
    "  6 real name\n"
    "LF or CR LF line ends; lines past the 11th are ignored. A handle of -1 means\n"
    "the caller is on stdin/stdout whatever the comm type; comm type 0 with any\n"
    "other handle is a local call; comm types 1 and 2 with a handle N use the\n"
    "inherited descriptor N. --local (a local call) and --stdio (the caller on\n"
    "stdin/stdout) override all of that. Minutes left above 1440 are taken as\n"
    "seconds (some BBSes write seconds), with a note on stderr. The door shows the\n"
    "alias, or the real name when the alias line is empty; with an alias the real\n"
    "name is the text under it on the sysop's status bar. Baud rates the serial\n"
    "layer cannot set are left out (below 110) or taken as 115200 (above it).\n"
    "\n"
    "DIR is the door's home: its display files, bulletin, roster (Brackvel.Cnf),\n"
    "request log (Brackvel.Dat) and message base (Msgbase, created when missing).\n"
    "A home without any display file gets the sample ones; none of the sysop's\n"
    "own files is ever replaced. Each call writes CONFIG.N and QVDOOR.N afresh in\n"
    "DIR/nodes/N, which links Brackvel.Cnf and Brackvel.Dat to the home's.\n"
    "The door runs in DIR with ARTDESK_DRIVE_C=DIR, SYSTEM=C:\\nodes\\N and\n"
    "ARTDESK_COM1 fd:N or stdio (ARTDESK_COM2..8 cleared); the line gets no telnet\n"
    "processing unless --telnet (for a BBS that passes a raw telnet socket), and\n"
    "--utf8 talks UTF-8 to the caller instead of CP437. The door's exit code is\n"
    "this command's. A malformed drop file is one line naming the line, exit 2.\n"
    "\n"
    "--jam PATH has the door post every request into the JAM area PATH as well: the\n"
    "area's files without their extension (PATH.jhr, .jdt, .jdx, .jlr), as the BBS\n"
    "names the message area, e.g. /srv/bbs/msgs/artreq. A relative PATH is taken from\n"
    "door32's current directory; PATH's directory must exist (else one line, exit 2).\n"
    "The door gets ARTDESK_JAM=PATH, and ARTDESK_JAM_ONLY=1 with --jam-only (post into\n"
    "the JAM area only, not into the message base). Without --jam, ARTDESK_JAM and\n"
    "ARTDESK_JAM_ONLY of door32's environment reach the door (a relative ARTDESK_JAM\n"
    "made absolute the same way), and --jam-only needs ARTDESK_JAM there. The\n"
    "echomail settings ARTDESK_JAM_ADDRESS and ARTDESK_JAM_ORIGIN always pass through.\n"
    "\n"
    "The home, DIR/nodes, DIR/nodes/N and the message base must belong to the user\n"
    "running door32 (or root) and be writable by no one else, and no link in them\n"
    "may belong to another user; else door32 writes nothing and says, in one line\n"
    "(exit 1), which path it refuses and the command that fixes it (chmod go-w,\n"
    "chown, rm). The directories above the home are not judged. What door32 and\n"
    "the door create is not writable by group or others (umask 022 at least), so\n"
    "a home door32 makes is mode 0755.\n"
    "\n"
    "The door is $ARTDESK_EXE when set, else the artdesk beside this program,\n"
    "else the one of the build tree it was built in.\n";

constexpr int kLineCount = 11;
constexpr const char* kLineNames[kLineCount] = {
    "the comm type",          "the comm handle", "the baud rate",  "the BBS id",
    "the user record number", "the real name",   "the alias",      "the security level",
    "the minutes left",       "the emulation",   "the node number"};
constexpr std::int64_t kMinutesInADay = 1440;
constexpr std::size_t kDropFileReadLimit = 64 * 1024;

struct DropFile {
  int comm_type = 0;
  int handle = -1;
  std::int64_t baud = 0;
  std::string bbs_id;
  std::string real_name;
  std::string alias;
  std::int64_t security = 0;
  std::int64_t time_left = 0;  // as written: minutes, or seconds past a day of minutes
  std::int64_t emulation = 0;
  int node = 0;
};

struct DropError {
  int line = 0;  // 1..11
  std::string message;
};

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::variant<DropFile, DropError> parseDropFile(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // a UTF-8 mark
  std::vector<std::string_view> lines;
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
    return value.value_or(0);
  };
  DropFile d;
  d.comm_type = static_cast<int>(number(1, 0, 2));
  d.handle = static_cast<int>(number(2, -1, INT_MAX));
  d.baud = number(3, 0, INT64_MAX);
  d.bbs_id = lines[3];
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

// The drop file DROPFILE names: the file itself in any letter case, or
// DOOR32.SYS (in any letter case) in the directory it names.
std::optional<fs::path> findDropFile(const fs::path& given) {
  std::error_code ec;
  if (fs::is_directory(given, ec)) return findEntry(given, "DOOR32.SYS");
  if (fs::exists(given, ec)) return given;
  const fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");
  return findEntry(parent, given.filename().string());
}

bool sameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int runDoor32(const Arguments& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(kHelp, stdout);
    std::string error;
    const auto door = findDoor(error);
    const auto samples = findSampleDisplayFiles();
    std::printf("\nThe door here: %s\nThe sample display files here: %s\n",
                door ? door->c_str() : "(none found)", samples ? samples->c_str() : "(none found)");
    return 0;
  }
  std::optional<std::string> drop_argument, home_argument, jam_argument;
  bool telnet = false, utf8 = false, force_local = false, force_stdio = false, jam_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--home") {
      if (i + 1 >= args.size()) return fail(kExitBadInput, "door32: --home needs a directory");
      home_argument = args[++i];
    } else if (a == "--jam") {
      if (i + 1 >= args.size()) return fail(kExitBadInput, "door32: --jam needs an area's path");
      jam_argument = args[++i];
    } else if (a == "--jam-only") {
      jam_only = true;
    } else if (a == "--telnet") {
      telnet = true;
    } else if (a == "--utf8") {
      utf8 = true;
    } else if (a == "--local") {
      force_local = true;
    } else if (a == "--stdio") {
      force_stdio = true;
    } else if (a.starts_with("--") || drop_argument) {
      return fail(kExitBadInput, "door32: unexpected '" + a + "' (see door32 --help)");
    } else {
      drop_argument = a;
    }
  }
  if (!drop_argument) return fail(kExitBadInput, "door32: give the DOOR32.SYS drop file");
  if (!home_argument || home_argument->empty()) {
    return fail(kExitBadInput, "door32: --home DIR is missing");
  }
  if (force_local && force_stdio) {
    return fail(kExitBadInput, "door32: --local and --stdio exclude each other");
  }
  // The JAM area's settings, decided here (the door runs in the home, so a
  // relative path would lead elsewhere there).
  std::string jam_error;
  const auto jam = jamLaunchSettings(jam_argument, jam_only, jam_error);
  if (!jam) return fail(kExitBadInput, "door32: " + jam_error);

  // The drop file, checked whole before anything is written.
  const auto drop_path = findDropFile(*drop_argument);
  if (!drop_path) return fail(kExitBadInput, "door32: no drop file at " + *drop_argument);
  std::string content;
  {
    std::ifstream in(*drop_path, std::ios::binary);
    content.resize(kDropFileReadLimit);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    if (in.bad() || (!in && !in.eof())) {
      return fail(kExitBadInput, "door32: cannot read " + drop_path->string());
    }
    content.resize(static_cast<std::size_t>(in.gcount()));
  }
  const auto parsed = parseDropFile(content);
  const std::string where = "door32: " + drop_path->string() + " line ";
  if (const auto* e = std::get_if<DropError>(&parsed)) {
    return fail(kExitBadInput, where + std::to_string(e->line) + " (" + kLineNames[e->line - 1] +
                                   "): " + e->message);
  }
  const DropFile& drop = std::get<DropFile>(parsed);

  // The caller's line.
  const bool on_stdio = force_stdio || (!force_local && drop.handle == -1);
  const bool local = !on_stdio && (force_local || drop.comm_type == 0);
  std::string line_setting;
  if (on_stdio) {
    line_setting = "stdio";
  } else if (!local) {
    if (fcntl(drop.handle, F_GETFD) < 0) {
      return fail(kExitBadInput, where + "2 (" + kLineNames[1] + "): descriptor " +
                                     std::to_string(drop.handle) + " is not open");
    }
    line_setting = "fd:" + std::to_string(drop.handle);
  }
  if (!local) {
    if (telnet) line_setting += ",telnet";
    if (utf8) line_setting += ",utf8";
  }
  // Notes go to stderr unless stderr is the caller's line (a BBS may hand
  // the door one socket for all three).
  const bool notes =
      local || (on_stdio ? !sameFile(2, 1) && !sameFile(2, 0) : !sameFile(2, drop.handle));

  std::string error;
  const auto door = findDoor(error);
  if (!door) return fail(kExitFailed, "door32: " + error);

  std::int64_t seconds = drop.time_left * 60;
  if (drop.time_left > kMinutesInADay) {
    seconds = std::min<std::int64_t>(drop.time_left, INT32_MAX);
    if (notes) {
      note("door32: " + drop_path->string() + " line 9 (" + kLineNames[8] + "): " +
           std::to_string(drop.time_left) + " is more than a day in minutes; taken as seconds");
    }
  }
  std::int64_t baud = drop.baud;
  if (baud < 110) baud = 0;  // leave the UART's speed as it is
  if (baud > 115200) baud = 115200;

  // The home, and the node's directory in it. What door32 and the door
  // create is writable by this user alone, whatever umask the BBS left.
  const auto home = makeHome(*home_argument, error);
  if (!home) return fail(kExitFailed, "door32: " + error);
  const std::string node_text = std::to_string(drop.node);
  // Every directory written into below is checked before anything is.
  if (const auto why = refusedDirectory(*home, drop.node)) {
    return fail(kExitFailed, "door32: " + *why);
  }
  const auto home_note = [notes](const std::string& text) {
    if (notes) note("door32: " + text);
  };
  if (!furnishHome(*home, home_note, error)) return fail(kExitFailed, "door32: " + error);

  NodeRecords records = defaultNodeRecords(nodeDosDirectory(drop.node));
  records.info.setCallerName(drop.alias.empty() ? drop.real_name : drop.alias);
  records.info.setCallerDetail(drop.alias.empty() || drop.alias == drop.real_name ? ""
                                                                                  : drop.real_name);
  records.info.setSecurityLevel(
      static_cast<std::uint8_t>(std::min<std::int64_t>(drop.security, 255)));
  records.info.setSecondsLeft(static_cast<std::int32_t>(seconds));
  records.info.setTerminalMode(drop.emulation >= 1 ? "ANS" : "ASC");
  records.info.setLocalMode(local);
  records.info.setMessageDirectory("C:");
  records.info.setBaudRate(static_cast<std::int32_t>(baud));
  if (!writeNode(*home, drop.node, records, error)) return fail(kExitFailed, "door32: " + error);

  std::vector<std::string> settings = driveSettings(*home, drop.node);
  if (!local) settings.push_back("ARTDESK_COM1=" + line_setting);
  settings.insert(settings.end(), jam->settings.begin(), jam->settings.end());
  const ExecFailure failed =
      execDoor(*door, *home, drop.node, doorEnvironment(settings, jam->cleared));
  return fail(failed.exit_code, "door32: " + failed.reason);
}

}  // namespace tools
