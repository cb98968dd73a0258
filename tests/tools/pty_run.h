// Running artdesk-sysop as the sysop types it at a terminal: stdin, stdout
// and stderr on one pseudo terminal of 80x25, everything written there
// collected as written (the pty does not turn LF into CR LF) until the
// program ends. A
// program still running after kPtyRunBound is killed, and the run says so.
//
//   PtyRun r = runOnPty({"artists", dir});
//   EXPECT_EQ(r.exit_code, 0) << r.out;
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tool_run.h"

namespace tools_test {

inline constexpr std::chrono::seconds kPtyRunBound{60};

struct PtyRun {
  int exit_code = -1;
  std::string out;  // stdout and stderr together, as the terminal got them
  bool timed_out = false;
};

inline PtyRun runOnPty(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  std::vector<std::string> argv_text = {ARTDESK_SYSOP_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = baseEnvironment();
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  PtyRun result;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return result;
  if (pid == 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);  // nothing of the test's
    termios modes{};
    if (tcgetattr(0, &modes) == 0) {
      modes.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
      tcsetattr(0, TCSANOW, &modes);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The slave side closes when the program ends: read up to then.
  const auto deadline = std::chrono::steady_clock::now() + kPtyRunBound;
  std::string raw;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      raw.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: the program and everything it started have let go of the pty
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = std::move(raw);
  return result;
}

}  // namespace tools_test
