// The door server under socket activation as systemd runs it with
// Accept=yes: Debian's systemd-socket-activate --accept --inetd spawns
// `artdesk-sysop rlogin` (or telnet) for each connection, on a listening
// socket the test binds to port 0 on the loopback and hands over as
// LISTEN_FDS, and the real door runs the calls. The callers speak rlogin
// (or telnet) from the test.
//
// What is shown: on a range of two nodes two of three callers get the menu
// and the third the busy line; a caller who hangs up frees its node for
// the next; a door killed with SIGKILL frees its node as well (the lock is
// the door process's own); 32 callers at once are all served, quit and
// are logged; a telnet caller's name comes through NEW-ENVIRON or the
// prompt, and the door's own telnet filter takes the line over from there,
// in UTF-8 when the terminal type names it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "node_lock_wait.h"
#include "records/node_files.h"
#include "socket_activator.h"
#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::string kBusy = "\0All nodes are busy, please try again later.\r\n"s;

std::string opening(const std::string& name) {
  return "\0"s + name + '\0' + "" + '\0' + "ansi/38400" + '\0';
}

int msLeft(Clock::time_point deadline) {
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

// One caller on a TCP connection to the server.
class Caller {
 public:
  explicit Caller(int port) {
    fd_ = test_support::connectToLoopback(static_cast<std::uint16_t>(port));
    if (fd_ < 0) ADD_FAILURE() << "cannot connect to port " << port;
  }
  ~Caller() { hangUp(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Reads until `done` holds for what came (or the connection ends, or
  // the bound passes); answers whether it holds.
  template <typename Done>
  bool readUntil(Done done) {
    const auto deadline = Clock::now() + test_support::kEventWait;
    while (!done(*this)) {
      pollfd p{fd_, POLLIN, 0};
      if (ended_ || poll(&p, 1, msLeft(deadline)) <= 0) return done(*this);
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        ended_ = true;
      } else {
        received_.append(buffer, static_cast<std::size_t>(n));
      }
    }
    return true;
  }
  bool sawMenu() const { return plain().find(kMenuPrompt) != std::string::npos; }
  bool ended() const { return ended_; }
  bool waitForMenu() {
    return readUntil([](const Caller& c) { return c.sawMenu(); });
  }
  bool waitForEnd() {
    return readUntil([](const Caller& c) { return c.ended(); });
  }
  const std::string& received() const { return received_; }
  // What came, with ANSI sequences and telnet commands taken out.
  std::string plain() const {
    std::string text;
    const std::string& all = received_;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto b = static_cast<unsigned char>(all[i]);
      if (b == 0x1B && i + 1 < all.size() && all[i + 1] == '[') {
        i += 2;
        while (i < all.size() && ((all[i] >= '0' && all[i] <= '9') || all[i] == ';')) ++i;
        continue;
      }
      if (b == 0xFF && i + 1 < all.size()) {
        const auto verb = static_cast<unsigned char>(all[i + 1]);
        if (verb == 0xFA) {
          const std::size_t end = all.find("\xFF\xF0", i);
          i = end == std::string::npos ? all.size() : end + 1;
        } else {
          i += verb >= 0xFB ? 2 : 1;
        }
        continue;
      }
      text += all[i];
    }
    return text;
  }

 private:
  int fd_ = -1;
  std::string received_;
  bool ended_ = false;
};

class DoorServerActivation : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kActivator, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate";
  }
  fs::path home() const { return root_ / "home"; }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"ARTDESK_EXE=" + std::string(ARTDESK_EXE), "PATH=/usr/bin:/bin"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) e.push_back(std::string(pass) + "=" + v);
    }
    return e;
  }
  std::vector<std::string> server(const std::string& protocol, const std::string& nodes) const {
    return {ARTDESK_SYSOP_EXE, protocol, "--home", home().string(), "--nodes", nodes};
  }
  // The caller's name the server wrote into node N's QVDOOR.
  std::string callerOn(int node) const {
    const std::string n = std::to_string(node);
    const Bytes bytes = readBytes(home() / "nodes" / n / ("QVDOOR." + n));
    records::DoorInfo info;
    std::copy_n(bytes.begin(), std::min(bytes.size(), info.bytes.size()), info.bytes.begin());
    return info.callerName().str();
  }
  // Waits until no process holds node N's lock.
  testing::AssertionResult waitForFreeNode(int node) const {
    return tools_test::waitForFreeNode(home(), node);
  }

  TempDir root_;
};

