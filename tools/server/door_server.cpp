// artdesk-sysop rlogin / telnet: the door server for one connection on
// stdin/stdout, as systemd (Accept=yes) or inetd hands it over. It reads
// the opening of the protocol (the rlogin handshake, or the telnet name
// dialog), takes the first free node of the range by its lock, writes the
// node's files fresh the way door32 does and replaces itself by the door
// (exec), so the door's exit code and signals are the connection's and
// the node's lock lives exactly as long as the door.
//
// Nothing is written to a peer whose opening is malformed; a caller that
// cannot be served (an unknown board, a source the board does not allow,
// every node busy, and the server's own failures: its boards file, its
// home, its node lock, its door) gets one line, and the connection is
// closed. Each refusal is one line on stderr (or syslog) naming the peer;
// a failure of the server's also says what fixes it.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands.h"
#include "launch/door_home.h"
#include "launch/jam_settings.h"
#include "launch/node_fields.h"
#include "server/boards_file.h"
#include "server/caller_charset.h"
#include "server/name_prompt.h"
#include "server/rlogin_handshake.h"
#include "server/telnet_name.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kHandshakeWaitMs = 15'000;  // the whole rlogin opening
constexpr int kAnswerWaitMs = 4'000;      // a telnet client's answer to each question
constexpr int kNameWaitMs = 90'000;       // the whole name dialog
constexpr std::size_t kNameDialogBytes = 4096;
constexpr int kLineEndWaitMs = 250;     // the LF or NUL behind the name's CR
constexpr int kSendWaitMs = 10'000;     // a peer that takes nothing in this time is gone
constexpr int kFarewellWaitMs = 2'000;  // for the peer to close after our last line
constexpr int kMaxNode = 255;
constexpr std::size_t kSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

constexpr std::string_view kBusyLine = "All nodes are busy, please try again later.";
constexpr std::string_view kUnknownBoardLine = "This door server does not know your board.";
constexpr std::string_view kSourceRefusedLine =
    "This door server does not take calls from your address.";
constexpr std::string_view kUnavailableLine =
    "This door is not available right now; please tell the sysop.";

