// artdesk-sysop rlogin and telnet for one connection, run as inetd runs
// them: the server's stdin and stdout one end of a TCP connection on the
// loopback, the caller's end held by a thread of the test that sends its
// opening and reads everything up to the end. A stand-in door writes down
// what the server handed it (arguments, environment, node files, the
// descriptor of the node lock); whole calls with the real door are in
// door_server_activation_test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "records/node_files.h"
#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;
using records::DoorInfo;

// Stands in for the door: notes what it was started with and says
// "stand-in door" to the caller.
constexpr const char* kStandInDoor = R"sh(#!/bin/sh
{
  printf 'args=%s\n' "$*"
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'SYSTEM=%s\n' "$SYSTEM"
  printf 'ARTDESK_DRIVE_C=%s\n' "$ARTDESK_DRIVE_C"
  printf 'ARTDESK_COM1=%s\n' "${ARTDESK_COM1-(unset)}"
  printf 'ARTDESK_LOG=%s\n' "${ARTDESK_LOG-(unset)}"
  printf 'ARTDESK_CONSOLE=%s\n' "${ARTDESK_CONSOLE-(unset)}"
  printf 'ARTDESK_JAM=%s\n' "${ARTDESK_JAM-(unset)}"
  printf 'ARTDESK_BOARD=%s\n' "${ARTDESK_BOARD-(unset)}"
  for f in /proc/$$/fd/*; do
    case "$(readlink "$f")" in */nodes/.lock) echo "lock_fd=${f##*/}" ;; esac
  done
} > "$SEEN_DIR/env"
cp "nodes/$1/QVDOOR.$1" "$SEEN_DIR/QVDOOR"
printf 'stand-in door'
exit 7
)sh";

std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const std::string& line : linesOf(text)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string opening(const std::string& client, const std::string& server,
                    const std::string& terminal) {
  return "\0"s + client + '\0' + server + '\0' + terminal + '\0';
}

// Both ends of a TCP connection on the loopback: the server's end (given
// to the tool as stdin and stdout) and the caller's.
struct Connection {
  int server = -1;
  int caller = -1;
  Connection() {
    std::uint16_t port = 0;
    const int listener = test_support::listenOnLoopback(1, port);
    if (listener < 0) {
      ADD_FAILURE() << "no listener on the loopback";
      return;
    }
    caller = test_support::connectToLoopback(port);
    if (caller < 0) ADD_FAILURE() << "cannot connect";
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
  }
};

// The caller's side on a thread: sends its pieces (a pause between them,
// so they come as separate reads), then reads until the connection ends
// and closes it.
class Caller {
 public:
  Caller(int fd, std::vector<std::string> pieces, bool shut_write = false)
      : thread_([this, fd, pieces = std::move(pieces), shut_write] {
          for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL);
          }
          if (shut_write) shutdown(fd, SHUT_WR);
          const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
          for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
              ended_ = n == 0;
              break;
            }
            received_.append(buffer, static_cast<std::size_t>(n));
          }
          close(fd);
        }) {}
  ~Caller() {
    if (thread_.joinable()) thread_.join();
  }
  // Everything the caller read, once the connection has ended.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  bool ended() {
    received();
    return ended_;
  }

 private:
  std::string received_;
  bool ended_ = false;
  std::thread thread_;
};

