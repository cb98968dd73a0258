/*
 * Takes one caller from the server's command line to the running door. startServer fills a Server
 * from the options, the boards file, the jam settings and the door's place, and sets up reporting;
 * runCall then takes a node, writes its files and hands the process over through execDoor. The
 * caller is on descriptors 0 (input) and 1 (output), which the send, wait and read helpers use
 * directly. An unusable boards file or a door not found is kept in server.unavailable, which
 * runCall itself does not look at.
 */
#include "server/door_call.h"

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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "launch/node_fields.h"
#include "server/websocket_upgrade.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

constexpr int kSendWaitMs = 10'000;     // a peer that takes nothing in this time is gone
constexpr int kFarewellWaitMs = 2'000;  // for the peer to close after our last line
constexpr int kMaxNode = 255;
// One byte of sun_path is left for the closing NUL; on Linux, where it has 108 bytes, that makes
// 107.
constexpr std::size_t kSocketPathBytes = sizeof(sockaddr_un::sun_path) - 1;

// Device and inode together identify a file, so two descriptors of one socket match though their
// numbers differ. A descriptor that fstat fails on, such as a closed stderr, matches nothing.
bool sameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// The peer's IP address, when the connection is an IP socket.
std::optional<IpAddress> peerAddress(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // Fails when the descriptor is no socket, e.g. a terminal or a pipe, and the peer then has no
  // address.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
  IpAddress out;
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    // The same IPv4-mapped layout as parseAddress builds; the ranges of the boards file would not
    // match an IPv4 peer without it.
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

// "5", "1-16": a range of nodes within 1..255.
bool parseNodes(const std::string& text, int& first, int& last) {
  const std::size_t dash = text.find('-');
  const auto low = parseInteger(text.substr(0, dash));
  // A single number is a range of one: "5" gives first 5 and last 5.
  const auto high = dash == std::string::npos ? low : parseInteger(text.substr(dash + 1));
  if (text.empty() || text[0] == '+' || text[0] == '-' || !low || !high) return false;
  if (dash != std::string::npos &&
      (dash + 1 >= text.size() || text[dash + 1] == '+' || text[dash + 1] == '-')) {
    return false;
  }
  // With low at least 1, high at most 255 and low not above high, both ends are within 1..255 and
  // the casts lose nothing. "16-1" is refused. The outputs are written only after every check has
  // passed.
  if (*low < 1 || *high > kMaxNode || *low > *high) return false;
  first = static_cast<int>(*low);
  last = static_cast<int>(*high);
  return true;
}

// Returns nothing when the server may go on, otherwise the exit code of a message already given.
std::optional<int> parseOptions(ServerKind kind, const std::string& command, const Arguments& args,
                                ServerOptions& o) {
  const auto bad = [&](const std::string& text) {
    return fail(kExitBadInput, command + ": " + text + " (see " + command + " --help)");
  };
  const bool web = kind == ServerKind::kWeb;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    // Options with a value are gathered here so that the missing-value test and the step over the
    // value are written once. A new one must be added both here and to the chain below, or it ends
    // in the last branch and is taken as --jam. An option of the other server kind fails this test
    // and is reported as unexpected.
    if (a == "--home" || a == "--nodes" || a == "--minutes" || (a == "--boards" && !web) ||
        (a == "--origin" && web) || a == "--jam" || a == "--charset") {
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
      } else if (a == "--origin") {
        if (!parseOrigin(v)) {
          return bad(
              "--origin takes a page's origin, http:// or https:// and a host with an "
              "optional port, e.g. https://doors.example.org, not '" +
              shown(v, textFormFor(2)) + "'");
        }
        // Repeats add up here, while for the other options with a value the last one wins.
        o.origins.push_back(v);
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

std::string commandOf(ServerKind kind) {
  switch (kind) {
    case ServerKind::kRlogin:
      return "rlogin";
    case ServerKind::kTelnet:
      return "telnet";
    case ServerKind::kWeb:
      return "web";
  }
  return "";
}

// The door's line option for the protocol the connection speaks.
std::string lineProtocol(ServerKind kind) {
  // For rlogin and telnet the command's own name serves as the protocol; only web differs.
  return kind == ServerKind::kWeb ? "websocket" : commandOf(kind);
}

}  // namespace

Reporter::Reporter(std::string command, bool use_syslog)
    : command_(std::move(command)), syslog_(use_syslog) {
  // openlog keeps the pointer rather than a copy of the text, so the name has to be a literal that
  // stays valid as long as lines are logged.
  if (syslog_) openlog("artdesk-sysop", LOG_PID, LOG_USER);
}

void Reporter::line(int priority, const std::string& text) {
  if (syslog_) {
    // The text goes in as an argument, never as the format, so a '%' in a path or a name is
    // printed as it is.
    syslog(priority, "%s: %s", command_.c_str(), text.c_str());
  } else {
    std::fprintf(stderr, "artdesk-sysop %s: %s\n", command_.c_str(), text.c_str());
    std::fflush(stderr);
  }
}

// poll takes a negative timeout as no limit at all, so a deadline already passed must come out as
// 0. The upper bound keeps the value within an int.
int msLeft(ServerClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ServerClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

bool isSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  // Only the success of the call counts: it fails on anything that is not a socket, and the type
  // itself is not used.
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// One deadline covers the whole text, not each piece, so a peer that takes a few bytes now and
// then cannot stretch the waiting by starting it anew.
bool sendToCaller(std::string_view bytes) {
  const bool socket = isSocket(1);
  const auto deadline = ServerClock::now() + std::chrono::milliseconds(kSendWaitMs);
  while (!bytes.empty()) {
    // MSG_DONTWAIT makes just this call non-blocking and leaves the descriptor's own flags alone.
    // A full buffer then shows as EAGAIN, and the wait is left to the poll below, which has the
    // deadline.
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

// The time left is worked out anew on each round, so a signal does not lengthen the wait. True can
// also mean that the peer has hung up, which poll reports as well; the read that follows tells by
// returning 0 or an error.
bool waitForInput(ServerClock::time_point deadline) {
  for (;;) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, msLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// 0 is the end of input; a negative result is an error other than an interrupted call.
ssize_t readSome(char* into, std::size_t max) {
  for (;;) {
    const ssize_t n = read(0, into, max);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Closing a TCP socket with input still unread can send a reset, and the peer may then lose the
// last line. So only the sending side is shut, and what still arrives is read and dropped. The
// wait ends at the peer's close, after 2 seconds, or once 64 KiB have come in, so a peer that
// keeps sending cannot hold the process.
void awaitCallersClose() {
  if (isSocket(1)) shutdown(1, SHUT_WR);
  const auto deadline = ServerClock::now() + std::chrono::milliseconds(kFarewellWaitMs);
  char sink[512];
  std::size_t drained = 0;
  while (drained < 64 * 1024 && waitForInput(deadline)) {
    const ssize_t n = readSome(sink, sizeof sink);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void farewellLine(std::string_view line) {
  std::string text(line);
  // An empty line sends nothing at all, not even a line end, but the wait for the close still
  // takes place.
  if (!text.empty()) text += "\r\n";
  sendToCaller(text);
  awaitCallersClose();
}

// Returns an exit code when the process is to end here, and nothing when the call may go on.
std::optional<int> startServer(ServerKind kind, const Arguments& args, const char* help,
                               Server& server) {
  server.kind = kind;
  server.command = commandOf(kind);
  const std::string& command = server.command;
  // Looked for before the options are parsed, so help is given even without --home or beside a bad
  // option.
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(help, stdout);
    return 0;
  }
  ServerOptions& options = server.options;
  if (const auto code = parseOptions(kind, command, args, options)) return *code;
  std::string error;
  if (options.boards_path) {
    server.boards = readBoards(*options.boards_path, error);
    if (!server.boards) server.unavailable = LaunchFailure{kExitBadInput, error};
  }
  // Needed only when runCall will itself point ARTDESK_CONSOLE at a socket under the home; a value
  // already in the environment is left as it is there.
  if (std::getenv("ARTDESK_CONSOLE") == nullptr) {
    // The monitor socket of the range's last node must fit a socket's path.
    std::error_code ec;
    // The last node's number has the most digits of the range, so when its path fits, so do those
    // of the nodes before it.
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
  auto jam = jamLaunchSettings(options.jam, options.jam_only, error);
  if (!jam) return fail(kExitBadInput, command + ": " + error);
  server.jam = std::move(*jam);
  const auto door = findDoor(error);
  if (door) {
    server.door = *door;
  } else if (!server.unavailable) {
    // The first reason is kept: a bad boards file is not overwritten by a door that is missing
    // too.
    server.unavailable = LaunchFailure{kExitFailed, error};
  }

  // A service whose stderr is the connection (inetd's way, and systemd's
  // unless the unit says StandardError=journal) must not write its lines
  // there: the caller would read them. They go to syslog then, and so do
  // the door's.
  const bool stderr_is_caller = sameFile(2, 0) || sameFile(2, 1);
  server.use_syslog = options.syslog || stderr_is_caller;
  server.report.emplace(command, server.use_syslog);
  server.peer = peerAddress(0);
  server.report->setPeer(server.peer ? "peer " + addressText(*server.peer) : "no peer address");
  // A caller gone while we write is an error return, never the end of us.
  struct sigaction ignore_pipe {};
  ignore_pipe.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, so the former action is saved for runCall to put
  // back before the door starts.
  sigaction(SIGPIPE, &ignore_pipe, &server.inherited_pipe);
  if (server.unavailable) {
    server.report->connection(LOG_ERR, server.unavailable->reason);
    // Run by hand at a terminal: no caller to wait for.
    if (isatty(0) != 0) return server.unavailable->exit_code;
  }
  return std::nullopt;
}

// startServer must have returned nothing before this: `report` is filled near its end and is used
// here without a test. The result is the process's exit code, for a call that did not reach the
// door.
int runCall(Server& server, const Caller& caller, const SayLastLine& say) {
  Reporter& report = *server.report;
  const ServerOptions& options = server.options;
  std::string error;
  const std::string line_setting =
      "stdio," + lineProtocol(server.kind) + (caller.utf8 ? ",utf8" : "");

  // The home, then the node.
  const auto home_failed = [&](const std::string& why, int code = kExitFailed) {
    report.connection(LOG_ERR, why);
    say(kUnavailableLine, LastLine::kUnavailable);
    return code;
  };
  // The node is taken before anything of the call is written.
  LaunchFailure home_failure;
  const auto home = makeHome(options.home, home_failure);
  if (!home) return home_failed(home_failure.reason, home_failure.exit_code);
  if (const auto why = refusedDirectory(*home, std::nullopt)) return home_failed(*why);
  NodeLock lock = openNodeLock(*home, error);
  if (!lock.valid()) return home_failed(error);
  // No node can mean all busy or a failure, and only the text in `error` tells them apart, so it
  // must be empty before the call.
  error.clear();
  const std::optional<int> node = lock.takeFirstFree(options.first, options.last, error);
  if (!node) {
    if (!error.empty()) return home_failed(error);
    report.connection(LOG_NOTICE, "refused: all nodes " + std::to_string(options.first) + "-" +
                                      std::to_string(options.last) + " are busy");
    say(kBusyLine, LastLine::kBusy);
    // Busy nodes are an ordinary outcome: logged as a notice and ended with 0, not with a failure
    // code.
    return 0;
  }
  if (const auto why = refusedNodeDirectory(*home, *node)) return home_failed(*why);
  if (!furnishHome(
          *home, lock, [&](const std::string& text) { report.line(LOG_INFO, text); }, error)) {
    return home_failed(error);
  }

  const Board* board = caller.board;
  NodeRecords records = defaultNodeRecords(nodeDosDirectory(*node));
  records.info.setCallerName(caller.name);
  records.info.setCallerDetail(board != nullptr ? board->name : "");
  records.info.setSecondsLeft(options.minutes * 60);
  records.info.setTerminalMode(caller.ascii ? "ASC" : "ANS");
  records.info.setLocalMode(false);
  records.info.setMessageDirectory("C:");
  // A rate below 110 becomes 0, 38400 stays, and 230400 is cut to 115200. Without a reported speed
  // the record keeps its default.
  if (caller.speed) {
    // As door32 takes a drop file's rate: the serial layer's range.
    records.info.setBaudRate(
        *caller.speed < 110
            ? 0
            : static_cast<std::int32_t>(std::min<std::uint32_t>(*caller.speed, 115200)));
  }
  const CallWay way{server.command, board != nullptr ? board->name : "", ""};
  if (!writeNode(*home, *node, records, way, error)) return home_failed(error);

  std::vector<std::string> settings = driveSettings(*home, *node);
  // For a telnet caller with UTF-8 the value is "stdio,telnet,utf8".
  settings.push_back("ARTDESK_COM1=" + line_setting);
  // The caller detail is the board's name: the door's log names it so.
  if (board != nullptr) settings.push_back("ARTDESK_BOARD=" + board->tag);
  // A value in the environment wins. Otherwise the door logs where this server does, so its lines
  // stay off a stderr that is the caller's connection.
  if (std::getenv("ARTDESK_LOG") == nullptr) {
    settings.push_back(std::string("ARTDESK_LOG=") + (server.use_syslog ? "syslog" : "stderr"));
  }
  if (std::getenv("ARTDESK_CONSOLE") == nullptr) {
    // %n is the node's number to the door, so a '%' of the home's path is doubled.
    std::string nodes_path;
    for (const char c : (*home / "nodes").string())
      nodes_path += c == '%' ? "%%" : std::string(1, c);
    // "%n" is added after the doubling and so stays single: the home "/srv/50%" gives
    // "monitor:/srv/50%%/nodes/%n/monitor.sock".
    settings.push_back("ARTDESK_CONSOLE=monitor:" + nodes_path + "/%n/monitor.sock");
  }
  settings.insert(settings.end(), server.jam.settings.begin(), server.jam.settings.end());
  // Put back only now, since every step above that may still write to the caller relies on SIGPIPE
  // being ignored.
  sigaction(SIGPIPE, &server.inherited_pipe, nullptr);
  const ExecFailure failed =
      execDoor(server.door, *home, *node, doorEnvironment(settings, server.jam.cleared), lock);
  // Reached only when the door was not started, as execDoor has nothing but a failure to return.
  report.connection(LOG_ERR, failed.reason);
  return failed.exit_code;
}

}  // namespace tools
