// artdesk-sysop spy PATH: attaches to the monitor socket of a door run with
// ARTDESK_CONSOLE=monitor:PATH, shows the door's local screen in this
// terminal and sends this terminal's keys as the door's local keyboard.
// Ctrl-] detaches and leaves the door running.
//
// The peer is checked first: before anything is read from the socket or
// written to it, its uid (SO_PEERCRED) must be this user's, root's or the
// --door-user's, so a socket another user left at PATH never gets to draw
// a screen or read the keys typed here. The terminal is taken over only
// once the door has answered, so a refusal is one line on a terminal left
// as it was; the door's lines are shown as text, never as controls. The
// door's last screen is drawn before the spy says the door ended, even when
// both came in one read, and stays on the terminal above that line. Nothing
// here waits on the door:
// its socket is read and written without blocking, and keys queue up to a
// small bound (the rest wait in the kernel, as at the door's own keyboard).
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "host/idle.h"
#include "host/monitor_protocol.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace wire = host::monitor;

constexpr std::uint8_t kDetachKey = 0x1D;  // Ctrl-]
// Key bytes waiting for the door's socket before this terminal is read again.
constexpr std::size_t kMaxQueuedKeyBytes = 1024;
constexpr std::size_t kReadBytes = 16 * 1024;
// The longest wait between looks at the terminal: short, so that a lone Esc
// is told from the start of a function key's sequence without a long delay.
constexpr std::int64_t kWaitUs = 50'000;
constexpr std::uint16_t kHintAttribute = 0x7000;  // black on light grey

constexpr char kUsage[] =
    "usage: artdesk-sysop spy PATH\n"
    "       artdesk-sysop spy --door-user USER PATH\n"
    "       artdesk-sysop spy --home DIR N\n"
    "\n"
    "Attaches to the monitor socket of a door started with\n"
    "ARTDESK_CONSOLE=monitor:PATH and shows its local screen, status bar and\n"
    "all, in this terminal. Keys typed here are the door's local keyboard:\n"
    "F1 chat, PgUp/PgDn the caller's time, the Alt hot keys, Shift-F1..F10\n"
    "and Ctrl-F1..F10 the macros, F10 the status bar.\n"
    "\n"
    "Ctrl-] detaches and leaves the door running.\n"
    "\n"
    "Only the door's own user (or root) may attach, and one spy at a time.\n"
    "Before anything is shown or sent, the spy checks who listens at PATH: a\n"
    "process of your own user, of root, or of USER (a name or a uid, for doors\n"
    "run as a service user); any other is refused. --home DIR N attaches to\n"
    "node N of the door server's home DIR (DIR/nodes/N/monitor.sock) and also\n"
    "accepts the owner of DIR, the user the server's doors run as.\n"
    "The door's lines are shown with every control byte as \\xNN.\n"
    "Exit status: 0 after detaching or when the door ends; 1 when the socket\n"
    "cannot be reached, the door refuses or the connection is lost; 2 for\n"
    "bad arguments.\n";

enum class Ending { kNone, kDetached, kDoorEnded, kRefused, kLost, kGarbled, kSignal };

struct Spy {
  std::string path;
  int fd = -1;
  wire::MessageReader reader;
  std::optional<wire::Frame> frame;
  bool bell = false;
  std::string out;            // key messages the socket has not taken yet
  bool write_broken = false;  // the door stopped reading; its last words may follow
  Ending ending = Ending::kNone;
  std::string reason;  // the door's line, or what went wrong
};

void say(const std::string& line) { std::fprintf(stderr, "artdesk-sysop spy: %s\n", line.c_str()); }

// A text that came from the socket, fit for this terminal's stderr.
std::string fromPeer(std::string_view text) { return shown(text, textFormFor(2)); }

// The uid of a user given by name or number; nothing when there is none.
std::optional<uid_t> userId(const std::string& user) {
  if (const passwd* entry = getpwnam(user.c_str())) return entry->pw_uid;
  if (const auto number = parseInteger(user); number && *number >= 0 && *number < UINT32_MAX) {
    return static_cast<uid_t>(*number);
  }
  return std::nullopt;
}

std::string userText(uid_t uid) {
  std::string text = "uid " + std::to_string(uid);
  if (const passwd* entry = getpwuid(uid)) text += " (" + fromPeer(entry->pw_name) + ")";
  return text;
}

// Who listens at the other end of the connected socket; nothing when the
// kernel cannot tell.
std::optional<uid_t> peerUid(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) {
    return std::nullopt;
  }
  return peer.uid;
}