// A caller that answers what it reads, as a person's client does: each
// step waits until the data that came (telnet commands taken out) holds
// its text past where the step before found its own, then sends its bytes.
// A telnet caller also answers the server's options: TERMINAL-TYPE with
// the type given (WONT without one), NEW-ENVIRON with WONT; it asks for
// no option itself. It reads until the connection ends.
class Conversation {
 public:
  struct Step {
    std::string wait_for;  // "": at once
    std::string send;
  };
  Conversation(int fd, std::vector<Step> steps, bool telnet,
               std::optional<std::string> terminal_type)
      : thread_([this, fd, steps = std::move(steps), telnet, terminal_type] {
          std::size_t step = 0, from = 0;
          const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
          std::string pending;  // a telnet command not yet whole
          for (;;) {
            while (step < steps.size()) {
              const std::size_t at =
                  steps[step].wait_for.empty() ? from : received_.find(steps[step].wait_for, from);
              if (at == std::string::npos) break;
              from = at + steps[step].wait_for.size();
              const std::string& bytes = steps[step++].send;
              send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(n));
            if (!telnet) {
              received_ += pending;
              pending.clear();
              continue;
            }
            std::size_t i = 0;
            while (i < pending.size()) {
              if (pending[i] != '\xFF') {
                received_ += pending[i++];
                continue;
              }
              if (i + 1 >= pending.size()) break;
              const auto verb = static_cast<unsigned char>(pending[i + 1]);
              if (verb == 0xFA) {  // SB ... IAC SE
                const std::size_t end = pending.find("\xFF\xF0", i);
                if (end == std::string::npos) break;
                if (pending.compare(i, 4, "\xFF\xFA\x18\x01") == 0 && terminal_type) {
                  const std::string is = "\xFF\xFA\x18\x00"s + *terminal_type + "\xFF\xF0";
                  send(fd, is.data(), is.size(), MSG_NOSIGNAL);
                  ++terminal_type_asked_;
                }
                i = end + 2;
                continue;
              }
              if (verb < 0xFB) {
                i += 2;
                continue;
              }
              if (i + 2 >= pending.size()) break;
              const char option = pending[i + 2];
              if (verb == 0xFD) {  // DO
                const bool agree = option == '\x18' && terminal_type;
                const std::string answer = {'\xFF', agree ? '\xFB' : '\xFC', option};
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
              }
              i += 3;
            }
            pending.erase(0, i);
          }
          close(fd);
        }) {}
  ~Conversation() {
    if (thread_.joinable()) thread_.join();
  }
  // The data the caller read, once the connection has ended.
  const std::string& received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }
  // How many times the server asked for the terminal type.
  int terminalTypeAsked() {
    received();
    return terminal_type_asked_;
  }

 private:
  std::string received_;
  int terminal_type_asked_ = 0;
  std::thread thread_;
};

// One bytes-at-a-time piece list.
std::vector<std::string> byteByByte(const std::string& text) {
  std::vector<std::string> pieces;
  for (const char c : text) pieces.emplace_back(1, c);
  return pieces;
}

class DoorServer : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "seen");
    writeText(root_ / "stand-in-door", kStandInDoor);
    fs::permissions(root_ / "stand-in-door", fs::perms::owner_all);
    served_home_ = home();
  }
  fs::path home() const { return root_ / "home"; }

  // Runs the server (on served_home_, as `as` when given) on a fresh
  // connection whose caller sends `pieces`.
  ToolRun serve(const std::vector<std::string>& args, const std::vector<std::string>& pieces,
                std::string& received, const std::vector<std::string>& env = {},
                bool shut_write = false, bool stderr_on_connection = false,
                std::optional<RunOptions::User> as = {}) {
    Connection c;
    Caller caller(c.caller, pieces, shut_write);
    RunOptions run;
    run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
               "SEEN_DIR=" + (root_ / "seen").string()};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.fds = {{0, c.server}, {1, c.server}};
    if (stderr_on_connection) run.fds.emplace_back(2, c.server);
    run.as = as;
    std::vector<std::string> all = args;
    all.insert(all.begin() + 1, {"--home", served_home_.string()});
    const ToolRun r = runTool(all, run);
    close(c.server);
    received = caller.received();
    return r;
  }
  // Runs the server on a fresh connection whose caller holds the
  // conversation.
  ToolRun converse(const std::vector<std::string>& args,
                   const std::vector<Conversation::Step>& steps, bool telnet,
                   const std::optional<std::string>& terminal_type, std::string& received,
                   int& terminal_type_asked) {
    Connection c;
    Conversation caller(c.caller, steps, telnet, terminal_type);
    RunOptions run;
    run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
               "SEEN_DIR=" + (root_ / "seen").string()};
    run.fds = {{0, c.server}, {1, c.server}};
    std::vector<std::string> all = args;
    all.insert(all.begin() + 1, {"--home", home().string()});
    const ToolRun r = runTool(all, run);
    close(c.server);
    received = caller.received();
    terminal_type_asked = caller.terminalTypeAsked();
    return r;
  }
  bool doorRan() const { return fs::exists(root_ / "seen/env"); }
  std::map<std::string, std::string> doorSaw() const {
    return keyValues(readText(root_ / "seen/env"));
  }
  DoorInfo doorInfo() const {
    DoorInfo info;
    const Bytes bytes = readBytes(root_ / "seen/QVDOOR");
    EXPECT_EQ(bytes.size(), DoorInfo::kSize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), info.bytes.size()), info.bytes.begin());
    return info;
  }

  TempDir root_;
  fs::path served_home_;
};

