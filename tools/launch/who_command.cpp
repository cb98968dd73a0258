// artdesk-sysop who --home DIR: the calls on the home's nodes now.
//
// Which nodes are busy comes from the node locks alone (node_lock.h
// heldNodes: asked, never taken), so the list cannot be stale: a door that
// ended, however it ended, holds no lock. What a busy node's call is comes
// from the note its launcher wrote when it took the node (call_note.h); a
// note of a free node is an old call's and is not read. A lock is taken
// before the note is written, so for a moment a busy node has no note of
// its call yet, or the previous call's: that note's process is gone, and
// the node shows as a call starting.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "launch/call_note.h"
#include "launch/door_home.h"
#include "launch/node_lock.h"
#include "launch/refusal_words.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

constexpr int kFirstNode = 1;
constexpr int kLastNode = 255;  // the door's node numbers are 1..255
constexpr std::size_t kNoteBytes = 64 * 1024;

constexpr const char* kHelp =
    "usage: artdesk-sysop who --home DIR\n"
    "\n"
    "Lists the calls on the nodes of the home DIR now, one line a busy node: its\n"
    "number, the caller's name, how the call came and since when. How: for a door\n"
    "server's caller through a board of its boards file, the board's name and the\n"
    "server (The Ink Well (rlogin)); else the server (rlogin, telnet), or the\n"
    "launcher and its drop file (door32 (DOOR32.SYS)). Since: the local time the\n"
    "call started, YYYY-MM-DD HH:MM. With no node busy it prints \"no calls\".\n"
    "\n"
    "A node is busy while a call holds its lock, byte N of DIR/nodes/.lock, which\n"
    "the door's process holds until it ends, however it ends; who asks the locks\n"
    "and takes none, so the list is never stale. What a call is comes from the note\n"
    "DIR/nodes/N/call that it wrote when it took the node; a note of a node whose\n"
    "lock is free is an old call's and is left out, and a busy node whose call has\n"
    "not written its note yet reads \"a call starting\". The caller's name is shown\n"
    "as the readers show stored texts: every control byte as \\xNN.\n"
    "\n"
    "Exit status: 0; 1 when the node locks or a call's note cannot be read (one\n"
    "line with the path and the reason; a home of another user is read as that\n"
    "user or as root), or a note is none; 2 for bad arguments or a DIR that is no\n"
    "directory.\n";

// The path as an error line shows it.
std::string pathText(const fs::path& path) { return shown(path.string(), textFormFor(2)); }

// Whether the process a note names is still there (another user's counts).
bool processAlive(std::int64_t pid) {
  if (pid <= 0 || pid > INT_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// "2026-12-25 14:02", the local time; "?" when it has none.
std::string localMinute(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char text[32];
  if (localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
    return "?";
  }
  return text;
}

// Why the node locks cannot be opened, with the home's owner when this
// user may not read them.
std::string lockRefused(const fs::path& home, const fs::path& lock, int why) {
  std::string text = "cannot read the node locks " + pathText(lock) + ": " + std::strerror(why);
  struct stat st {};
  if ((why == EACCES || why == EPERM) && stat(home.c_str(), &st) == 0 && st.st_uid != geteuid()) {
    const std::string owner = userName(st.st_uid);
    text += " (the home belongs to " + owner + ", mode " + modeText(st.st_mode) + "); run who as " +
            (st.st_uid == 0 ? owner : owner + " or as root");
  }
  return text;
}

// A call's note as it is on the disk: its bytes, nothing there, or why
// it cannot be read. Neither a link nor anything but a plain file is
// followed or waited on (a FIFO planted in the home), and a file larger
// than a note is none.
struct NoteFile {
  enum class Kind { kBytes, kMissing, kNoNote, kUnreadable } kind = Kind::kMissing;
  std::string bytes;
  int error_number = 0;
};
NoteFile readNote(const fs::path& path) {
  NoteFile note;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    note.error_number = errno;
    note.kind = nothingThere(errno) ? NoteFile::Kind::kMissing
                : errno == ELOOP    ? NoteFile::Kind::kNoNote
                                    : NoteFile::Kind::kUnreadable;
    return note;
  }
  struct stat st {};
  note.kind = NoteFile::Kind::kBytes;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) note.kind = NoteFile::Kind::kNoNote;
  while (note.kind == NoteFile::Kind::kBytes) {
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      note.error_number = errno;
      note.kind = NoteFile::Kind::kUnreadable;
    }
    if (n <= 0) break;
    note.bytes.append(chunk, static_cast<std::size_t>(n));
    if (note.bytes.size() > kNoteBytes) note.kind = NoteFile::Kind::kNoNote;
  }
  close(fd);
  return note;
}

}  // namespace