constexpr const char* kRloginHelp =
    "usage: artdesk-sysop rlogin --home DIR [--nodes FIRST-LAST] [--minutes M]\n"
    "                            [--charset CHARSET] [--boards FILE] [--syslog]\n"
    "                            [--jam PATH [--jam-only]]\n"
    "\n"
    "Serves one rlogin connection on stdin/stdout, as systemd's socket activation\n"
    "with Accept=yes or inetd hands it over, and runs the door for the caller.\n"
    "The handshake (a NUL, then the client user, the server user and terminal/speed,\n"
    "each ended by a NUL) must come within 15 s: the client user is the caller's\n"
    "name (1..30 characters once blanks at the ends are left out, UTF-8 or ASCII, no\n"
    "control bytes), the server user is the board's tag when --boards is given. A\n"
    "malformed or late handshake closes the connection with nothing written. An\n"
    "empty client user (a client with no local user name set) has the caller type\n"
    "the name at \"Your name: \" (within 90 s).\n"
    "\n"
    "--charset CHARSET is what the callers' terminals take: cp437, utf8, or auto\n"
    "(the default): UTF-8 when the terminal type names it ('utf8' or 'utf-8' in any\n"
    "letter case, as in xterm-utf8), else CP437. A board's charset in the boards\n"
    "file is its callers' instead.\n"
    "\n"
    "The call takes the first free node of FIRST-LAST (default 1-16) by a lock on\n"
    "byte N of DIR/nodes/.lock that the door's process holds until it ends, however\n"
    "it ends (door32 and launch take the same lock for a drop file's node). All\n"
    "nodes busy: the caller reads \"All nodes are busy, please try again later.\"\n"
    "and the connection closes. The node's CONFIG.N and QVDOOR.N are written fresh\n"
    "in DIR/nodes/N as door32 writes them (the same home, the same checks of its\n"
    "directories), with M minutes for the call (default 60, 1..1440).\n"
    "\n"
    "--boards FILE names the boards that may link callers here, one a line:\n"
    "  # tag     name in double quotes   charset   source addresses (none: any)\n"
    "  inkwell   \"The Ink Well\"          utf8      192.0.2.1 2001:db8:5::/48\n"
    "A tag is 1..32 letters, digits, '.', '_' or '-' (any letter case); the name\n"
    "(1..60 characters) shows on the sysop's detail line; the charset (cp437, utf8\n"
    "or auto) may be left out; an address may end in /PREFIX for a network. '#'\n"
    "starts a comment. A line that is none of that is one line naming it (exit 2);\n"
    "artdesk-sysop boards check FILE names every bad line of a file at once.\n"
    "A caller whose board is not in the file, or calls from an address its board\n"
    "does not list, reads one line and the connection closes.\n"
    "\n"
    "When the server cannot serve a caller whose handshake is sound (a bad boards\n"
    "file, a home or node lock it cannot use, no door), the caller reads \"This door\n"
    "is not available right now; please tell the sysop.\" and the sysop's line says\n"
    "why and what fixes it. DIR is made when missing, its parent never.\n"
    "\n"
    "The door gets ARTDESK_COM1=stdio,rlogin (with ,utf8 for UTF-8),\n"
    "ARTDESK_BOARD=TAG for a caller through a board of the boards file,\n"
    "ARTDESK_LOG=stderr (syslog with --syslog) and\n"
    "ARTDESK_CONSOLE=monitor:DIR/nodes/%n/monitor.sock (artdesk-sysop spy --home\n"
    "DIR N attaches to it), each unless already set in this environment, and the\n"
    "JAM settings as door32 gives them (see door32 --help). This command's own\n"
    "lines (every refused connection, with the peer's address) go to stderr, or\n"
    "to syslog with --syslog; when stderr is the connection itself (inetd), they\n"
    "and the door's go to syslog, never to the caller.\n"
    "\n"
    "Exit status: the door's; 0 when a connection is refused or gives no name; 1\n"
    "when the home or the node lock cannot be used or there is no door; 2 for bad\n"
    "options, a bad boards file, or a home that is a file or whose parent is\n"
    "missing.\n";

constexpr const char* kTelnetHelp =
    "usage: artdesk-sysop telnet --home DIR [--nodes FIRST-LAST] [--minutes M]\n"
    "                            [--charset CHARSET] [--boards FILE] [--syslog]\n"
    "                            [--jam PATH [--jam-only]]\n"
    "\n"
    "Serves one telnet connection on stdin/stdout, as systemd's socket activation\n"
    "with Accept=yes or inetd hands it over, and runs the door for the caller.\n"
    "First the caller's name: a board that links its caller here passes it as the\n"
    "telnet NEW-ENVIRON variable USER (telnet -l NAME does so); without one the\n"
    "caller types it at \"Your name: \" (1..30 characters, within 90 s). The\n"
    "client's terminal type (TERMINAL-TYPE) is asked for at the same time.\n"
    "--charset CHARSET is as for rlogin (cp437, utf8, or auto: UTF-8 when the\n"
    "terminal type names it); a typed name is read in that character set. Then the\n"
    "call goes on as for rlogin (see rlogin --help): the first free node of\n"
    "FIRST-LAST (default 1-16), the busy line when there is none, the node's files\n"
    "written fresh, M minutes (default 60), and the door with\n"
    "ARTDESK_COM1=stdio,telnet (with ,utf8 for UTF-8), ARTDESK_LOG and\n"
    "ARTDESK_CONSOLE as there.\n"
    "\n"
    "--boards FILE (the rlogin server's file) makes it a list of sources: a caller\n"
    "is served only from an address a board of the file lists, and that board's\n"
    "name (and charset, when it has one) are the call's; boards that list no\n"
    "address are for rlogin alone.\n"
    "\n"
    "Exit status: the door's; 0 when a connection is refused or gives no name; 1\n"
    "when the home or the node lock cannot be used or there is no door; 2 for bad\n"
    "options, a bad boards file, or a home that is a file or whose parent is\n"
    "missing. A caller the server cannot serve reads the line rlogin --help names\n"
    "(at once when the boards file or the door is at fault, else after the name).\n";

