// A board's link to the door server as it happens in the field: Debian's
// rlogin client (rsh-client) in a tmux pane, the caller's name as its
// local user (-i) and the board's tag as the remote user (-l), calling
// `artdesk-sysop rlogin` under systemd-socket-activate --accept with the
// real door behind it. The test types into the pane and reads the screen
// tmux keeps, as a caller would see it.
//
// The client binds a privileged source port, as rlogin does, so these
// tests run as root (CI does) and are skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "socket_activator.h"
#include "support/event_wait.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using Clock = std::chrono::steady_clock;

constexpr const char* kRlogin = "/usr/bin/rlogin";
constexpr const char* kTmux = "/usr/bin/tmux";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A tmux server of the test's own (its socket in the test's directory)
// with one 80x25 pane running `command`. The pane stays when its command
// ends, so what the client printed last can still be read.
class Pane {
 public:
  Pane(const fs::path& dir, const std::vector<std::string>& command) : dir_(dir) {
    writeText(dir_ / "tmux.conf", "set -g remain-on-exit on\nset -g history-limit 10000\n");
    std::vector<std::string> args = {
        "-f", (dir_ / "tmux.conf").string(), "new-session", "-d", "-s", "call", "-x", "80", "-y",
        "25"};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun started = tmux(args);
    if (started.exit_code != 0) ADD_FAILURE() << "tmux did not start: " << started.err;
  }
  ~Pane() { tmux({"kill-server"}); }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // Everything the pane showed, its history included.
  std::string text() const {
    return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "call"}).out;
  }
  bool dead() const {
    return tmux({"display-message", "-p", "-t", "call", "#{pane_dead}"}).out == "1\n";
  }
  // Keys as typed, then Enter.
  void typeLine(const std::string& keys) const {
    if (!keys.empty()) tmux({"send-keys", "-t", "call", "-l", keys});
    tmux({"send-keys", "-t", "call", "Enter"});
  }
  // Waits until the pane has shown `part` `times` times in all.
  testing::AssertionResult waitFor(const std::string& part, std::size_t times = 1) const {
    return waitUntil([&](const std::string& shown) { return occurrences(shown, part) >= times; },
                     "never shown: " + part);
  }
  testing::AssertionResult waitForEnd() const {
    return waitUntil([&](const std::string&) { return dead(); }, "the client never ended");
  }

 private:
  ToolRun tmux(std::vector<std::string> args) const {
    RunOptions run;
    run.program = kTmux;
    // The server's socket under the test's directory: no other tmux
    // server is ever addressed.
    run.env = {"TMUX_TMPDIR=" + dir_.string()};
    args.insert(args.begin(), {"-L", "artdesk-rlogin-test"});
    return runTool(args, run);
  }
  template <typename Done>
  testing::AssertionResult waitUntil(Done done, const std::string& failure) const {
    const auto deadline = Clock::now() + test_support::kEventWait;
    for (;;) {
      const std::string shown = text();
      if (done(shown)) return testing::AssertionSuccess();
      if (Clock::now() > deadline) {
        return testing::AssertionFailure() << failure << "\nthe pane:\n" << shown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  fs::path dir_;
};

class RloginClient : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {kRlogin, kTmux, kActivator}) {
      if (access(needed, X_OK) != 0) {
        GTEST_SKIP() << "needs " << needed << " (packages rsh-client, tmux, systemd)";
      }
    }
    if (geteuid() != 0) {
      GTEST_SKIP() << "the rlogin client binds a privileged source port: run as root";
    }
    writeText(root_ / "boards", "inkwell  \"The Ink Well\"  127.0.0.1\n");
    std::vector<std::string> env = {"ARTDESK_EXE=" + std::string(ARTDESK_EXE),
                                    "PATH=/usr/bin:/bin"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    }
    activator_ = std::make_unique<Activator>(
        std::vector<std::string>{ARTDESK_SYSOP_EXE, "rlogin", "--home", home().string(), "--nodes",
                                 "1-2", "--boards", (root_ / "boards").string()},
        env);
  }
  fs::path home() const { return root_ / "home"; }
  // The client as a board runs it: eight bits, no escape character, the
  // caller's name and the board's tag; the terminal type from TERM.
  std::unique_ptr<Pane> call(const std::string& name, const std::string& tag) {
    return std::make_unique<Pane>(
        root_.path(),
        std::vector<std::string>{"env", "TERM=xterm-utf8", kRlogin, "-8", "-E", "-i", name, "-l",
                                 tag, "-p", std::to_string(activator_->port()), "127.0.0.1"});
  }

  TempDir root_;
  std::unique_ptr<Activator> activator_;
};

// A caller linked by a known board reaches the menu, saves a request and
// quits; the request is in the home's log under the name the client gave.
TEST_F(RloginClient, ACallerSavesARequestAndQuits) {
  // The tag matches in any letter case.
  const auto pane = call("Ann Caller", "InkWell");
  ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
  // The terminal type names UTF-8, so the menu's CP437 shades reach the
  // pane as UTF-8.
  EXPECT_TRUE(pane->waitFor("\u2591\u2592\u2593"));
  EXPECT_TRUE(activator_->waitForErr(
      "artdesk: node 1: call from \"Ann Caller\" (board \"The Ink Well\", peer 127.0.0.1)\n"));

  pane->typeLine("1");
  ASSERT_TRUE(pane->waitFor("01. All Artists"));
  pane->typeLine("1");
  ASSERT_TRUE(pane->waitFor("Which ascii do you need (1 line)? ... : "));
  pane->typeLine("A cat on a mat");
  ASSERT_TRUE(pane->waitFor("(Enter) on an empty line ends."));
  pane->typeLine("");
  ASSERT_TRUE(pane->waitFor("Do you want to save the request (y/N)? "));
  pane->typeLine("y");
  ASSERT_TRUE(pane->waitFor(kMenuPrompt, 2));
  pane->typeLine("5");
  ASSERT_TRUE(pane->waitForEnd());
  EXPECT_TRUE(pane->waitFor("rlogin: connection closed."));
  EXPECT_TRUE(activator_->waitForErr("artdesk: node 1: call ended: quit\n"));

  const ToolRun requests = runTool({"requests", home().string()});
  ASSERT_EQ(requests.exit_code, 0) << requests.err;
  const std::vector<std::string> rows = linesOf(requests.out);
  ASSERT_EQ(rows.size(), 2u) << requests.out;
  EXPECT_EQ(cells(rows[1]),
            (std::vector<std::string>{"1", "Ann Caller", "ALL Artists", "A cat on a mat"}));
}

// A tag the boards file does not have: the caller reads one line and the
// client ends; the server names the refusal and the caller's address.
TEST_F(RloginClient, AnUnknownBoardIsTurnedAway) {
  const auto pane = call("Ann Caller", "harbour");
  ASSERT_TRUE(pane->waitForEnd()) << activator_->err();
  const std::string shown = pane->text();
  EXPECT_NE(shown.find("This door server does not know your board.\n"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kMenuPrompt), std::string::npos) << shown;
  EXPECT_TRUE(activator_->waitForErr(
      "artdesk-sysop rlogin: peer 127.0.0.1: refused: no board has the tag 'harbour'\n"));
}

}  // namespace