int connectTo(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    error = "the path is longer than a socket's " + std::to_string(sizeof address.sun_path - 1) +
            " bytes";
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void takeMessage(Spy& spy, const wire::Message& message) {
  switch (message.kind) {
    case wire::MessageKind::kFrame:
      if (std::optional<wire::Frame> frame = wire::decodeFrame(message.payload)) {
        spy.frame = std::move(frame);
        return;
      }
      break;
    case wire::MessageKind::kBell:
      spy.bell = true;
      return;
    case wire::MessageKind::kRefused:
      spy.ending = Ending::kRefused;
      spy.reason = message.payload;
      return;
    case wire::MessageKind::kEnded:
      spy.ending = Ending::kDoorEnded;
      spy.reason = message.payload;
      return;
    case wire::MessageKind::kKeys:
      break;  // keys go the other way
  }
  spy.ending = Ending::kGarbled;
  spy.reason = "a message of kind " + std::to_string(static_cast<int>(message.kind)) +
               " that does not decode";
}

// Everything the socket has; the newest frame is the one drawn.
void readDoor(Spy& spy) {
  char buffer[kReadBytes];
  while (spy.ending == Ending::kNone) {
    const ssize_t n = read(spy.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      spy.ending = Ending::kLost;
      return;
    }
    spy.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (spy.ending == Ending::kNone) {
      std::optional<wire::Message> message = spy.reader.next();
      if (!message) break;
      takeMessage(spy, *message);
    }
    if (spy.ending == Ending::kNone && spy.reader.failed()) {
      spy.ending = Ending::kGarbled;
      spy.reason = spy.reader.error();
    }
  }
}

void writeDoor(Spy& spy) {
  while (!spy.out.empty() && !spy.write_broken) {
    const ssize_t n = send(spy.fd, spy.out.data(), spy.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      spy.out.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      spy.write_broken = true;  // reading goes on: a refusal or goodbye may be there
      spy.out.clear();
    }
  }
}

// The terminal's keys, as PC keys, into key messages; Ctrl-] detaches.
void readKeys(Spy& spy) {
  std::vector<host::PcKey> batch;
  auto send_batch = [&spy, &batch] {
    if (!batch.empty()) spy.out += wire::encodeKeys(batch);
    batch.clear();
  };
  while (spy.out.size() < kMaxQueuedKeyBytes) {
    const std::optional<host::PcKey> key = host::pollTerminalKey();
    if (!key) break;
    if (key->ascii == kDetachKey) {
      spy.ending = Ending::kDetached;
      break;
    }
    batch.push_back(*key);
    if (batch.size() == wire::kMaxKeysPerMessage) send_batch();
  }
  send_batch();
}

std::vector<std::uint16_t> textRow(std::string_view text) {
  std::vector<std::uint16_t> row(wire::kFrameColumns, kHintAttribute | ' ');
  for (std::size_t i = 0; i < text.size() && i < row.size(); ++i) {
    row[i] = static_cast<std::uint16_t>(kHintAttribute | static_cast<std::uint8_t>(text[i]));
  }
  return row;
}

// The door's screen, with a line below it saying how to detach when the
// terminal has a row to spare for it.
void draw(const Spy& spy) {
  if (!spy.frame) return;
  const wire::Frame& frame = *spy.frame;
  if (host::terminalRows() <= frame.rows) {
    host::renderScreen(frame.image());
    return;
  }
  std::vector<std::uint16_t> cells = frame.cells;
  const std::vector<std::uint16_t> hint = textRow(" Watching " + spy.path + "   Ctrl-] detaches");
  cells.insert(cells.end(), hint.begin(), hint.end());
  host::ScreenImage image = frame.image();
  image.cells = cells;
  image.rows = frame.rows + 1;
  host::renderScreen(image);
}

void pump(Spy& spy, bool with_terminal) {
  if (const int sig = host::takeEndingSignal(); sig != 0) {
    spy.ending = Ending::kSignal;
    spy.reason = "stopped by signal " + std::to_string(sig);
    return;
  }
  readDoor(spy);
  if (!with_terminal) return;
  if (spy.ending != Ending::kNone) {
    // The read that brought the door's end may have brought its last
    // screens too (a runtime error, the end of a chat): the newest is
    // drawn before the spy says why it stops.
    draw(spy);
    return;
  }
  readKeys(spy);
  writeDoor(spy);
  draw(spy);
  if (spy.bell) host::ringBell();
  spy.bell = false;
  // The sysop's terminal went away: nobody is left to detach.
  if (spy.ending == Ending::kNone && host::terminalWakeFds()[0].fd < 0) {
    spy.ending = Ending::kDetached;
  }
}

void waitForDoorOrKeys(const Spy& spy) {
  const std::array<host::WakeFd, 1> fds = {host::WakeFd{spy.fd, !spy.out.empty()}};
  host::idleWait(kWaitUs, fds);
}

int finish(Spy& spy) {
  writeDoor(spy);  // keys typed before Ctrl-] still go
  close(spy.fd);
  host::restoreTerminal();
  switch (spy.ending) {
    case Ending::kDetached:
      say("detached from " + spy.path + "; the door goes on");
      return 0;
    case Ending::kDoorEnded:
      say(spy.path + ": " + fromPeer(spy.reason));
      return 0;
    case Ending::kRefused:
      say(spy.path + ": refused: " + fromPeer(spy.reason));
      return 1;
    case Ending::kLost:
      say(spy.path + ": the connection to the door was lost");
      return 1;
    case Ending::kGarbled:
      say(spy.path + ": the door sent what this spy cannot read (" + spy.reason + ")");
      return 1;
    case Ending::kSignal:
    case Ending::kNone:
      say(spy.reason);
      return 1;
  }
  return 1;
}

}  // namespace