TEST_F(DoorServer, WhatTheDoorIsGiven) {
  writeText(root_ / "boards", "ink \"The Ink Well\" 127.0.0.0/8\n");
  const std::string nodes = (home() / "nodes").string();
  const std::string wont = "\xFF\xFC\x27\xFF\xFC\x18"s;  // IAC WONT NEW-ENVIRON, TERMINAL-TYPE
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string opening;
    std::vector<std::string> env = {};
    std::string com1 = "stdio,rlogin";
    std::string log = "stderr";
    std::string console = "";  // "": the server's own
    std::string caller = "Ann Caller";
    std::string detail = "";
    std::string board = "(unset)";  // ARTDESK_BOARD: a board's tag
    std::int32_t seconds = 3600;
    std::int32_t baud = 38400;
    std::string before_door = "\0"s;  // what the caller reads before the door's words
  };
  const Row rows[] = {
      {.name = "rlogin, no boards",
       .args = {"rlogin"},
       .opening = opening("Ann Caller", "anything", "ansi/38400")},
      {.name = "rlogin through a board, a UTF-8 terminal, syslog, 30 minutes",
       .args = {"rlogin", "--boards", (root_ / "boards").string(), "--syslog", "--minutes", "30"},
       .opening = opening("J\xC3\xBCrgen", "INK", "xterm-UTF-8/9600"),
       .com1 = "stdio,rlogin,utf8",
       .log = "syslog",
       .caller = "J\x81rgen",
       .detail = "The Ink Well",
       .board = "ink",
       .seconds = 1800,
       .baud = 9600},
      {.name = "rlogin without a speed keeps the records' rate; the BBS's settings kept, but "
               "no board of its own",
       .args = {"rlogin"},
       .opening = opening("Ann Caller", "", "vt100"),
       .env = {"ARTDESK_LOG=/var/log/artdesk.log", "ARTDESK_CONSOLE=none",
               "ARTDESK_BOARD=inherited"},
       .log = "/var/log/artdesk.log",
       .console = "none"},
      {.name = "telnet, the name typed",
       .args = {"telnet"},
       .opening = wont + "Ann Caller\r\0"s,
       .com1 = "stdio,telnet",
       .before_door =
           "\xFF\xFD\x27\xFF\xFD\x18\xFF\xFB\x01\xFF\xFB\x03"s + "Your name: Ann Caller\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(root_ / "seen/env");
    std::string received;
    const ToolRun r = serve(row.args, {row.opening}, received, row.env);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(received, row.before_door + "stand-in door");
    ASSERT_TRUE(doorRan()) << r.err;
    auto seen = doorSaw();
    EXPECT_EQ(seen["args"], "1");
    EXPECT_EQ(seen["cwd"], fs::canonical(home()).string());
    EXPECT_EQ(seen["SYSTEM"], "C:\\nodes\\1");
    EXPECT_EQ(seen["ARTDESK_DRIVE_C"], home().string());
    EXPECT_EQ(seen["ARTDESK_COM1"], row.com1);
    EXPECT_EQ(seen["ARTDESK_LOG"], row.log);
    EXPECT_EQ(seen["ARTDESK_CONSOLE"],
              row.console.empty() ? "monitor:" + nodes + "/%n/monitor.sock" : row.console);
    EXPECT_EQ(seen["ARTDESK_BOARD"], row.board);
    EXPECT_NE(seen["lock_fd"], "") << "the node lock goes into the door";
    const DoorInfo info = doorInfo();
    EXPECT_EQ(info.callerName().view(), row.caller);
    EXPECT_EQ(info.callerDetail().view(), row.detail);
    EXPECT_EQ(info.secondsLeft(), row.seconds);
    EXPECT_EQ(info.baudRate(), row.baud);
    EXPECT_FALSE(info.localMode());
  }
}

