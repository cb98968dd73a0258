// A tmux server of a test's own with one 80x25 pane running a caller's
// client (rlogin, telnet, plink), so a test types into the pane and reads
// the screen tmux keeps, as a caller would see it. Its socket lives in the
// test's directory (TMUX_TMPDIR), so no other tmux server is ever
// addressed, and the pane stays when its command ends, so what the client
// printed last can still be read.
//
//   Pane pane(dir, {"telnet", "-l", "Ann", "127.0.0.1", "2323"});
//   ASSERT_TRUE(pane.waitFor("Enter Your Choice: (1-5) >:"));
//   pane.typeLine("5");
//   ASSERT_TRUE(pane.waitForEnd());
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/event_wait.h"
#include "tool_run.h"

namespace tools_test {

inline constexpr const char* kTmux = "/usr/bin/tmux";

inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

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
  // Keys by tmux's names ("C-v", "Enter").
  void press(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "call"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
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
    args.insert(args.begin(), {"-L", "artdesk-test"});
    return runTool(args, run);
  }
  template <typename Done>
  testing::AssertionResult waitUntil(Done done, const std::string& failure) const {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    for (;;) {
      const std::string shown = text();
      if (done(shown)) return testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) {
        return testing::AssertionFailure() << failure << "\nthe pane:\n" << shown;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  fs::path dir_;
};

}  // namespace tools_test