int runSpy(const Arguments& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::optional<std::string> path;
  std::optional<uid_t> door_user;
  // --home DIR N: the door server's node N of the home DIR, whose doors
  // run as DIR's owner (a service user the sysop named by naming the home).
  std::optional<std::string> home;
  std::optional<uid_t> home_owner;
  std::string node_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--door-user" && i + 1 < args.size()) {
      door_user = userId(args[++i]);
      if (!door_user) {
        say("--door-user: no user '" + fromPeer(args[i]) + "'");
        return 2;
      }
    } else if (args[i] == "--home" && i + 1 < args.size() && !home) {
      home = args[++i];
    } else if (args[i].starts_with("-") || (home ? !node_text.empty() : path.has_value())) {
      std::fputs(kUsage, stderr);
      return 2;
    } else if (home) {
      node_text = args[i];
    } else {
      path = args[i];
    }
  }
  if (home) {
    const auto node = parseInteger(node_text);
    if (path || !node || *node < 1 || *node > 255 || node_text[0] == '+' || node_text[0] == '-') {
      if (path || node_text.empty()) {
        std::fputs(kUsage, stderr);
      } else {
        say("--home DIR N: the node N is 1..255, not '" + fromPeer(node_text) + "'");
      }
      return 2;
    }
    struct stat st {};
    if (stat(home->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      say("--home: " + fromPeer(*home) + " is not a directory");
      return 1;
    }
    home_owner = st.st_uid;
    path =
        (std::filesystem::path(*home) / "nodes" / std::to_string(*node) / "monitor.sock").string();
  }
  if (!path) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (isatty(0) == 0 || isatty(1) == 0) {
    say("needs a terminal on its input and output");
    return 1;
  }
  Spy spy;
  spy.path = *path;
  std::string error;
  spy.fd = connectTo(spy.path, error);
  if (spy.fd < 0) {
    say("cannot connect to " + spy.path + ": " + error);
    return 1;
  }
  const std::optional<uid_t> peer = peerUid(spy.fd);
  const uid_t self = geteuid();
  if (!peer || (*peer != self && *peer != 0 && *peer != door_user && *peer != home_owner)) {
    close(spy.fd);
    say(spy.path + ": refused: " +
        (peer ? "the process listening there runs as " + userText(*peer) : "its peer is unknown") +
        ", not as you, root or " + (home ? "the home's owner" : "the --door-user") +
        "; nothing was shown or sent");
    return 1;
  }
  // Before the terminal is opened, so the terminal library installs none of
  // its own; a crash then gives the terminal back too.
  host::installSignalHandlers();
  while (spy.ending == Ending::kNone && !spy.frame) {
    pump(spy, false);
    if (spy.ending == Ending::kNone && !spy.frame) waitForDoorOrKeys(spy);
  }
  // A door that ended right after its first screen still has it shown.
  const bool shown = spy.ending == Ending::kNone || (spy.ending == Ending::kDoorEnded && spy.frame);
  if (shown) {
    if (!host::openTerminal("stdio", false)) {
      close(spy.fd);
      say("cannot open this terminal");
      return 1;
    }
    draw(spy);
  }
  while (spy.ending == Ending::kNone) {
    pump(spy, true);
    if (spy.ending == Ending::kNone) waitForDoorOrKeys(spy);
  }
  return finish(spy);
}

}  // namespace tools