// What the door is told of the caller's character set: ARTDESK_COM1 with
// ,utf8 or without, from --charset, the board's charset column, or (auto)
// the terminal type: the rlogin handshake's, or the one a telnet client
// gives when asked. A typed name is read in that character set too.
TEST_F(DoorServer, TheCharsetTheDoorIsGiven) {
  writeText(root_ / "boards",
            "ink   \"The Ink Well\"  utf8   127.0.0.1\n"
            "far   \"Far Away\"      cp437\n"
            "any   \"Any\"           auto\n"
            "plain \"Plain\"\n");
  writeText(root_ / "boards-cp437", "near \"Near\" cp437 127.0.0.0/8\n");
  writeText(root_ / "boards-plain", "near \"Near\" 127.0.0.0/8\n");
  const std::string boards = (root_ / "boards").string();
  const std::string utf8_name = "J\xC3\xBCrgen";  // typed: J, u umlaut, rgen
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string tag;       // rlogin: the board's, as the server user
    std::string terminal;  // rlogin: the handshake's; telnet: the type given when asked
    bool refuses_type;     // telnet: WONT TERMINAL-TYPE
    bool utf8;
    std::string caller = "Ann Caller";  // another: the name typed at the prompt
    std::string mode = "ANS";
  };
  const std::vector<std::string> with_boards = {"--boards", boards};
  const auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"rlogin, auto, a type naming UTF-8", {"rlogin"}, "", "xterm-utf8", false, true},
      {"rlogin, auto, tmux's type", {"rlogin"}, "", "tmux-256color", false, false},
      {"rlogin, utf8 chosen", {"rlogin", "--charset", "utf8"}, "", "tmux-256color", false, true},
      {"rlogin, cp437 chosen", {"rlogin", "--charset", "cp437"}, "", "xterm-utf8", false, false},
      {"rlogin, the board's utf8 over the server's cp437",
       plus({"rlogin", "--charset", "cp437"}, with_boards), "ink", "tmux-256color", false, true},
      {"rlogin, the board's cp437 over a type naming UTF-8", plus({"rlogin"}, with_boards), "far",
       "xterm-utf8", false, false},
      {"rlogin, the board's auto over the server's utf8",
       plus({"rlogin", "--charset", "utf8"}, with_boards), "any", "tmux-256color", false, false},
      {"rlogin, a board without a charset takes the server's",
       plus({"rlogin", "--charset", "utf8"}, with_boards), "plain", "vt100", false, true},
      {"rlogin, no client user: the name typed in UTF-8",
       {"rlogin"},
       "",
       "xterm-utf8",
       false,
       true,
       "J\x81rgen"},
      {"rlogin, no client user: the name typed on a CP437 line",
       {"rlogin"},
       "",
       "ansi",
       false,
       false,
       "Jrgen"},
      {"telnet, auto, a type naming UTF-8", {"telnet"}, "", "XTERM-UTF8", false, true, "J\x81rgen"},
      {"telnet, auto, a plain type", {"telnet"}, "", "xterm", false, false, "Jrgen"},
      {"telnet, auto, the type refused", {"telnet"}, "", "", true, false, "Jrgen"},
      {"telnet, dumb: an ASCII call", {"telnet"}, "", "DUMB", false, false, "Jrgen", "ASC"},
      {"telnet, utf8 chosen, the type refused",
       {"telnet", "--charset", "utf8"},
       "",
       "",
       true,
       true,
       "J\x81rgen"},
      {"telnet, cp437 chosen",
       {"telnet", "--charset", "cp437"},
       "",
       "xterm-utf8",
       false,
       false,
       "Jrgen"},
      {"telnet, the board's utf8 over the server's cp437",
       plus({"telnet", "--charset", "cp437"}, with_boards), "", "xterm", false, true, "J\x81rgen"},
      {"telnet, the board's cp437 over a type naming UTF-8",
       {"telnet", "--boards", (root_ / "boards-cp437").string()},
       "",
       "xterm-utf8",
       false,
       false,
       "Jrgen"},
      {"telnet, a board without a charset takes the server's",
       {"telnet", "--charset", "utf8", "--boards", (root_ / "boards-plain").string()},
       "",
       "xterm",
       false,
       true,
       "J\x81rgen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(root_ / "seen/env");
    const bool telnet = row.args[0] == "telnet";
    const bool typed = row.caller != "Ann Caller";
    std::vector<Conversation::Step> steps;
    if (telnet) {
      steps = {{"Your name: ", utf8_name + "\r\n"}};
    } else {
      steps = {{"", opening(typed ? "" : "Ann Caller", row.tag, row.terminal + "/9600")}};
      if (typed) steps.push_back({"Your name: ", utf8_name + "\r"});
    }
    std::string received;
    int asked = 0;
    const ToolRun r =
        converse(row.args, steps, telnet,
                 row.refuses_type ? std::nullopt : std::optional<std::string>(row.terminal),
                 received, asked);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    ASSERT_TRUE(doorRan()) << r.err << "\n" << received;
    EXPECT_EQ(doorSaw()["ARTDESK_COM1"],
              (telnet ? "stdio,telnet"s : "stdio,rlogin"s) + (row.utf8 ? ",utf8" : ""));
    const DoorInfo info = doorInfo();
    EXPECT_EQ(info.callerName().view(), row.caller);
    EXPECT_EQ(info.terminalMode().view(), row.mode);
    if (telnet) {
      EXPECT_EQ(asked, row.refuses_type ? 0 : 1) << "asked for the terminal type";
    }
    if (typed) {
      // The name echoed as typed where the line is UTF-8; on a CP437 line
      // the bytes from 80h up are no keys.
      const std::string echoed = row.utf8 ? utf8_name : "Jrgen";
      EXPECT_NE(received.find("Your name: " + echoed + "\r\n"), std::string::npos) << received;
    }
    EXPECT_TRUE(received.ends_with("stand-in door")) << received;
  }
}

