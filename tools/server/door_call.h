// What the door servers (rlogin, telnet and web) share: their options,
// their log lines, the connection on stdin/stdout with a bound on every
// wait, and the call once a server's opening has given it a caller: the
// first free node of the range by its lock, the node's files written as
// door32 writes them, the door's environment and the exec, so the door's
// exit code and signals are the connection's and the node's lock lives
// exactly as long as the door.
//
//   tools::Server server;
//   if (const auto code = tools::startServer(tools::ServerKind::kRlogin, args, kHelp, server))
//     return *code;                       // --help, a bad option (exit 2)
//   ... the protocol's opening: the caller's name, the board, the charset ...
//   tools::Caller caller{name, board, utf8};
//   return tools::runCall(server, caller, [](std::string_view line, tools::LastLine) {
//     tools::farewellLine(line);           // the busy line, the server's failure
//   });
//
// A caller refused by runCall (every node busy, the server's own failures
// with its home, its node lock or its door) gets one line through the
// server's `say`, and a line on the server's log naming the peer; the
// exit code is what the server's help says.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "launch/door_home.h"
#include "launch/jam_settings.h"
#include "server/boards_file.h"
#include "server/caller_charset.h"

namespace tools {

using ServerClock = std::chrono::steady_clock;

inline constexpr std::string_view kBusyLine = "All nodes are busy, please try again later.";
inline constexpr std::string_view kUnknownBoardLine = "This door server does not know your board.";
inline constexpr std::string_view kSourceRefusedLine =
    "This door server does not take calls from your address.";
inline constexpr std::string_view kUnavailableLine =
    "This door is not available right now; please tell the sysop.";

enum class ServerKind { kRlogin, kTelnet, kWeb };

struct ServerOptions {
  std::string home;
  int first = 1;
  int last = 16;
  int minutes = 60;
  std::optional<std::string> boards_path;  // rlogin, telnet
  std::vector<std::string> origins;        // web: each --origin, as given
  bool syslog = false;
  std::optional<std::string> jam;
  bool jam_only = false;
  Charset charset = Charset::kAuto;
};

// The server's own lines: stderr, or syslog.
class Reporter {
 public:
  Reporter(std::string command, bool use_syslog);
  void setPeer(std::string peer) { peer_ = std::move(peer); }
  // A line about this connection: "rlogin: peer 192.0.2.1: TEXT".
  void connection(int priority, const std::string& text) { line(priority, peer_ + ": " + text); }
  void line(int priority, const std::string& text);

 private:
  std::string command_;
  bool syslog_;
  std::string peer_ = "no peer";
};

// A server set up before it reads a byte of its caller's.
struct Server {
  ServerKind kind = ServerKind::kRlogin;
  std::string command;  // "rlogin", "telnet", "web"
  ServerOptions options;
  std::optional<Boards> boards;
  // What keeps the server from serving anyone (a bad boards file, no
  // door): on its log at once, told to a caller whose opening is sound.
  std::optional<LaunchFailure> unavailable;
  JamLaunch jam;
  std::filesystem::path door;
  bool use_syslog = false;  // its lines and the door's go to syslog
  std::optional<IpAddress> peer;
  std::optional<Reporter> report;
  // SIGPIPE as the server found it, which the door gets back.
  struct sigaction inherited_pipe {};
  // The exit code of a connection refused before the call (0, or the
  // failure's when the server is unavailable).
  int refusedCode() const { return unavailable ? unavailable->exit_code : 0; }
};

// Parses the options (`help` for --help), reads the boards file, finds the
// door and the JAM settings, decides where the lines go and names the peer.
// An exit code when the server ends before the connection is read: --help
// (0), a bad option (2, one line), or a failure of its own when run by
// hand at a terminal.
std::optional<int> startServer(ServerKind kind, const Arguments& args, const char* help,
                               Server& server);

// The caller a server's opening gave: the name in CP437, the board that
// linked it, and what the door's line is to speak.
struct Caller {
  std::string name;
  const Board* board = nullptr;
  bool utf8 = false;
  bool ascii = false;                  // the door's terminal mode: ASCII instead of ANSI
  std::optional<std::uint32_t> speed;  // the caller's line speed, when the client told it
};

// Why the caller reads the server's last line.
enum class LastLine { kBusy, kUnavailable };
using SayLastLine = std::function<void(std::string_view line, LastLine why)>;

// The call: the home, the first free node by its lock, the node's files,
// then the door (exec) with ARTDESK_COM1=stdio,PROTOCOL[,utf8] (the
// protocol rlogin, telnet or websocket), ARTDESK_LOG, ARTDESK_CONSOLE and
// the JAM settings. Answers only when the door does not run: the exit code.
int runCall(Server& server, const Caller& caller, const SayLastLine& say);

// --- The connection on stdin (0) and stdout (1) ---

int msLeft(ServerClock::time_point deadline);
bool isSocket(int fd);
// Sends all of the bytes to the caller, waiting at most 10 s for a peer
// that takes nothing; false when it is gone.
bool sendToCaller(std::string_view bytes);
// Waits for input until the deadline; false on time-out.
bool waitForInput(ServerClock::time_point deadline);
// Reads what has come (at most `max` bytes); 0 at the end of the input, -1
// on an error.
ssize_t readSome(char* into, std::size_t max);
// After the server's last bytes: its side shut down and the caller's
// close waited for (2 s), so they are not lost to a reset when the
// caller's bytes were still unread.
void awaitCallersClose();
// A line of text (CR LF after it), then the close.
void farewellLine(std::string_view line);

}  // namespace tools
