// artdesk-sysop launch DROPFILE --home DIR (and door32, which is launch
// --format door32): runs the door for a caller that a BBS hands over with
// a drop file, DOOR32.SYS, DOOR.SYS, DORINFOn.DEF or CHAIN.TXT.
//
// The drop file is read leniently (drop_files.h) but checked whole before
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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "launch/door_home.h"
#include "launch/drop_files.h"
#include "launch/jam_settings.h"
#include "launch/launch_plan.h"
#include "launch/node_fields.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp =
    "usage: artdesk-sysop door32 DROPFILE --home DIR [--telnet] [--utf8]\n"
    "                            [--local|--stdio] [--jam PATH [--jam-only]]\n"
    "\n"
    "Runs the door for the caller a DOOR32.SYS drop file describes. DROPFILE is the\n"
    "file (its name in any letter case) or the directory holding it. Its lines:\n"
    "  1 comm type: 0 local, 1 serial, 2 telnet   7 alias\n"
    "  2 comm or socket handle                    8 security level (above 255: 255)\n"
    "  3 baud rate                                9 minutes left\n"
    "  4 BBS id (software name)                  10 emulation: 0 ASCII, 1 and up ANSI\n"
    "  5 user record number                      11 node number, 1..255\n"
    "  6 real name\n"
    "LF or CR LF line ends, blanks at the ends of lines and a Ctrl-Z ending the\n"
    "file are fine; lines past the 11th are ignored. A handle of -1 means\n"
    "the caller is on stdin/stdout whatever the comm type; comm type 0 with any\n"
    "other handle is a local call; comm types 1 and 2 with a handle N use the\n"
    "inherited descriptor N. --local (a local call) and --stdio (the caller on\n"
    "stdin/stdout) override all of that. Minutes left above 1440 are taken as\n"
    "seconds (some BBSes write seconds), with a note on stderr. The door shows the\n"
    "alias, or the real name when the alias line is empty; with an alias the real\n"
    "name is the text under it on the sysop's status bar. The names are stored in\n"
    "CP437, as the door shows them: a UTF-8 name is decoded (launch --help); a\n"
    "name holding a control character, or no name at all, is a malformed file.\n"
    "Baud rates the serial layer cannot set are left out (below 110) or taken as\n"
    "115200 (above it).\n"
    "\n"
    "DIR is the door's home: its display files, bulletin, roster (Brackvel.Cnf),\n"
    "request log (Brackvel.Dat) and message base (Msgbase, created when missing).\n"
    "DIR itself is made when missing, its parent never (a missing one: one line,\n"
    "exit 2; so is a DIR that is a file).\n"
    "A home without any display file gets the sample ones; none of the sysop's\n"
    "own files is ever replaced. Each call writes CONFIG.N and QVDOOR.N afresh in\n"
    "DIR/nodes/N, which links Brackvel.Cnf and Brackvel.Dat to the home's.\n"
    "The call holds node N by the lock the door servers take (byte N of\n"
    "DIR/nodes/.lock) from before anything is written until the door ends; a node\n"
    "another call holds is one line, exit 1, with nothing written.\n"
    "The door runs in DIR with ARTDESK_DRIVE_C=DIR, SYSTEM=C:\\nodes\\N and\n"
    "ARTDESK_COM1 fd:N or stdio (ARTDESK_COM2..8 and ARTDESK_BOARD cleared); the\n"
    "line gets no telnet processing unless --telnet (for a BBS that passes a raw\n"
    "telnet socket), and --utf8 talks UTF-8 to the caller instead of CP437. The\n"
    "door's exit code is this command's. A malformed drop file is one line naming\n"
    "the line, exit 2.\n"
    "\n"
    "--jam PATH has the door post every request into the JAM area PATH as well: the\n"
    "area's files without their extension (PATH.jhr, .jdt, .jdx, .jlr), as the BBS\n"
    "names the message area, e.g. /srv/bbs/msgs/artreq. A relative PATH is taken from\n"
    "door32's current directory; PATH's directory must exist (else one line, exit 2).\n"
    "The door gets ARTDESK_JAM=PATH, and ARTDESK_JAM_ONLY=1 with --jam-only (post\n"
    "into the JAM area only, not into the message base). Without --jam, ARTDESK_JAM\n"
    "and ARTDESK_JAM_ONLY of door32's environment reach the door (a relative\n"
    "ARTDESK_JAM made absolute the same way), and --jam-only needs ARTDESK_JAM there.\n"
    "The echomail settings ARTDESK_JAM_ADDRESS and ARTDESK_JAM_ORIGIN always pass\n"
    "through.\n"
    "\n"
    "The home, DIR/nodes, DIR/nodes/N and the message base must belong to the user\n"
    "running door32 (or root) and be writable by no one else, and no link in them\n"
    "may belong to another user, and door32's user must be able to write to them;\n"
    "else door32 writes nothing and says, in one line (exit 1), which path it\n"
    "refuses and the command that fixes it (chmod go-w, chown, rm; for a home of\n"
    "another user, first this command run as that user with runuser). The\n"
    "directories above the home are not judged. What door32 and\n"
    "the door create is not writable by group or others (umask 022 at least), so\n"
    "a home door32 makes is mode 0755.\n"
    "\n"
    "The door is $ARTDESK_EXE when set, else the artdesk beside this program,\n"
    "else the one of the build tree it was built in.\n"
    "\n"
    "door32 is `artdesk-sysop launch --format door32`; a DOOR.SYS, DORINFOn.DEF or\n"
    "CHAIN.TXT is launch's (see launch --help).\n";