enum class Protocol { kRlogin, kTelnet };

struct ServerOptions {
  std::string home;
  int first = 1;
  int last = 16;
  int minutes = 60;
  std::optional<std::string> boards_path;
  bool syslog = false;
  std::optional<std::string> jam;
  bool jam_only = false;
  Charset charset = Charset::kAuto;
};

// The server's own lines: stderr, or syslog with --syslog.
class Reporter {
 public:
  Reporter(std::string command, bool use_syslog)
      : command_(std::move(command)), syslog_(use_syslog) {
    if (syslog_) openlog("artdesk-sysop", LOG_PID, LOG_USER);
  }
  void setPeer(std::string peer) { peer_ = std::move(peer); }
  // A line about this connection: "rlogin: peer 192.0.2.1: TEXT".
  void connection(int priority, const std::string& text) { line(priority, peer_ + ": " + text); }
  void line(int priority, const std::string& text) {
    if (syslog_) {
      syslog(priority, "%s: %s", command_.c_str(), text.c_str());
    } else {
      std::fprintf(stderr, "artdesk-sysop %s: %s\n", command_.c_str(), text.c_str());
      std::fflush(stderr);
    }
  }

 private:
  std::string command_;
  bool syslog_;
  std::string peer_ = "no peer";
};

int msLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

bool sameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool isSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// The peer's IP address, when the connection is an IP socket.
std::optional<IpAddress> peerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  IpAddress out;
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    out.bytes[10] = 0xFF;
    out.bytes[11] = 0xFF;
    std::memcpy(out.bytes.data() + 12, &v4->sin_addr, 4);
    return out;
  }
  if (address.ss_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
    std::memcpy(out.bytes.data(), &v6->sin6_addr, 16);
    return out;
  }
  return std::nullopt;
}