// A malformed opening: nothing reaches the caller, one line names the peer
// and the reason, and no door runs.
TEST_F(DoorServer, MalformedHandshakesAreClosedWithNothingWritten) {
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::string reason;
    bool shut_write = false;  // the caller stops sending
  };
  const Row rows[] = {
      {"a web browser", {"GET / HTTP/1.0\r\n\r\n"}, "it starts with 0x47, not with a NUL"},
      {"an overlong name",
       {opening(std::string(31, 'x'), "", "ansi")},
       "the client user (the caller's name) is longer than 30 characters"},
      {"no NULs after the first, sent in pieces", byteByByte("\0"s + std::string(140, 'a')),
       "the client user (the caller's name) runs past 128 bytes"},
      {"a control byte",
       {opening("Ann\x1b[2J", "", "ansi")},
       "a control byte 0x1B in the client user (the caller's name)"},
      {"garbage after it",
       {opening("Ann", "", "ansi") + "5\r"},
       "2 bytes after the handshake, before the server's answer"},
      {"the caller closes half way",
       {"\0Ann\0"s},
       "the peer closed the connection after 5 bytes of the handshake",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string received;
    const ToolRun r = serve({"rlogin"}, row.pieces, received, {}, row.shut_write);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(received, "");
    EXPECT_EQ(r.err, "artdesk-sysop rlogin: peer 127.0.0.1: malformed handshake: " + row.reason +
                         "; closed\n");
    EXPECT_FALSE(doorRan());
  }
}

TEST_F(DoorServer, AHandshakeAByteAtATimeIsServed) {
  std::string received;
  const ToolRun r =
      serve({"rlogin"}, byteByByte(opening("Ann Caller", "ink", "ansi/38400")), received);
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(received, "\0stand-in door"s);
  EXPECT_EQ(doorInfo().callerName().view(), "Ann Caller");
}

// A peer that connects and says nothing is closed after the bound (15 s).
TEST_F(DoorServer, ASilentPeerIsClosedAfterTheBound) {
  std::string received;
  const ToolRun r = serve({"rlogin"}, {"\0An"s}, received);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(received, "");
  EXPECT_EQ(r.err,
            "artdesk-sysop rlogin: peer 127.0.0.1: malformed handshake: no whole handshake "
            "within 15 s (3 bytes came); closed\n");
  EXPECT_FALSE(doorRan());
}