TEST_F(DoorServerActivation, ThreeCallersOnTwoNodesThenAHangUpFreesOne) {
  Activator activator(server("rlogin", "1-2"), env());
  const std::string names[] = {"Caller One", "Caller Two", "Caller Three"};
  std::vector<std::unique_ptr<Caller>> callers;
  for (const std::string& name : names) {
    callers.push_back(std::make_unique<Caller>(activator.port()));
    callers.back()->send(opening(name));
  }
  // Each one ends up at the menu or with the busy line and the end.
  std::vector<int> served, busy;
  for (int i = 0; i < 3; ++i) {
    Caller& c = *callers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(c.readUntil([](const Caller& x) { return x.sawMenu() || x.ended(); }))
        << names[i] << " saw:\n"
        << c.plain() << "\n"
        << activator.err();
    (c.sawMenu() ? served : busy).push_back(i);
  }
  ASSERT_EQ(served.size(), 2u) << activator.err();
  ASSERT_EQ(busy.size(), 1u);
  EXPECT_EQ(callers[static_cast<std::size_t>(busy[0])]->received(), kBusy);
  EXPECT_TRUE(activator.waitForErr(
      "artdesk-sysop rlogin: peer 127.0.0.1: refused: all nodes 1-2 are busy\n"));
  // Each served caller holds a node of its own.
  const std::set<std::string> on_nodes = {callerOn(1), callerOn(2)};
  EXPECT_EQ(on_nodes, (std::set<std::string>{names[served[0]], names[served[1]]}));

  // The first served caller hangs up; its door ends and the node is free.
  const int left = callerOn(1) == names[served[0]] ? 1 : 2;
  callers[static_cast<std::size_t>(served[0])]->hangUp();
  ASSERT_TRUE(waitForFreeNode(left)) << activator.err();
  Caller next(activator.port());
  next.send(opening("Caller Four"));
  ASSERT_TRUE(next.waitForMenu()) << next.plain() << "\n" << activator.err();
  EXPECT_EQ(callerOn(left), "Caller Four");
  // The other served caller quits from the menu as usual.
  Caller& other = *callers[static_cast<std::size_t>(served[1])];
  other.send("5\r");
  EXPECT_TRUE(other.waitForEnd());
  // The doors' call log came to the server's stderr (the journal under
  // systemd): the one who hung up, and the one who quit.
  const std::string left_node = "artdesk: node " + std::to_string(left) + ": ";
  const std::string other_node = "artdesk: node " + std::to_string(3 - left) + ": ";
  EXPECT_TRUE(activator.waitForErr(left_node + "call from \"" + names[served[0]] +
                                   "\" (peer 127.0.0.1)\n"));
  EXPECT_TRUE(activator.waitForErr(left_node + "call ended: carrier\n"));
  EXPECT_TRUE(activator.waitForErr(other_node + "call ended: quit\n"));
}

// A load of 32 callers at once on 32 nodes: every one reaches the menu,
// quits, and is in the call log, and no node stays locked. (How fast is
// the door server benchmark's business.)
TEST_F(DoorServerActivation, ThirtyTwoCallersAtOnceAreAllServedAndLogged) {
  constexpr int kCallers = 32;
  Activator activator(server("rlogin", "1-" + std::to_string(kCallers)), env());
  std::vector<std::unique_ptr<Caller>> callers;
  auto name = [](int i) { return "Load Caller " + std::to_string(i + 1); };
  for (int i = 0; i < kCallers; ++i) {
    callers.push_back(std::make_unique<Caller>(activator.port()));
    callers.back()->send(opening(name(i)));
  }
  for (int i = 0; i < kCallers; ++i) {
    Caller& c = *callers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(c.waitForMenu()) << name(i) << " saw:\n" << c.plain() << "\n" << activator.err();
  }
  std::set<std::string> on_nodes;
  for (int node = 1; node <= kCallers; ++node) on_nodes.insert(callerOn(node));
  EXPECT_EQ(on_nodes.size(), static_cast<std::size_t>(kCallers)) << "a node of its own each";
  for (auto& c : callers) c->send("5\r");
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_TRUE(callers[static_cast<std::size_t>(i)]->waitForEnd()) << name(i) << " never ended";
  }
  for (int node = 1; node <= kCallers; ++node) EXPECT_TRUE(waitForFreeNode(node));
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_TRUE(activator.waitForErr("call from \"" + name(i) + "\" (peer 127.0.0.1)\n"));
  }
  for (int node = 1; node <= kCallers; ++node) {
    EXPECT_TRUE(
        activator.waitForErr("artdesk: node " + std::to_string(node) + ": call ended: quit\n"));
  }
}