constexpr const char* kLaunchHelp =
    "usage: artdesk-sysop launch DROPFILE|DIR --home DIR\n"
    "           [--format door32|doorsys|dorinfo|chain] [--node N]\n"
    "           [--local|--stdio|--line SPEC] [--telnet] [--utf8]\n"
    "           [--jam PATH [--jam-only]]\n"
    "\n"
    "Runs the door for the caller a drop file describes: DOOR32.SYS, DOOR.SYS (31 or\n"
    "52 lines), DORINFOn.DEF or CHAIN.TXT. The file's name, in any letter case,\n"
    "tells which (DORINFO.DEF and DORINFO1.DEF .. DORINFO9.DEF, DORINFOA.DEF ..\n"
    "DORINFOZ.DEF are DORINFO files); --format door32, doorsys, dorinfo or chain\n"
    "reads a file of any name as that kind. Given a directory, launch takes the\n"
    "first there of DOOR32.SYS, DOOR.SYS, DORINFOn.DEF (n the node of --node, else\n"
    "1), DORINFO.DEF and CHAIN.TXT; with --format, that kind only. A DOOR32.SYS is\n"
    "read and run as door32 does (see door32 --help).\n"
    "\n"
    "From the file the door takes the caller's real name and alias (it shows the\n"
    "alias where there is one, with the real name under it on the sysop's status\n"
    "bar), the time left, ANSI or plain ASCII, the security level (above 255: 255),\n"
    "the node and whether the call is local; nothing else, and never the password.\n"
    "  DOOR.SYS      line 1 the port (COM0: local, COM1: .. with the colon or\n"
    "                without), 4 the node, 10 the name, 15 the security level,\n"
    "                18 the seconds and 19 the minutes left, 20 GR (ANSI), NG or\n"
    "                7E (ASCII), 36 the alias (the 52-line form only)\n"
    "  DORINFOn.DEF  line 4 the port (COM0 local, COM1, COM1: or 1), 7 and 8 the\n"
    "                first and last name, 10 the graphics (0 ASCII; 1, 2 or 3 ANSI),\n"
    "                11 the security level, 12 the minutes left; the node is n\n"
    "  CHAIN.TXT     line 2 the alias, 3 the real name, 11 the security level,\n"
    "                14 ANSI (1) or not (0), 16 the seconds left (\"3600.000\" too),\n"
    "                21 KB on a local call, 22 the port (0 local); no node\n"
    "The seconds are the finer figure: DOOR.SYS's seconds are taken unless they\n"
    "are more than its minutes allow (with a note on stderr); CHAIN.TXT's are cut\n"
    "to whole seconds. Lines end in LF or CR LF; blanks at the ends of a line, a\n"
    "Ctrl-Z at the end of the file and a last line without its end are fine, and\n"
    "lines past those read are ignored. Names are stored in the node files in\n"
    "CP437, as the door shows them: a name in UTF-8 is decoded (a character CP437\n"
    "has not becomes ?), any other is taken as the CP437 it is. A line that is\n"
    "missing or holds a value it cannot have (a control character in a name, no\n"
    "name at all) is one line naming the file, the line and what it holds, exit 2,\n"
    "with nothing written. At most 64 KiB of the file are read.\n"
    "\n"
    "The node is --node's, else the file's (DOOR32.SYS line 11, DOOR.SYS line 4,\n"
    "DORINFOn's n), 1..255 (past it, give --node). A CHAIN.TXT or DORINFO.DEF names\n"
    "none: the call then takes the first free node of 1..16. Either way the call\n"
    "holds its node by the lock the door servers take (byte N of DIR/nodes/.lock)\n"
    "from before anything is written until the door ends; a node another call\n"
    "holds is one line, exit 1, with nothing written, and so are 1..16 all busy.\n"
    "\n"
    "The caller's line: a DOOR32.SYS's as door32 takes it. For the others the\n"
    "caller is on stdin/stdout (as Linux BBS software runs doors), unless the file\n"
    "says the call is local (COM0, port 0, KB). --local makes it a local call,\n"
    "--stdio puts the caller on stdin/stdout, and --line SPEC gives the door's COM1\n"
    "any ARTDESK_COM1 setting: a serial device for a board with a real modem\n"
    "(/dev/ttyS0), fd:N, tcp:HOST:PORT, listen:HOST:PORT (see artdesk(1)). The three\n"
    "exclude each other. --telnet (the line is a raw telnet socket) and --utf8 (the\n"
    "caller's terminal is UTF-8, not CP437) add their filters to the line.\n"
    "\n"
    "--home DIR, the home's checks and set-up, --jam PATH and --jam-only, the\n"
    "door's environment and its exit code are as door32 has them (door32 --help).\n";