// Callers the server cannot serve read one line after the handshake's
// answer, and the connection ends; the line on stderr says why.
TEST_F(DoorServer, CallersRefusedWithALine) {
  writeText(root_ / "boards",
            "ink  \"The Ink Well\"  127.0.0.1\n"
            "far  \"Far Away\"      192.0.2.1 2001:db8::/32\n");
  const std::string boards = (root_ / "boards").string();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string opening;
    std::string line;    // to the caller
    std::string reason;  // on stderr
  };
  const Row rows[] = {
      {"an unknown tag",
       {"rlogin", "--boards", boards},
       opening("Ann", "nope", "ansi"),
       "\0This door server does not know your board.\r\n"s,
       "refused: no board has the tag 'nope'"},
      {"a source its board does not list",
       {"rlogin", "--boards", boards},
       opening("Ann", "far", "ansi"),
       "\0This door server does not take calls from your address.\r\n"s,
       "refused: the board 'far' does not list this source address"},
      {"telnet from a source no board lists",
       {"telnet", "--boards", (root_ / "far").string()},
       "",
       "This door server does not take calls from your address.\r\n",
       "refused: no board lists this source address"},
  };
  writeText(root_ / "far", "far \"Far Away\" 192.0.2.1\nany \"Any\"\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string received;
    const ToolRun r = serve(row.args, {row.opening}, received);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(received, row.line);
    EXPECT_EQ(r.err, "artdesk-sysop " + row.args[0] + ": peer 127.0.0.1: " + row.reason + "\n");
    EXPECT_FALSE(doorRan());
  }
}

