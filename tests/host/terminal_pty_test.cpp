// The sysop's terminal on a real pseudo-terminal: raw while the door runs,
// back in cooked mode afterwards, on the normal way out and on a crash.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/signals.h"
#include "host/terminal.h"
#include "support/event_wait.h"

namespace host {
namespace {

enum class Ending { kRestore, kCrash, kFlood };
// Keys the flood probe is sent, more than many times the terminal's read block.
constexpr std::size_t kFloodKeys = 20000;
constexpr char kReady[] = "<probe-ready>";

bool cooked(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

// The child: checks the pty is cooked (here, not in the parent, which
// could look only after the child had made it raw), opens the terminal on
// its stdio, draws one screen, then reads two keys and restores, or
// crashes. Exit codes above 0 name what failed.
[[noreturn]] void runProbe(Ending ending) {
  rlimit no_core{0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  setenv("TERM", "xterm", 1);
  installSignalHandlers();
  termios modes{};
  if (tcgetattr(0, &modes) != 0 || !cooked(modes)) _exit(16);
  if (!openTerminal("stdio", false)) _exit(10);
  tcgetattr(0, &modes);
  if ((modes.c_lflag & (ICANON | ECHO)) != 0) _exit(11);

  std::vector<std::uint16_t> cells(25 * 80, 0x0720);
  const std::string text = "PROBE SCREEN";
  for (std::size_t i = 0; i < text.size(); ++i) {
    cells[i] = static_cast<std::uint16_t>(0x1E00 | static_cast<std::uint8_t>(text[i]));
  }
  renderScreen(ScreenImage{cells, 25, 1, 2, true});
  if (write(1, kReady, sizeof kReady - 1) < 0) _exit(13);
  if (ending == Ending::kCrash) raise(SIGABRT);
  if (ending == Ending::kFlood) {
    // Takes every key of the flood, checking that the terminal never holds
    // more decoded keys than one small read gives.
    std::size_t taken = 0;
    auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
    while (taken < kFloodKeys && std::chrono::steady_clock::now() < give_up) {
      auto key = pollTerminalKey();
      if (terminalKeysWaiting() > 32) _exit(14);
      if (!key) continue;
      if (key->ascii != 'x') _exit(12);
      ++taken;
    }
    restoreTerminal();
    _exit(taken == kFloodKeys ? 0 : 15);
  }

  std::vector<PcKey> keys;
  auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (keys.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    if (auto key = pollTerminalKey()) {
      keys.push_back(*key);
    } else {
      usleep(1000);
    }
  }
  restoreTerminal();
  bool want = keys == std::vector<PcKey>{{0, 72}, {27, 0}};  // Up, then a lone Esc
  _exit(want ? 0 : 12);
}

struct ProbeRun {
  int status = 0;
  std::string output;
  termios after{};
};

ProbeRun runOnPty(Ending ending) {
  ProbeRun run;
  int master = -1;
  winsize size{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) runProbe(ending);
  bool sent = false;
  // Longer than the probe's own bounds: the probe ends first and says why.
  auto give_up = std::chrono::steady_clock::now() + 2 * test_support::kEventWait;
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the child closed its side
    run.output.append(buffer, static_cast<std::size_t>(n));
    if (!sent && ending == Ending::kRestore && run.output.find(kReady) != std::string::npos) {
      sent = write(master, "\x1b[A\x1b", 4) == 4;
    }
    if (!sent && ending == Ending::kFlood && run.output.find(kReady) != std::string::npos) {
      // The whole flood at once; the writes block while the child's input is full.
      const std::string flood(kFloodKeys, 'x');
      std::size_t done = 0;
      while (done < flood.size()) {
        const ssize_t put = write(master, flood.data() + done, flood.size() - done);
        if (put <= 0) break;
        done += static_cast<std::size_t>(put);
      }
      sent = true;
    }
  }
  if (waitpid(pid, &run.status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  tcgetattr(master, &run.after);
  close(master);
  return run;
}

TEST(TerminalPty, RestoresCookedModeAndLeavesTheLastScreen) {
  ProbeRun run = runOnPty(Ending::kRestore);
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0)
      << "16 not cooked before, 10 no terminal, 11 not raw, 12 wrong keys";
  EXPECT_TRUE(cooked(run.after));
  // After the full-screen mode is left, the screen is printed on the normal one.
  std::size_t left = run.output.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(run.output.find("PROBE SCREEN", left), std::string::npos);
}

TEST(TerminalPty, CrashSignalRestoresCookedMode) {
  ProbeRun run = runOnPty(Ending::kCrash);
  ASSERT_TRUE(WIFSIGNALED(run.status))
      << "status " << run.status << " (exit 16: not cooked before)";
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  EXPECT_TRUE(cooked(run.after));
  EXPECT_NE(run.output.find("\x1b[?1049l"), std::string::npos) << "full-screen mode left";
}

// Typing or pasting faster than the door reads leaves the rest in the
// kernel: the terminal takes a small block at a time, and every key still
// comes out, in order.
TEST(TerminalPty, AFloodOfKeysWaitsInTheKernel) {
  ProbeRun run = runOnPty(Ending::kFlood);
  ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0)
      << "14 more decoded keys held than one read block, 12 a wrong key, 15 keys missing";
}

}  // namespace
}  // namespace host