// Sends all of the bytes to the caller (stdout), waiting at most a bound
// for a peer that takes nothing; false when it is gone.
bool sendToCaller(std::string_view bytes) {
  const bool socket = isSocket(1);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
  while (!bytes.empty()) {
    const ssize_t n = socket ? send(1, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                             : write(1, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{1, POLLOUT, 0};
      if (poll(&p, 1, msLeft(deadline)) > 0) continue;
    }
    return false;
  }
  return true;
}

// Waits for input on stdin until the deadline; false on time-out.
bool waitForInput(Clock::time_point deadline) {
  for (;;) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, msLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Reads what has come (at most `max` bytes); 0 at the end of the input,
// -1 on an error.
ssize_t readSome(char* into, std::size_t max) {
  for (;;) {
    const ssize_t n = read(0, into, max);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The caller's last line: sent, then our side closed and the caller's
// close waited for (a while), so the line is not lost to a reset when the
// caller's bytes were still unread.
void farewell(std::string_view line) {
  std::string text(line);
  if (!text.empty()) text += "\r\n";
  sendToCaller(text);
  if (isSocket(1)) shutdown(1, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kFarewellWaitMs);
  char sink[512];
  std::size_t drained = 0;
  while (drained < 64 * 1024 && waitForInput(deadline)) {
    const ssize_t n = readSome(sink, sizeof sink);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

// "5", "1-16": a range of nodes within 1..255.
bool parseNodes(const std::string& text, int& first, int& last) {
  const std::size_t dash = text.find('-');
  const auto low = parseInteger(text.substr(0, dash));
  const auto high = dash == std::string::npos ? low : parseInteger(text.substr(dash + 1));
  if (text.empty() || text[0] == '+' || text[0] == '-' || !low || !high) return false;
  if (dash != std::string::npos &&
      (dash + 1 >= text.size() || text[dash + 1] == '+' || text[dash + 1] == '-')) {
    return false;
  }
  if (*low < 1 || *high > kMaxNode || *low > *high) return false;
  first = static_cast<int>(*low);
  last = static_cast<int>(*high);
  return true;
}

std::optional<int> parseOptions(const std::string& command, const Arguments& args,
                                ServerOptions& o) {
  const auto bad = [&](const std::string& text) {
    return fail(kExitBadInput, command + ": " + text + " (see " + command + " --help)");
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--home" || a == "--nodes" || a == "--minutes" || a == "--boards" || a == "--jam" ||
        a == "--charset") {
      if (!has_value) return bad(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--home") {
        o.home = v;
      } else if (a == "--nodes") {
        if (!parseNodes(v, o.first, o.last)) {
          return bad("--nodes takes FIRST-LAST within 1..255, e.g. 1-16, not '" +
                     shown(v, textFormFor(2)) + "'");
        }
      } else if (a == "--minutes") {
        const auto m = parseInteger(v);
        if (!m || *m < 1 || *m > 1440) {
          return bad("--minutes takes 1..1440, not '" + shown(v, textFormFor(2)) + "'");
        }
        o.minutes = static_cast<int>(*m);
      } else if (a == "--boards") {
        o.boards_path = v;
      } else if (a == "--charset") {
        std::string error;
        const auto charset = parseCharsetOption(v, error);
        if (!charset) return bad(error);
        o.charset = *charset;
      } else {
        o.jam = v;
      }
    } else if (a == "--syslog") {
      o.syslog = true;
    } else if (a == "--jam-only") {
      o.jam_only = true;
    } else {
      return bad("unexpected '" + shown(a, textFormFor(2)) + "'");
    }
  }
  if (o.home.empty()) return bad("--home DIR is missing");
  return std::nullopt;
}

// The boards file; nothing (and `error`, the sysop's line naming the file
// and its bad line) when it cannot be read or is not one.
std::optional<Boards> readBoards(const std::string& path, std::string& error) {
  const auto bytes = readFile(path, error);
  if (!bytes) {
    error = "--boards: " + error;
    return std::nullopt;
  }
  if (bytes->size() > kBoardsFileBytes) {
    error = "--boards: " + path + " is larger than 1 MiB";
    return std::nullopt;
  }
  auto parsed =
      parseBoards(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (const auto* e = std::get_if<BoardsError>(&parsed)) {
    const std::string where = e->line > 0 ? " line " + std::to_string(e->line) : "";
    error = "--boards " + shown(path, textFormFor(2)) + where + ": " + e->message;
    return std::nullopt;
  }
  return std::get<Boards>(std::move(parsed));
}

// The rlogin opening: read within the bound, judged by the parser after
// every read. Nothing on a refusal (`why` says it).
std::optional<RloginHandshake> readHandshake(std::string& why) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(kHandshakeWaitMs);
  std::string received;
  for (;;) {
    if (!waitForInput(deadline)) {
      why = "no whole handshake within " + std::to_string(kHandshakeWaitMs / 1000) + " s (" +
            std::to_string(received.size()) + " bytes came)";
      return std::nullopt;
    }
    char chunk[256];
    // Never more than the longest handshake and one byte past it.
    const std::size_t room = kHandshakeBytes + 1 - std::min(received.size(), kHandshakeBytes);
    const ssize_t n = readSome(chunk, std::min(sizeof chunk, room));
    if (n <= 0) {
      why = "the peer closed the connection after " + std::to_string(received.size()) +
            " bytes of the handshake";
      return std::nullopt;
    }
    received.append(chunk, static_cast<std::size_t>(n));
    const HandshakeParse parsed = parseRloginHandshake(received);
    if (const auto* h = std::get_if<RloginHandshake>(&parsed)) return *h;
    if (const auto* r = std::get_if<HandshakeRefused>(&parsed)) {
      why = r->reason;
      return std::nullopt;
    }
  }
}

// A name dialog (the telnet opening, or the prompt on the rlogin line) fed
// byte by byte (nothing past the name's line end is read, so the caller's
// type-ahead stays for the door), within the bounds. False, and `why`,
// when it ends without a name.
template <typename Dialog>
bool readName(Dialog& dialog, std::string& why) {
  if (!sendToCaller(dialog.start())) {
    why = "the peer went away before the name";
    return false;
  }
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(kNameWaitMs);
  [[maybe_unused]] auto answer_deadline = start + std::chrono::milliseconds(kAnswerWaitMs);
  [[maybe_unused]] int questions = 0;
  std::size_t read_bytes = 0;
  while (!dialog.done()) {
    std::string out;
    bool asking = false;
    if constexpr (std::is_same_v<Dialog, TelnetNameDialog>) {
      asking = dialog.stage() == TelnetNameDialog::Stage::kAsking;
      if (dialog.questions() != questions) {
        // Each question gets its own wait for the answer.
        questions = dialog.questions();
        answer_deadline = Clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
      }
    }
    if (!waitForInput(asking ? std::min(answer_deadline, deadline) : deadline)) {
      if constexpr (std::is_same_v<Dialog, TelnetNameDialog>) {
        if (asking && Clock::now() < deadline) {
          dialog.noAnswer(out);
          if (!sendToCaller(out)) break;
          continue;
        }
      }
      why = "no name within " + std::to_string(kNameWaitMs / 1000) + " s";
      return false;
    }
    char byte = 0;
    const ssize_t n = readSome(&byte, 1);
    if (n <= 0) {
      why = "the peer closed the connection before giving a name";
      return false;
    }
    if (++read_bytes > kNameDialogBytes) {
      why = "more than " + std::to_string(kNameDialogBytes) + " bytes and no name";
      return false;
    }
    dialog.take(std::string_view(&byte, 1), out);
    if (!out.empty() && !sendToCaller(out)) break;
  }
  if (!dialog.done()) {
    why = "the peer went away before the name";
    return false;
  }
  // The LF or NUL behind the CR belongs to the name; anything else is the
  // caller's first key for the door and stays unread.
  if (dialog.lineEndPending() && isSocket(0)) {
    const auto line_end = Clock::now() + std::chrono::milliseconds(kLineEndWaitMs);
    char next = 0;
    if (waitForInput(line_end) && recv(0, &next, 1, MSG_PEEK) == 1 &&
        (next == '\n' || next == '\0')) {
      readSome(&next, 1);
    }
  }
  return true;
}

int runServer(Protocol protocol, const Arguments& args) {
  const std::string command = protocol == Protocol::kRlogin ? "rlogin" : "telnet";
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(protocol == Protocol::kRlogin ? kRloginHelp : kTelnetHelp, stdout);
    return 0;
  }
  ServerOptions options;
  if (const auto code = parseOptions(command, args, options)) return *code;
  std::string error;
  // What keeps the server from serving anyone: said on its log line at
  // once, and to a caller whose opening is sound.
  std::optional<LaunchFailure> unavailable;
  std::optional<Boards> boards;
  if (options.boards_path) {
    boards = readBoards(*options.boards_path, error);
    if (!boards) unavailable = LaunchFailure{kExitBadInput, error};
  }
  if (std::getenv("ARTDESK_CONSOLE") == nullptr) {
    // The monitor socket of the range's last node must fit a socket's path.
    std::error_code ec;
    const std::string longest = (fs::absolute(options.home, ec).lexically_normal() / "nodes" /
                                 std::to_string(options.last) / "monitor.sock")
                                    .string();
    if (longest.size() > kSocketPathBytes) {
      return fail(kExitBadInput, command + ": --home: the monitor socket " + longest +
                                     " would be longer than a socket's " +
                                     std::to_string(kSocketPathBytes) +
                                     " bytes; give a shorter home or set ARTDESK_CONSOLE");
    }
  }
  const auto jam = jamLaunchSettings(options.jam, options.jam_only, error);
  if (!jam) return fail(kExitBadInput, command + ": " + error);
  const auto door = findDoor(error);
  if (!door && !unavailable) unavailable = LaunchFailure{kExitFailed, error};

  // A service whose stderr is the connection (inetd's way, and systemd's
  // unless the unit says StandardError=journal) must not write its lines
  // there: the caller would read them. They go to syslog then, and so do
  // the door's.
  const bool stderr_is_caller = sameFile(2, 0) || sameFile(2, 1);
  const bool use_syslog = options.syslog || stderr_is_caller;
  Reporter report(command, use_syslog);
  const std::optional<IpAddress> peer = peerAddress(0);
  report.setPeer(peer ? "peer " + addressText(*peer) : "no peer address");
  // A caller gone while we write is an error return, never the end of us.
  struct sigaction ignore_pipe {};
  struct sigaction old_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore_pipe, &old_pipe);
  if (unavailable) {
    report.connection(LOG_ERR, unavailable->reason);
    // Run by hand at a terminal: no caller to wait for.
    if (isatty(0) != 0) return unavailable->exit_code;
  }
  const int refused_code = unavailable ? unavailable->exit_code : 0;
  const auto unavailable_to_caller = [&] {
    farewell(kUnavailableLine);
    return unavailable->exit_code;
  };

  // The opening: the caller's name, the board, the line's options. A
  // board's charset column, when it has one, is the server's --charset
  // for its callers.
  std::string caller_name;
  const Board* board = nullptr;
  const auto charsetOf = [&](const Board* b) {
    return b != nullptr && b->charset ? *b->charset : options.charset;
  };
  bool utf8 = false;
  std::optional<std::uint32_t> speed;
  bool ascii = false;
  if (protocol == Protocol::kRlogin) {
    std::string why;
    const auto handshake = readHandshake(why);
    if (!handshake) {
      report.connection(LOG_NOTICE, "malformed handshake: " + why + "; closed");
      return refused_code;
    }
    caller_name = handshake->caller_name;
    speed = handshake->speed;
    ascii = upperCase(handshake->terminal_type) == "DUMB";
    // The handshake is answered before anything else goes to the caller.
    if (!sendToCaller(std::string(1, '\0'))) {
      report.connection(LOG_NOTICE, "gone before the handshake's answer");
      return refused_code;
    }
    if (unavailable) return unavailable_to_caller();
    if (boards) {
      const std::string tag = shown(handshake->server_user, textFormFor(2));
      board = findBoard(*boards, handshake->server_user);
      if (board == nullptr) {
        report.connection(LOG_NOTICE, "refused: no board has the tag '" + tag + "'");
        farewell(kUnknownBoardLine);
        return 0;
      }
      if (!board->allows(peer)) {
        report.connection(LOG_NOTICE,
                          "refused: the board '" + tag + "' does not list this source address");
        farewell(kSourceRefusedLine);
        return 0;
      }
    }
    utf8 = talksUtf8(charsetOf(board), handshake->terminal_type);
    if (caller_name.empty()) {
      // A client with no local user name set (PuTTY's rlogin without one):
      // the caller types it.
      RawNameDialog dialog(utf8);
      if (!readName(dialog, why)) {
        report.connection(LOG_NOTICE, "no caller's name: " + why + "; closed");
        farewell("");
        return 0;
      }
      caller_name = dialog.name();
    }
  } else {
    if (unavailable) return unavailable_to_caller();
    if (boards) {
      board = peer ? findBoardBySource(*boards, *peer) : nullptr;
      if (board == nullptr) {
        report.connection(LOG_NOTICE, "refused: no board lists this source address");
        farewell(kSourceRefusedLine);
        return 0;
      }
    }
    std::string why;
    TelnetNameDialog dialog(charsetOf(board));
    if (!readName(dialog, why)) {
      report.connection(LOG_NOTICE, "no caller's name: " + why + "; closed");
      farewell("");
      return 0;
    }
    caller_name = dialog.name();
    utf8 = dialog.utf8();
    ascii = upperCase(dialog.terminalType()) == "DUMB";
  }
  const std::string line_setting = "stdio," + command + (utf8 ? ",utf8" : "");

  // The home, then the node.
  const auto home_failed = [&](const std::string& why, int code = kExitFailed) {
    report.connection(LOG_ERR, why);
    farewell(kUnavailableLine);
    return code;
  };
  // The node is taken before anything of the call is written.
  LaunchFailure home_failure;
  const auto home = makeHome(options.home, home_failure);
  if (!home) return home_failed(home_failure.reason, home_failure.exit_code);
  if (const auto why = refusedDirectory(*home, std::nullopt)) return home_failed(*why);
  NodeLock lock = openNodeLock(*home, error);
  if (!lock.valid()) return home_failed(error);
  error.clear();
  const std::optional<int> node = lock.takeFirstFree(options.first, options.last, error);
  if (!node) {
    if (!error.empty()) return home_failed(error);
    report.connection(LOG_NOTICE, "refused: all nodes " + std::to_string(options.first) + "-" +
                                      std::to_string(options.last) + " are busy");
    farewell(kBusyLine);
    return 0;
  }
  if (const auto why = refusedDirectory(*home, *node)) return home_failed(*why);
  if (!furnishHome(
          *home, lock, [&](const std::string& text) { report.line(LOG_INFO, text); }, error)) {
    return home_failed(error);
  }

  NodeRecords records = defaultNodeRecords(nodeDosDirectory(*node));
  records.info.setCallerName(caller_name);
  records.info.setCallerDetail(board != nullptr ? board->name : "");
  records.info.setSecondsLeft(options.minutes * 60);
  records.info.setTerminalMode(ascii ? "ASC" : "ANS");
  records.info.setLocalMode(false);
  records.info.setMessageDirectory("C:");
  if (speed) {
    // As door32 takes a drop file's rate: the serial layer's range.
    records.info.setBaudRate(
        *speed < 110 ? 0 : static_cast<std::int32_t>(std::min<std::uint32_t>(*speed, 115200)));
  }
  const CallWay way{command, board != nullptr ? board->name : "", ""};
  if (!writeNode(*home, *node, records, way, error)) return home_failed(error);

  std::vector<std::string> settings = driveSettings(*home, *node);
  settings.push_back("ARTDESK_COM1=" + line_setting);
  // The caller detail is the board's name: the door's log names it so.
  if (board != nullptr) settings.push_back("ARTDESK_BOARD=" + board->tag);
  if (std::getenv("ARTDESK_LOG") == nullptr) {
    settings.push_back(std::string("ARTDESK_LOG=") + (use_syslog ? "syslog" : "stderr"));
  }
  if (std::getenv("ARTDESK_CONSOLE") == nullptr) {
    // %n is the node's number to the door, so a '%' of the home's path is doubled.
    std::string nodes_path;
    for (const char c : (*home / "nodes").string())
      nodes_path += c == '%' ? "%%" : std::string(1, c);
    settings.push_back("ARTDESK_CONSOLE=monitor:" + nodes_path + "/%n/monitor.sock");
  }
  settings.insert(settings.end(), jam->settings.begin(), jam->settings.end());
  sigaction(SIGPIPE, &old_pipe, nullptr);
  const ExecFailure failed =
      execDoor(*door, *home, *node, doorEnvironment(settings, jam->cleared), lock);
  report.connection(LOG_ERR, failed.reason);
  return failed.exit_code;
}

}  // namespace

int runRlogin(const Arguments& args) { return runServer(Protocol::kRlogin, args); }
int runTelnet(const Arguments& args) { return runServer(Protocol::kTelnet, args); }

}  // namespace tools