// An rlogin client that sends no client user gets the prompt on the line;
// one that goes away there gives no name, and no door runs.
TEST_F(DoorServer, AnRloginCallerWhoGivesNoName) {
  std::string received;
  const ToolRun r = serve({"rlogin"}, {opening("", "root", "xterm/38400")}, received, {}, true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(received, "\0Your name: "s);
  EXPECT_EQ(r.err,
            "artdesk-sysop rlogin: peer 127.0.0.1: no caller's name: the peer closed the "
            "connection before giving a name; closed\n");
  EXPECT_FALSE(doorRan());
}

// The first free node by the lock; none free: the busy line.
TEST_F(DoorServer, TheFirstFreeNodeOrTheBusyLine) {
  fs::create_directories(home() / "nodes");
  const int lock = open((home() / "nodes/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  const auto hold = [lock](int node) {
    flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = node;
    range.l_len = 1;
    return fcntl(lock, F_OFD_SETLK, &range) == 0;
  };
  ASSERT_TRUE(hold(3));  // a door of node 3 runs
  std::string received;
  ToolRun r = serve({"rlogin", "--nodes", "3-4"}, {opening("Ann", "", "ansi")}, received);
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(doorSaw()["args"], "4");
  EXPECT_EQ(doorSaw()["SYSTEM"], "C:\\nodes\\4");

  ASSERT_TRUE(hold(4));
  fs::remove(root_ / "seen/env");
  r = serve({"rlogin", "--nodes", "3-4"}, {opening("Ann", "", "ansi")}, received);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(received, "\0All nodes are busy, please try again later.\r\n"s);
  EXPECT_EQ(r.err, "artdesk-sysop rlogin: peer 127.0.0.1: refused: all nodes 3-4 are busy\n");
  EXPECT_FALSE(doorRan());
  close(lock);
}

// inetd hands a service the connection as stderr too: then nothing of the
// server's or the door's log may go there, the caller would read it.
TEST_F(DoorServer, StderrOnTheConnectionStaysOffIt) {
  std::string received;
  ToolRun r = serve({"rlogin"}, {"GET / HTTP/1.0\r\n"}, received, {}, false, true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(received, "") << "the refusal's line went to the caller";
  EXPECT_FALSE(doorRan());
  r = serve({"rlogin"}, {opening("Ann", "", "ansi")}, received, {}, false, true);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(received, "\0stand-in door"s);
  EXPECT_EQ(doorSaw()["ARTDESK_LOG"], "syslog");
}

// Mistakes in the sysop's options stop the server before it reads a byte
// of the caller's: one line naming what is wrong, exit 2. (A bad boards
// file is a caller's refusal: CallersItCannotServeReadOneLine.)
TEST_F(DoorServer, BadOptions) {
  struct Row {
    std::vector<std::string> args;
    std::string line;
  };
  const Row rows[] = {
      {{"telnet", "--nodes", "0-4"},
       "telnet: --nodes takes FIRST-LAST within 1..255, e.g. 1-16, not '0-4' (see telnet "
       "--help)"},
      {{"rlogin", "--nodes", "5-2"},
       "rlogin: --nodes takes FIRST-LAST within 1..255, e.g. 1-16, not '5-2' (see rlogin "
       "--help)"},
      {{"rlogin", "--minutes", "0"},
       "rlogin: --minutes takes 1..1440, not '0' (see rlogin --help)"},
      {{"telnet", "--charset", "utf-8"},
       "telnet: --charset takes cp437, utf8 or auto, not 'utf-8' (see telnet --help)"},
      {{"rlogin", "--charset"}, "rlogin: --charset needs a value (see rlogin --help)"},
      {{"rlogin", "--jam-only"}, "rlogin: --jam-only needs --jam PATH (or ARTDESK_JAM set)"},
      {{"rlogin", "--home", "/" + std::string(90, 'h'), "--nodes", "1-100"},
       "rlogin: --home: the monitor socket /" + std::string(90, 'h') +
           "/nodes/100/monitor.sock would be longer than a socket's 107 bytes; give a shorter "
           "home or set ARTDESK_CONSOLE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    std::string received;
    const ToolRun r = serve(row.args, {opening("Ann", "ink", "ansi")}, received);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.err.starts_with("artdesk-sysop: " + row.line)) << r.err;
    EXPECT_EQ(received, "");
    EXPECT_FALSE(doorRan());
  }
}

// The server's own failures (its boards file, its home, its node lock):
// the sysop's line says why and what fixes it; a caller whose handshake
// is sound reads one line before the close, a malformed opening still
// gets nothing (and its home is never looked at).
TEST_F(DoorServer, CallersItCannotServeReadOneLine) {
  const RunOptions::User nobody = otherUser();
  const bool root = geteuid() == 0;
  if (!root) GTEST_SKIP() << "needs root: the rows run the server as another user";
  // Another user must reach the test's directory and the stand-in door.
  fs::permissions(root_.path(), fs::perms(0755));
  fs::permissions(root_ / "stand-in-door", fs::perms(0755));
  const std::string who = "nobody (uid " + std::to_string(nobody.uid) + ")";
  writeText(root_ / "boards", "# boards\nink \"The Ink Well\"\nfar: \"Far\"\n");
  const std::string boards = (root_ / "boards").string();
  const fs::path locked = root_ / "locked";
  const std::string h = home().string();
  const auto directory = [](const fs::path& path, std::optional<uid_t> owner = {}) {
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0755));
    if (owner) {
      EXPECT_EQ(chown(path.c_str(), *owner, static_cast<gid_t>(-1)), 0);
    }
  };
  struct Row {
    const char* name;
    std::function<void()> make;  // the home as the sysop left it
    fs::path home;
    std::vector<std::string> options;
    bool as_nobody;
    std::string line;  // the sysop's, after "peer 127.0.0.1: "
    int exit_code;
    bool said_at_once = false;  // before the opening is read
  };
  const Row rows[] = {
      {"a home under a directory it may not write to",
       [&] { directory(locked); },
       locked / "home",
       {},
       true,
       "cannot make the home " + (locked / "home").string() + ": " + who +
           " may not write to its parent " + locked.string() +
           " (it belongs to root, mode 0755); fix it with: mkdir " + (locked / "home").string() +
           " && chown nobody " + (locked / "home").string(),
       1},
      {"a home it may not write to",
       [&] { directory(home()); },
       home(),
       {},
       true,
       "refusing the home " + h + ": " + who +
           " may not write to it (it belongs to root, mode 0755); fix it with: chown nobody " + h,
       1},
      {"a file for a home",
       [&] { writeText(root_ / "afile", "notes\n"); },
       root_ / "afile",
       {},
       false,
       "cannot use the home " + (root_ / "afile").string() +
           ": it is a file, not a directory; give --home a directory, or move the file away",
       2},
      {"a home whose parent is missing",
       [] {},
       root_ / "no/such/home",
       {},
       false,
       "cannot make the home " + (root_ / "no/such/home").string() + ": its parent " +
           (root_ / "no/such").string() +
           " does not exist (only the home itself is made); fix it with: mkdir -p " +
           (root_ / "no/such").string() + ", or give another home",
       2},
      {"the home of the service's user, the server run as root",
       [&] { directory(home(), nobody.uid); },
       home(),
       {},
       false,
       "refusing the home " + h + ": it belongs to " + who +
           ", not to root; run the command as nobody (runuser -u nobody -- " ARTDESK_SYSOP_EXE
           " rlogin --home " +
           h + "), or fix it with: chown root " + h,
       1},
      {"a node lock another user made",
       [&] {
         directory(home() / "nodes", nobody.uid);
         EXPECT_EQ(chown(h.c_str(), nobody.uid, static_cast<gid_t>(-1)), 0);
         writeText(home() / "nodes/.lock", "");
         fs::permissions(home() / "nodes/.lock", fs::perms(0644));
       },
       home(),
       {},
       true,
       "cannot open the node lock " + h + "/nodes/.lock: " + who +
           " may not write to it (it belongs to root, mode 0644); fix it with: chown nobody " + h +
           "/nodes/.lock",
       1},
      {"a bad line in the boards file",
       [] {},
       home(),
       {"--boards", boards},
       false,
       "--boards " + boards +
           " line 3: the tag 'far:' may hold only letters, digits, '.', '_' and '-'",
       2,
       true},
      {"no boards file",
       [] {},
       home(),
       {"--boards", (root_ / "missing").string()},
       false,
       "--boards: cannot read " + (root_ / "missing").string() + ": No such file or directory",
       2,
       true},
  };
  const std::string peer = "artdesk-sysop rlogin: peer 127.0.0.1: ";
  const std::string malformed =
      peer + "malformed handshake: it starts with 0x47, not with a NUL; closed\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const fs::path& made : {home(), locked, root_ / "afile", root_ / "no"}) {
      fs::remove_all(made);
    }
    row.make();
    served_home_ = row.home;
    std::vector<std::string> args = {"rlogin"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const std::optional<RunOptions::User> as =
        row.as_nobody ? std::optional<RunOptions::User>(nobody) : std::nullopt;

    std::string received;
    ToolRun r = serve(args, {opening("Ann", "ink", "ansi")}, received, {}, false, false, as);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    EXPECT_EQ(received, "\0This door is not available right now; please tell the sysop.\r\n"s);
    EXPECT_EQ(r.err, peer + row.line + "\n");
    EXPECT_FALSE(doorRan());
    EXPECT_FALSE(fs::exists(root_ / "no")) << "the home's parents are never made";

    r = serve(args, {"GET / HTTP/1.0\r\n\r\n"}, received, {}, false, false, as);
    EXPECT_EQ(r.exit_code, row.said_at_once ? row.exit_code : 0) << r.err;
    EXPECT_EQ(received, "") << "a malformed opening gets nothing";
    EXPECT_EQ(r.err, (row.said_at_once ? peer + row.line + "\n" : std::string()) + malformed);
    EXPECT_FALSE(doorRan());
  }
}

