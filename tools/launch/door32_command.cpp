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
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "launch/door32_plan.h"
#include "launch/door_home.h"
#include "launch/jam_settings.h"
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
    "else the one of the build tree it was built in.\n";

constexpr std::size_t kDropFileReadLimit = 64 * 1024;

// The drop file DROPFILE names: the file itself in any letter case, or
// DOOR32.SYS (in any letter case) in the directory it names. Nothing when
// there is none; nothing and a refusal (exit 1, the path and the reason)
// when the system will not say.
std::optional<fs::path> findDropFile(const fs::path& given, std::optional<Refusal>& refused) {
  std::error_code ec;
  const auto trouble = [&](const fs::path& where) {
    refused = Refusal{kExitFailed, "door32: cannot look for the drop file in " +
                                       shown(where.string(), textFormFor(2)) + ": " + ec.message()};
    return std::nullopt;
  };
  switch (pathKind(given, ec)) {
    case PathKind::kDirectory: {
      auto found = findEntry(given, "DOOR32.SYS", ec);
      if (ec) return trouble(given);
      return found;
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
  return found;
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

// What door32 reads before deciding anything: the JAM area's settings (the
// door runs in the home, so a relative path would lead elsewhere there),
// the drop file, checked whole before anything is written, and what the
// process holds.
std::variant<Door32Found, Refusal> readDoor32Call(const Door32Options& options) {
  Door32Found found;
  std::string jam_error;
  auto jam = jamLaunchSettings(options.jam, options.jam_only, jam_error);
  if (!jam) return Refusal{kExitBadInput, "door32: " + jam_error};
  found.jam = std::move(*jam);

  std::optional<Refusal> refused;
  const auto drop_path = findDropFile(options.drop, refused);
  if (refused) return *refused;
  const Refusal none{kExitBadInput,
                     "door32: no drop file at " + shown(options.drop, textFormFor(2))};
  if (!drop_path) return none;
  found.drop_path = drop_path->string();
  int error_number = 0;
  const auto content = readHead(*drop_path, kDropFileReadLimit, error_number);
  if (!content && nothingThere(error_number)) return none;
  if (!content) {
    return Refusal{kExitFailed, "door32: cannot read " + shown(found.drop_path, textFormFor(2)) +
                                    ": " + std::strerror(error_number)};
  }
  auto parsed = parseDropFile(*content);
  if (const auto* e = std::get_if<DropError>(&parsed)) {
    return Refusal{kExitBadInput, "door32: " + found.drop_path + " line " +
                                      std::to_string(e->line) + " (" +
                                      std::string(dropLineName(e->line)) + "): " + e->message};
  }
  found.drop = std::move(std::get<DropFile>(parsed));

  found.handle_open = fcntl(found.drop.handle, F_GETFD) >= 0;
  found.stderr_is_stdin = sameFile(2, 0);
  found.stderr_is_stdout = sameFile(2, 1);
  found.stderr_is_handle = sameFile(2, found.drop.handle);
  found.door = findDoor(found.door_error);
  return found;
}

// Carries the plan out: answers only when that fails.
int applyDoor32(const Door32Plan& plan) {
  for (const std::string& text : plan.notes_first) note(text);
  // The home, and the node's directory in it. What door32 and the door
  // create is writable by this user alone, whatever umask the BBS left.
  LaunchFailure home_failed;
  const auto home = makeHome(plan.home, home_failed);
  if (!home) return fail(home_failed.exit_code, "door32: " + home_failed.reason);
  // Every directory written into below is checked before anything is.
  if (const auto why = refusedDirectory(*home, plan.node)) {
    return fail(kExitFailed, "door32: " + *why);
  }
  // The drop file's node, held from here until the door ends; a node that
  // another call holds (a second door32 of the BBS, or a door server's
  // call on the same home) gets nothing written.
  std::string error;
  NodeLock lock = holdNode(*home, plan.node, error);
  if (!lock.valid()) return fail(kExitFailed, "door32: " + error);
  const auto home_note = [&plan](const std::string& text) {
    if (plan.notes) note("door32: " + text);
  };
  if (!furnishHome(*home, lock, home_note, error)) return fail(kExitFailed, "door32: " + error);
  if (!writeNode(*home, plan.node, plan.records, {"door32", "", "DOOR32.SYS"}, error)) {
    return fail(kExitFailed, "door32: " + error);
  }

  std::vector<std::string> settings = driveSettings(*home, plan.node);
  settings.insert(settings.end(), plan.settings.begin(), plan.settings.end());
  const ExecFailure failed =
      execDoor(plan.door, *home, plan.node, doorEnvironment(settings, plan.cleared), lock);
  return fail(failed.exit_code, "door32: " + failed.reason);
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
  const auto refused = [](const Refusal& r) { return fail(r.exit_code, r.message); };
  const auto options = parseDoor32Options(args);
  if (const auto* r = std::get_if<Refusal>(&options)) return refused(*r);
  const auto& chosen = std::get<Door32Options>(options);
  const auto found = readDoor32Call(chosen);
  if (const auto* r = std::get_if<Refusal>(&found)) return refused(*r);
  const auto plan = planDoor32(chosen, std::get<Door32Found>(found));
  if (const auto* r = std::get_if<Refusal>(&plan)) return refused(*r);
  return applyDoor32(std::get<Door32Plan>(plan));
}

}  // namespace tools