TEST_F(DoorServerActivation, ADoorKilledWithSigkillFreesItsNode) {
  Activator activator(server("rlogin", "1-1"), env());
  Caller first(activator.port());
  first.send(opening("Caller One"));
  ASSERT_TRUE(first.waitForMenu()) << first.plain() << "\n" << activator.err();
  Caller turned_away(activator.port());
  turned_away.send(opening("Caller Two"));
  ASSERT_TRUE(turned_away.waitForEnd());
  EXPECT_EQ(turned_away.received(), kBusy);

  const auto door = activator.doorOf(1);
  ASSERT_TRUE(door) << "no door of node 1 among the activator's children";
  ASSERT_EQ(kill(*door, SIGKILL), 0);
  EXPECT_TRUE(first.waitForEnd());
  ASSERT_TRUE(waitForFreeNode(1)) << activator.err();
  Caller third(activator.port());
  third.send(opening("Caller Three"));
  ASSERT_TRUE(third.waitForMenu()) << third.plain() << "\n" << activator.err();
  EXPECT_EQ(callerOn(1), "Caller Three");
}

// Telnet callers: one whose board passes the name through NEW-ENVIRON and
// a terminal type naming UTF-8, one who types it at the prompt and gives
// no type; both reach the menu through the door's own telnet filter, the
// first in UTF-8, the second in CP437, and one quits there.
TEST_F(DoorServerActivation, TelnetCallersByNewEnvironAndByThePrompt) {
  Activator activator(server("telnet", "1-2"), env());
  const std::string will_environ = "\xFF\xFB\x27"s;
  const std::string wont_environ = "\xFF\xFC\x27"s;
  const std::string will_type = "\xFF\xFB\x18"s;
  const std::string wont_type = "\xFF\xFC\x18"s;
  const std::string shades_utf8 = "\u2591\u2592\u2593";
  const std::string shades_cp437 = "\xB0\xB1\xB2";
  Caller passed(activator.port());
  // The answers come before the server's SENDs, which it puts as the WILLs
  // come: it reads a byte at a time, so each IS finds its question asked.
  passed.send(will_environ + will_type + "\xFF\xFA\x27\x00\x00USER\x01Tel Caller\xFF\xF0"s +
              "\xFF\xFA\x18\x00xterm-utf8\xFF\xF0"s);
  ASSERT_TRUE(passed.waitForMenu()) << passed.plain() << "\n" << activator.err();
  EXPECT_EQ(passed.plain().find("Your name:"), std::string::npos);
  EXPECT_NE(passed.plain().find(shades_utf8), std::string::npos) << passed.plain();
  EXPECT_EQ(callerOn(1), "Tel Caller");

  Caller typed(activator.port());
  typed.send(wont_environ + wont_type);
  ASSERT_TRUE(typed.readUntil(
      [](const Caller& c) { return c.plain().find("Your name: ") != std::string::npos; }));
  typed.send("Pat Typist\r\0"s);
  ASSERT_TRUE(typed.waitForMenu()) << typed.plain() << "\n" << activator.err();
  EXPECT_NE(typed.plain().find(shades_cp437), std::string::npos) << typed.plain();
  EXPECT_EQ(callerOn(2), "Pat Typist");
  // The NUL behind the CR did not reach the door as a key: the menu waits
  // for a choice, and a quit ends the call.
  typed.send("5\r\0"s);
  EXPECT_TRUE(typed.waitForEnd());
}

}  // namespace