constexpr std::size_t kDropFileReadLimit = 64 * 1024;

// The drop files of any kind a directory holds, by name in byte order,
// for the line that says none of those looked for is there.
std::vector<std::string> dropFilesIn(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (formatOfName(name)) names.insert(name);
  }
  return {names.begin(), names.end()};
}

// The drop file DROPFILE names: the file itself in any letter case, or in
// the directory it names the first of the names the launcher looks for.
// A refusal when there is none (exit 2) or the system will not say (exit
// 1, the path and the reason).
std::variant<fs::path, Refusal> findDropFile(const LaunchOptions& options) {
  const std::string head = options.command + ": ";
  const TextForm form = textFormFor(2);
  const fs::path given = options.drop;
  std::error_code ec;
  const auto trouble = [&](const fs::path& where) {
    return Refusal{kExitFailed, head + "cannot look for the drop file in " +
                                    shown(where.string(), form) + ": " + ec.message()};
  };
  const Refusal none{kExitBadInput, head + "no drop file at " + shown(options.drop, form)};
  switch (pathKind(given, ec)) {
    case PathKind::kDirectory: {
      const auto names = dropFileNames(options.format, options.node.value_or(1));
      for (const std::string& name : names) {
        auto found = findEntry(given, name, ec);
        if (ec) return trouble(given);
        if (found) return *found;
      }
      std::string looked;
      for (const std::string& name : names) {
        looked += (looked.empty() ? "" : &name == &names.back() ? " or " : ", ") + name;
      }
      Refusal refused = none;
      if (options.command != "door32") refused.message += " (no " + looked + " there)";
      const auto there = dropFilesIn(given);
      if (!there.empty()) {
        std::string held;
        for (const std::string& name : there) held += (held.empty() ? "" : ", ") + name;
        refused.message += "; it holds " + shown(held, form);
        if (options.command == "door32") refused.message += ", which artdesk-sysop launch runs";
      }
      return refused;
    }
    case PathKind::kOther:
      return given;
    case PathKind::kUnknown:
      return trouble(given);
    case PathKind::kMissing:
      break;
  }
  const fs::path parent = given.has_parent_path() ? given.parent_path() : fs::path(".");
  auto found = findEntry(parent, given.filename().string(), ec);
  if (ec) return trouble(parent);
  if (!found) return none;
  return *found;
}

