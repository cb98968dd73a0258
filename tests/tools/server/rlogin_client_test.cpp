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
#include "tmux_pane.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using Clock = std::chrono::steady_clock;

constexpr const char* kRlogin = "/usr/bin/rlogin";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";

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
    writeText(root_ / "boards",
              "inkwell  \"The Ink Well\"        127.0.0.1\n"
              "lights   \"Harbour Lights\"  utf8  127.0.0.1\n");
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
  std::unique_ptr<Pane> call(const std::string& name, const std::string& tag,
                             const std::string& term = "xterm-utf8") {
    return std::make_unique<Pane>(
        root_.path(),
        std::vector<std::string>{"env", "TERM=" + term, kRlogin, "-8", "-E", "-i", name, "-l", tag,
                                 "-p", std::to_string(activator_->port()), "127.0.0.1"});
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

// Run from tmux, the client's terminal type is tmux's, which names no
// UTF-8: a board without a charset gets CP437 (auto), one whose column says
// utf8 gets UTF-8.
TEST_F(RloginClient, ABoardsCharsetColumnForTerminalsOfNoUtf8Type) {
  const std::string shades = "\u2591\u2592\u2593";
  {
    const auto pane = call("Ann Caller", "inkwell", "tmux-256color");
    ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
    EXPECT_EQ(pane->text().find(shades), std::string::npos) << pane->text();
    pane->typeLine("5");
    ASSERT_TRUE(pane->waitForEnd());
  }
  const auto pane = call("Ann Caller", "lights", "tmux-256color");
  ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
  EXPECT_TRUE(pane->waitFor(shades));
  pane->typeLine("5");
  ASSERT_TRUE(pane->waitForEnd());
  EXPECT_TRUE(activator_->waitForErr(
      "artdesk: node 1: call from \"Ann Caller\" (board \"Harbour Lights\", peer 127.0.0.1)\n"));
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
