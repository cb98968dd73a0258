// systemd-socket-activate --accept --inetd as a test's stand-in for
// systemd's socket with Accept=yes: it spawns the given command for each
// connection, the connection as its stdin and stdout. The listening socket
// is the test's own, bound to port 0 on the loopback and handed over as
// LISTEN_FDS, so the port is the system's choice and known before anyone
// connects.
//
//   Activator activator({ARTDESK_SYSOP_EXE, "rlogin", "--home", home}, env);
//   connect to 127.0.0.1:activator.port() ...
//   EXPECT_TRUE(activator.waitForErr("refused: ..."));
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace tools_test {

inline constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";

// systemd-socket-activate serving `command` on a loopback port of the
// system's choosing. Its stderr (and the servers' and doors') is kept.
class Activator {
 public:
  Activator(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    std::uint16_t port = 0;
    const int listener = test_support::listenOnLoopback(64, port);
    if (listener < 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = port;
    // LISTEN_PID must be the activator's own pid: the shell sets it to its
    // $$ and execs the activator in its place.
    std::string script =
        "LISTEN_FDS=1 LISTEN_PID=$$ exec " + std::string(kActivator) + " --accept --inetd";
    for (const std::string& e : env) script += " -E '" + e + "'";
    for (const std::string& a : command) script += " '" + a + "'";
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return;
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err[1], 2);
      if (listener != 3) dup2(listener, 3);
      fcntl(3, F_SETFD, 0);  // kept across the exec
      for (int fd = 4; fd < 1024; ++fd) close(fd);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    close(null_fd);
    close(err[1]);
    close(listener);
    err_fd_ = err[0];
    drain_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = read(err_fd_, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> hold(mutex_);
        err_.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~Activator() {
    for (const pid_t child : children()) kill(child, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (drain_.joinable()) drain_.join();
    if (err_fd_ >= 0) close(err_fd_);
  }
  Activator(const Activator&) = delete;
  Activator& operator=(const Activator&) = delete;

  int port() const { return port_; }
  std::string err() {
    std::lock_guard<std::mutex> hold(mutex_);
    return err_;
  }
  // Waits until its stderr holds the text (the drain thread reads it as it
  // comes).
  testing::AssertionResult waitForErr(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    while (err().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return testing::AssertionFailure() << "never on stderr: " << text << "\nstderr:\n" << err();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionSuccess();
  }
  // The processes the activator spawned (servers that became doors).
  std::vector<pid_t> children() const {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // pid (comm) state ppid ...: the comm may hold blanks, so read after ')'.
      const std::size_t close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      std::istringstream rest(line.substr(close_paren + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == pid_) found.push_back(std::stoi(name));
    }
    return found;
  }
  // The door of node N: a child whose arguments are the door and "N".
  std::optional<pid_t> doorOf(int node) const {
    for (const pid_t child : children()) {
      const std::string cmdline = readText("/proc/" + std::to_string(child) + "/cmdline");
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t at; (at = cmdline.find('\0', start)) != std::string::npos; start = at + 1) {
        args.push_back(cmdline.substr(start, at - start));
      }
      if (args.size() == 2 && args[1] == std::to_string(node) &&
          fs::path(args[0]).filename() == "artdesk") {
        return child;
      }
    }
    return std::nullopt;
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::thread drain_;
  std::mutex mutex_;
  std::string err_;
};

}  // namespace tools_test