// At most `limit` bytes of the file; nothing (and `error_number`) when it
// cannot be read.
std::optional<std::string> readHead(const fs::path& path, std::size_t limit, int& error_number) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    return std::nullopt;
  }
  std::string content(limit, '\0');
  std::size_t got = 0;
  error_number = 0;
  while (got < limit) {
    const ssize_t n = read(fd, content.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_number = errno;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  if (error_number != 0) return std::nullopt;
  content.resize(got);
  return content;
}

bool sameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// What a launcher reads before deciding anything: the JAM area's settings
// (the door runs in the home, so a relative path would lead elsewhere
// there), the drop file, checked whole before anything is written, and
// what the process holds.
std::variant<LaunchFound, Refusal> readLaunchCall(const LaunchOptions& options) {
  const std::string head = options.command + ": ";
  const TextForm form = textFormFor(2);
  const bool door32 = options.command == "door32";
  LaunchFound found;
  std::string jam_error;
  auto jam = jamLaunchSettings(options.jam, options.jam_only, jam_error);
  if (!jam) return Refusal{kExitBadInput, head + jam_error};
  found.jam = std::move(*jam);

  auto located = findDropFile(options);
  if (const auto* r = std::get_if<Refusal>(&located)) return *r;
  const fs::path drop_path = std::get<fs::path>(located);
  found.drop_path = drop_path.string();
  const std::string file_name = drop_path.filename().string();
  const auto named = formatOfName(file_name);
  if (door32 && named && *named != DropFormat::kDoor32) {
    return Refusal{kExitBadInput, head + shown(found.drop_path, form) + " is a " +
                                      std::string(formatTitle(*named)) +
                                      " drop file, and door32 reads DOOR32.SYS only: run "
                                      "artdesk-sysop launch with the same arguments"};
  }
  const auto format = options.format ? options.format : named;
  if (!format) {
    return Refusal{kExitBadInput,
                   head + "cannot tell the kind of the drop file " + shown(found.drop_path, form) +
                       " by its name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT): give "
                       "--format door32, doorsys, dorinfo or chain"};
  }
  int error_number = 0;
  const auto content = readHead(drop_path, kDropFileReadLimit, error_number);
  if (!content && nothingThere(error_number)) {
    return Refusal{kExitBadInput, head + "no drop file at " + shown(options.drop, form)};
  }
  if (!content) {
    return Refusal{kExitFailed, head + "cannot read " + shown(found.drop_path, form) + ": " +
                                    std::strerror(error_number)};
  }
  auto parsed = parseDropFile(*format, *content);
  if (const auto* e = std::get_if<DropError>(&parsed)) {
    std::string line = head + shown(found.drop_path, form) + " " + dropErrorText(*format, *e, form);
    if (const auto other = formatThatReads(*content, *format)) {
      line += "; it reads as a " + std::string(formatTitle(*other)) + " drop file, ";
      line += door32 ? "which artdesk-sysop launch runs"
                     : "which --format " + std::string(formatWord(*other)) + " reads";
    }
    return Refusal{kExitBadInput, line};
  }
  found.call = std::move(std::get<DropCall>(parsed));
  if (found.call.format == DropFormat::kDorinfo && !found.call.node) {
    if (const auto n = dorinfoNodeOfName(file_name)) found.call.node = *n;
  }

  const int descriptor = lineDescriptor(options, found.call);
  found.descriptor_open = descriptor >= 0 && fcntl(descriptor, F_GETFD) >= 0;
  found.stderr_is_stdin = sameFile(2, 0);
  found.stderr_is_stdout = sameFile(2, 1);
  found.stderr_is_descriptor = descriptor >= 0 && sameFile(2, descriptor);
  found.door = findDoor(found.door_error);
  return found;
}

// Carries the plan out: answers only when that fails.
int applyLaunch(const std::string& command, const LaunchPlan& plan) {
  const std::string head = command + ": ";
  for (const std::string& text : plan.notes_first) note(text);
  // The home, and the node's directory in it. What the launcher and the
  // door create is writable by this user alone, whatever umask the BBS left.
  LaunchFailure home_failed;
  const auto home = makeHome(plan.home, home_failed);
  if (!home) return fail(home_failed.exit_code, head + home_failed.reason);
  // Every directory written into below is checked before anything is; the
  // directory of a node taken below only once it is taken.
  if (const auto why = refusedDirectory(*home, plan.node)) return fail(kExitFailed, head + *why);
  // The call's node, held from here until the door ends; a node that
  // another call holds (another launcher's, or a door server's call on the
  // same home) gets nothing written. A file that names no node takes the
  // first free one, by its lock, as a server does.
  std::string error;
  int node = plan.node.value_or(0);
  NodeLock lock = plan.node ? holdNode(*home, node, error)
                            : holdFreeNode(*home, kFreeNodeFirst, kFreeNodeLast, node, error);
  if (!lock.valid()) return fail(kExitFailed, head + error);
  if (!plan.node) {
    if (const auto why = refusedNodeDirectory(*home, node)) return fail(kExitFailed, head + *why);
  }
  const auto home_note = [&](const std::string& text) {
    if (plan.notes) note(head + text);
  };
  if (!furnishHome(*home, lock, home_note, error)) return fail(kExitFailed, head + error);
  if (!writeNode(*home, node, recordsOnNode(plan.records, node), plan.way, error)) {
    return fail(kExitFailed, head + error);
  }

  std::vector<std::string> settings = driveSettings(*home, node);
  settings.insert(settings.end(), plan.settings.begin(), plan.settings.end());
  const ExecFailure failed =
      execDoor(plan.door, *home, node, doorEnvironment(settings, plan.cleared), lock);
  return fail(failed.exit_code, head + failed.reason);
}

// The help, the door and the samples found here.
int help(const char* text) {
  std::fputs(text, stdout);
  std::string error;
  const auto door = findDoor(error);
  const auto samples = findSampleDisplayFiles();
  std::printf("\nThe door here: %s\nThe sample display files here: %s\n",
              door ? door->c_str() : "(none found)", samples ? samples->c_str() : "(none found)");
  return 0;
}

// Reads, plans, then carries the plan out.
int launch(const std::variant<LaunchOptions, Refusal>& options) {
  const auto refused = [](const Refusal& r) { return fail(r.exit_code, r.message); };
  if (const auto* r = std::get_if<Refusal>(&options)) return refused(*r);
  const auto& chosen = std::get<LaunchOptions>(options);
  const auto found = readLaunchCall(chosen);
  if (const auto* r = std::get_if<Refusal>(&found)) return refused(*r);
  const auto plan = planLaunch(chosen, std::get<LaunchFound>(found));
  if (const auto* r = std::get_if<Refusal>(&plan)) return refused(*r);
  return applyLaunch(chosen.command, std::get<LaunchPlan>(plan));
}

bool asksForHelp(const Arguments& args) {
  return std::find(args.begin(), args.end(), "--help") != args.end();
}

}  // namespace

int runDoor32(const Arguments& args) {
  if (asksForHelp(args)) return help(kHelp);
  return launch(parseDoor32Options(args));
}

int runLaunch(const Arguments& args) {
  if (asksForHelp(args)) return help(kLaunchHelp);
  return launch(parseLaunchOptions(args));
}

}  // namespace tools