// Over telnet the same line: at once when the boards file keeps the server
// from judging the caller's source, else after the caller's name.
TEST_F(DoorServer, TelnetCallersItCannotServeReadTheSameLine) {
  writeText(root_ / "boards", "far: \"Far\"\n");
  writeText(root_ / "afile", "notes\n");
  const std::string unavailable =
      "This door is not available right now; please tell the sysop.\r\n";
  const std::string asked_name =
      "\xFF\xFD\x27\xFF\xFD\x18\xFF\xFB\x01\xFF\xFB\x03"s + "Your name: Ann\r\n";
  struct Row {
    const char* name;
    fs::path home;
    std::vector<std::string> options;
    std::string received;
    std::string line;
    int exit_code;
  };
  const Row rows[] = {
      {"a bad boards file",
       home(),
       {"--boards", (root_ / "boards").string()},
       unavailable,
       "--boards " + (root_ / "boards").string() +
           " line 1: the tag 'far:' may hold only letters, digits, '.', '_' and '-'",
       2},
      {"a file for a home",
       root_ / "afile",
       {},
       asked_name + unavailable,
       "cannot use the home " + (root_ / "afile").string() +
           ": it is a file, not a directory; give --home a directory, or move the file away",
       2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    served_home_ = row.home;
    std::vector<std::string> args = {"telnet"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    std::string received;
    // WONT NEW-ENVIRON, WONT TERMINAL-TYPE: the prompt at once.
    const ToolRun r = serve(args, {"\xFF\xFC\x27\xFF\xFC\x18"s + "Ann\r\0"s}, received);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    EXPECT_EQ(received, row.received);
    EXPECT_EQ(r.err, "artdesk-sysop telnet: peer 127.0.0.1: " + row.line + "\n");
    EXPECT_FALSE(doorRan());
  }
}

}  // namespace
