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
#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "commands.h"
#include "server/door_call.h"
#include "server/name_prompt.h"
#include "server/rlogin_handshake.h"
#include "server/telnet_name.h"
#include "tool_support.h"

namespace tools {

namespace {

using Clock = ServerClock;

constexpr int kHandshakeWaitMs = 15'000;  // the whole rlogin opening
constexpr int kAnswerWaitMs = 4'000;      // a telnet client's answer to each question
constexpr int kNameWaitMs = 90'000;       // the whole name dialog
constexpr std::size_t kNameDialogBytes = 4096;
constexpr int kLineEndWaitMs = 250;  // the LF or NUL behind the name's CR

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

int runServer(ServerKind kind, const Arguments& args) {
  Server server;
  if (const auto code = startServer(
          kind, args, kind == ServerKind::kRlogin ? kRloginHelp : kTelnetHelp, server)) {
    return *code;
  }
  Reporter& report = *server.report;
  const int refused_code = server.refusedCode();
  const auto unavailable_to_caller = [&] {
    farewellLine(kUnavailableLine);
    return server.unavailable->exit_code;
  };

  // The opening: the caller's name, the board, the line's options. A
  // board's charset column, when it has one, is the server's --charset
  // for its callers.
  Caller caller;
  const auto charsetOf = [&](const Board* b) {
    return b != nullptr && b->charset ? *b->charset : server.options.charset;
  };
  if (kind == ServerKind::kRlogin) {
    std::string why;
    const auto handshake = readHandshake(why);
    if (!handshake) {
      report.connection(LOG_NOTICE, "malformed handshake: " + why + "; closed");
      return refused_code;
    }
    caller.name = handshake->caller_name;
    caller.speed = handshake->speed;
    caller.ascii = upperCase(handshake->terminal_type) == "DUMB";
    // The handshake is answered before anything else goes to the caller.
    if (!sendToCaller(std::string(1, '\0'))) {
      report.connection(LOG_NOTICE, "gone before the handshake's answer");
      return refused_code;
    }
    if (server.unavailable) return unavailable_to_caller();
    if (server.boards) {
      const std::string tag = shown(handshake->server_user, textFormFor(2));
      caller.board = findBoard(*server.boards, handshake->server_user);
      if (caller.board == nullptr) {
        report.connection(LOG_NOTICE, "refused: no board has the tag '" + tag + "'");
        farewellLine(kUnknownBoardLine);
        return 0;
      }
      if (!caller.board->allows(server.peer)) {
        report.connection(LOG_NOTICE,
                          "refused: the board '" + tag + "' does not list this source address");
        farewellLine(kSourceRefusedLine);
        return 0;
      }
    }
    caller.utf8 = talksUtf8(charsetOf(caller.board), handshake->terminal_type);
    if (caller.name.empty()) {
      // A client with no local user name set (PuTTY's rlogin without one):
      // the caller types it.
      RawNameDialog dialog(caller.utf8);
      if (!readName(dialog, why)) {
        report.connection(LOG_NOTICE, "no caller's name: " + why + "; closed");
        farewellLine("");
        return 0;
      }
      caller.name = dialog.name();
    }
  } else {
    if (server.unavailable) return unavailable_to_caller();
    if (server.boards) {
      caller.board = server.peer ? findBoardBySource(*server.boards, *server.peer) : nullptr;
      if (caller.board == nullptr) {
        report.connection(LOG_NOTICE, "refused: no board lists this source address");
        farewellLine(kSourceRefusedLine);
        return 0;
      }
    }
    std::string why;
    TelnetNameDialog dialog(charsetOf(caller.board));
    if (!readName(dialog, why)) {
      report.connection(LOG_NOTICE, "no caller's name: " + why + "; closed");
      farewellLine("");
      return 0;
    }
    caller.name = dialog.name();
    caller.utf8 = dialog.utf8();
    caller.ascii = upperCase(dialog.terminalType()) == "DUMB";
  }
  return runCall(server, caller, [](std::string_view line, LastLine) { farewellLine(line); });
}

}  // namespace

int runRlogin(const Arguments& args) { return runServer(ServerKind::kRlogin, args); }
int runTelnet(const Arguments& args) { return runServer(ServerKind::kTelnet, args); }

}  // namespace tools
