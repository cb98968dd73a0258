// The clients sysops and callers use, against the door servers under
// systemd-socket-activate --accept with the real door behind them: PuTTY's
// plink in rlogin and telnet mode, and Debian's telnet, each in a tmux
// pane the test types into (as Debian's rlogin is in rlogin_client_test).
//
// plink -rlogin sends no client user unless a saved session sets PuTTY's
// local user name, so its caller types the name at the server's prompt.
// It also leaves the terminal as it found it: the line is edited and
// echoed locally and goes out with LF on Enter. plink -telnet passes the
// name given with -l as NEW-ENVIRON's USER.
//
// plink's rlogin binds a privileged source port, so that test runs as root
// (CI does) and is skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "socket_activator.h"
#include "tmux_pane.h"
#include "tool_run.h"

namespace {

using namespace tools_test;

constexpr const char* kPlink = "/usr/bin/plink";
constexpr const char* kTelnet = "/usr/bin/telnet";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::string kShades = "\u2591\u2592\u2593";  // the menu's CP437 B0h B1h B2h, in UTF-8

class CallerClients : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {kPlink, kTelnet, kTmux, kActivator}) {
      if (access(needed, X_OK) != 0) {
        GTEST_SKIP() << "needs " << needed << " (packages putty-tools, telnet, tmux, systemd)";
      }
    }
  }
  // The server for `protocol`, with its options.
  void serve(const std::string& protocol, const std::vector<std::string>& options) {
    std::vector<std::string> command = {ARTDESK_SYSOP_EXE,         protocol,  "--home",
                                        (root_ / "home").string(), "--nodes", "1-2"};
    command.insert(command.end(), options.begin(), options.end());
    activator_ = std::make_unique<Activator>(command, baseEnvironment());
  }
  std::string port() const { return std::to_string(activator_->port()); }
  // A client in a pane, with a home of its own (plink keeps its random
  // seed there) and the terminal type given.
  std::unique_ptr<Pane> run(const std::string& term, const std::vector<std::string>& client) {
    std::vector<std::string> command = {"env", "HOME=" + root_.path().string(), "TERM=" + term};
    command.insert(command.end(), client.begin(), client.end());
    return std::make_unique<Pane>(root_.path(), command);
  }

  TempDir root_;
  std::unique_ptr<Activator> activator_;
};

// For a server whose callers use UTF-8 terminals the sysop gives
// --charset utf8: plink reports the type "xterm", which names no UTF-8.
TEST_F(CallerClients, PlinkRloginTypesItsNameAtThePromptAndQuits) {
  if (geteuid() != 0) GTEST_SKIP() << "plink's rlogin binds a privileged source port: run as root";
  serve("rlogin", {"--charset", "utf8"});
  const auto pane = run("xterm-256color", {kPlink, "-rlogin", "-P", port(), "127.0.0.1"});
  ASSERT_TRUE(pane->waitFor("Your name: ")) << activator_->err();
  pane->typeLine("Pat Plink");
  ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
  EXPECT_TRUE(pane->waitFor(kShades));
  EXPECT_TRUE(
      activator_->waitForErr("artdesk: node 1: call from \"Pat Plink\" (peer 127.0.0.1)\n"));
  // The line goes out as "5" and a lone LF, which the door's rlogin line
  // takes as Enter.
  pane->press({"5", "Enter"});
  EXPECT_TRUE(activator_->waitForErr("artdesk: node 1: call ended: quit\n"));
  EXPECT_TRUE(pane->waitForEnd());
}

TEST_F(CallerClients, PlinkTelnetPassesItsUserAndQuits) {
  serve("telnet", {});
  const auto pane =
      run("xterm-256color", {kPlink, "-telnet", "-l", "Pat Plink", "-P", port(), "127.0.0.1"});
  ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
  EXPECT_EQ(pane->text().find("Your name:"), std::string::npos) << pane->text();
  EXPECT_TRUE(
      activator_->waitForErr("artdesk: node 1: call from \"Pat Plink\" (peer 127.0.0.1)\n"));
  pane->typeLine("5");
  EXPECT_TRUE(activator_->waitForErr("artdesk: node 1: call ended: quit\n"));
  EXPECT_TRUE(pane->waitForEnd());
}

// Debian's telnet reports TERM as its terminal type: with auto, a type
// naming UTF-8 gets the art in UTF-8, and a name typed at the prompt is
// read as UTF-8.
TEST_F(CallerClients, TelnetWithAUtf8TerminalTypeUnderAuto) {
  serve("telnet", {});
  {
    const auto pane = run("xterm-utf8", {kTelnet, "-l", "Uma Utf", "127.0.0.1", port()});
    ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
    EXPECT_TRUE(pane->waitFor(kShades));
    pane->typeLine("5");
    EXPECT_TRUE(activator_->waitForErr("artdesk: node 1: call ended: quit\n"));
    EXPECT_TRUE(pane->waitForEnd());
  }
  const auto pane = run("xterm-utf8", {kTelnet, "127.0.0.1", port()});
  ASSERT_TRUE(pane->waitFor("Your name: ")) << activator_->err();
  pane->typeLine("J\u00fcrgen \u2591");
  ASSERT_TRUE(pane->waitFor(kMenuPrompt)) << activator_->err();
  EXPECT_TRUE(pane->waitFor("Your name: J\u00fcrgen \u2591"));
  // (on whichever node the first call's door has freed by then)
  EXPECT_TRUE(activator_->waitForErr(": call from \"J\u00fcrgen \u2591\" (peer 127.0.0.1)\n"));
  pane->typeLine("5");
  EXPECT_TRUE(pane->waitForEnd());
}

}  // namespace
