// PuTTY's plink as a caller's rlogin client (Debian's putty-tools), on a
// pseudo terminal, calling `artdesk-sysop rlogin` under
// systemd-socket-activate --accept with the real door behind it. plink
// sends a line end as a lone LF ("5\n" for 5 and Enter), which the door's
// rlogin line takes as Enter; Debian's rlogin client sends CR
// (rlogin_client_test.cpp).
//
// plink takes the caller's name (rlogin's client user) from a saved
// session, here in a HOME of the test's own. The packages are test peers
// (scripts/install-deps --test): a missing one fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "socket_activator.h"
#include "support/event_wait.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using Clock = std::chrono::steady_clock;

constexpr const char* kPlink = "/usr/bin/plink";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";

// What a terminal shows of a byte stream, roughly: escape sequences out.
std::string withoutEscapes(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b') {
      text += raw[i];
      continue;
    }
    if (i + 1 < raw.size() && raw[i + 1] == '[') {
      i += 2;
      while (i < raw.size() && !(raw[i] >= '@' && raw[i] <= '~')) ++i;
    } else {
      ++i;
    }
  }
  return text;
}

// plink run on a pty of 80x25; the test reads what it shows and types
// into it as a caller's terminal would (Enter is CR).
class PlinkOnAPty {
 public:
  PlinkOnAPty(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv_text = {kPlink};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = env;
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);  // nothing of the test's
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (master_ >= 0) fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PlinkOnAPty() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (master_ >= 0) close(master_);
  }
  PlinkOnAPty(const PlinkOnAPty&) = delete;
  PlinkOnAPty& operator=(const PlinkOnAPty&) = delete;

  void type(const std::string& keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Waits until the screen's text, after what the last wait found, holds
  // `text`.
  testing::AssertionResult waitFor(const std::string& text) {
    const auto deadline = Clock::now() + test_support::kEventWait;
    for (;;) {
      const std::string shown = withoutEscapes(raw_);
      if (const std::size_t at = shown.find(text, waited_to_); at != std::string::npos) {
        waited_to_ = at + text.size();
        return testing::AssertionSuccess();
      }
      if (Clock::now() > deadline || !readSome(100)) {
        return testing::AssertionFailure() << "never shown: " << text << "\nshown:\n" << shown;
      }
    }
  }
  // Waits for plink to end (the server closed the connection).
  testing::AssertionResult waitForExit() {
    const auto deadline = Clock::now() + test_support::kEventWait;
    while (!exited_) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      if (Clock::now() > deadline) {
        return testing::AssertionFailure() << "plink did not end; shown:\n" << withoutEscapes(raw_);
      }
      readSome(50);
    }
    return testing::AssertionSuccess();
  }

 private:
  // Reads what came within `wait_ms`; false once the pty is gone.
  bool readSome(int wait_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) raw_.append(buffer, static_cast<std::size_t>(n));
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string raw_;
  std::size_t waited_to_ = 0;
};

// A caller on plink reaches the menu and quits with 5 and Enter; the door
// ends the call as a quit and plink ends with the connection.
TEST(PlinkClient, ACallerQuitsFromTheMenuWithALoneLf) {
  for (const char* needed : {kPlink, kActivator}) {
    ASSERT_EQ(access(needed, X_OK), 0)
        << "needs " << needed << " (putty-tools, systemd: scripts/install-deps --test)";
  }
  TempDir root;
  // plink's saved session holds the local user, which rlogin hands over
  // as the caller's name.
  fs::create_directories(root / "plink-home/.putty/sessions");
  writeText(root / "plink-home/.putty/sessions/artdesk", "LocalUserName=Ann Caller\n");
  std::vector<std::string> env = {"ARTDESK_EXE=" + std::string(ARTDESK_EXE), "PATH=/usr/bin:/bin"};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  Activator activator(
      {ARTDESK_SYSOP_EXE, "rlogin", "--home", (root / "home").string(), "--nodes", "1-2"}, env);

  PlinkOnAPty plink({"-load", "artdesk", "-rlogin", "-P", std::to_string(activator.port()), "-l",
                     "inkwell", "127.0.0.1"},
                    {"HOME=" + (root / "plink-home").string(), "TERM=xterm", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(plink.waitFor(kMenuPrompt)) << activator.err();
  EXPECT_TRUE(activator.waitForErr("artdesk: node 1: call from \"Ann Caller\" (peer 127.0.0.1)\n"));
  plink.type("5\r");
  EXPECT_TRUE(activator.waitForErr("artdesk: node 1: call ended: quit\n"));
  EXPECT_TRUE(plink.waitForExit());
}

}  // namespace