int runWho(const Arguments& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string home_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--home" && i + 1 < args.size()) {
      home_text = args[++i];
    } else if (args[i] == "--home") {
      return fail(kExitBadInput, "who: --home needs a value (see who --help)");
    } else {
      return fail(kExitBadInput,
                  "who: unexpected '" + shown(args[i], textFormFor(2)) + "' (see who --help)");
    }
  }
  if (home_text.empty()) return fail(kExitBadInput, "who: --home DIR is missing (see who --help)");
  const fs::path home = home_text;
  std::error_code ec;
  switch (pathKind(home, ec)) {
    case PathKind::kDirectory:
      break;
    case PathKind::kUnknown:
      return fail(kExitFailed, "who: cannot look at " + pathText(home) + ": " + ec.message());
    case PathKind::kMissing:
      return fail(kExitBadInput, "who: no home at " + pathText(home));
    case PathKind::kOther:
      return fail(kExitBadInput, "who: " + pathText(home) + " is not a directory");
  }

  const fs::path lock_path = home / "nodes" / NodeLock::kFileName;
  const int fd = open(lock_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && nothingThere(errno)) {
    // No call has ever taken a node of this home.
    std::puts("no calls");
    return 0;
  }
  if (fd < 0) return fail(kExitFailed, "who: " + lockRefused(home, lock_path, errno));
  const auto held = heldNodes(fd, kFirstNode, kLastNode);
  const int held_errno = errno;
  close(fd);
  if (!held) {
    return fail(kExitFailed, "who: cannot test the node locks " + pathText(lock_path) + ": " +
                                 std::strerror(held_errno));
  }
  if (held->empty()) {
    std::puts("no calls");
    return 0;
  }

  const TextForm form = textFormFor(1);
  Table table({"node", "caller", "how", "since"}, form);
  std::vector<fs::path> not_notes;
  for (const int node : *held) {
    const fs::path note_path = nodeDirectory(home, node) / kCallNoteName;
    const NoteFile file = readNote(note_path);
    if (file.kind == NoteFile::Kind::kUnreadable) {
      return fail(kExitFailed, "who: cannot read " + pathText(note_path) + ": " +
                                   std::strerror(file.error_number));
    }
    const auto note =
        file.kind == NoteFile::Kind::kBytes ? parseCallNote(file.bytes) : std::optional<CallNote>();
    if (file.kind == NoteFile::Kind::kNoNote || (file.kind == NoteFile::Kind::kBytes && !note)) {
      not_notes.push_back(note_path);
      table.addRow({std::to_string(node), "?", "?", "?"});
    } else if (!note || !processAlive(note->pid)) {
      // The lock is taken, the note not yet written: none, or the last call's.
      table.addRow({std::to_string(node), "-", "a call starting", "-"});
    } else {
      table.addRow({std::to_string(node), shown(note->caller, form),
                    shown(callWayText(note->way), form), localMinute(note->started_s)});
    }
  }
  table.print(stdout);
  std::fflush(stdout);
  for (const fs::path& p : not_notes) fail(kExitFailed, "who: " + pathText(p) + " is no call note");
  return not_notes.empty() ? 0 : kExitFailed;
}

}  // namespace tools
