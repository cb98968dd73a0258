/*
 * Runs a program on its own pseudo-terminal, types keys into it and waits for prompts or for its
 * end. What the screen shows is read from a dump file, while the raw terminal output is only
 * drained into a bounded tail so that the program does not block on a full pty. Typing records the
 * window as last read, and the next prompt wait needs a window that differs from it, so steps
 * alternate between waiting and typing. Once the child is reaped, its pid is no longer signalled
 * or waited for.
 */
#include "pty_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>

namespace e2e {

namespace {
// The pointers refer into the strings themselves, so texts must outlive the result and stay
// unchanged until execve, which needs the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// The last row holding more than blanks (rows are trimmed by the dumper).
std::string_view lastNonBlankRow(std::string_view screen) {
  // For "ab\n\n" the two empty rows after the newlines are cut off one by one, then "ab" is
  // returned. Only an empty row counts as blank here; one made of spaces would be returned.
  while (!screen.empty()) {
    const std::size_t cut = screen.rfind('\n');
    const std::string_view row = cut == std::string_view::npos ? screen : screen.substr(cut + 1);
    if (!row.empty()) return row;
    if (cut == std::string_view::npos) break;
    screen = screen.substr(0, cut);
  }
  return {};
}
}  // namespace

PtyDriver::PtyDriver(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::filesystem::path& work_dir,
                     std::filesystem::path screen_dump, int fixed_rows, int rows)
    : screen_dump_(std::move(screen_dump)), fixed_rows_(fixed_rows) {
  // Everything the child needs is built before the fork: between fork and
  // exec it only changes directory and execs.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = env;
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const std::string dir = work_dir.string();

  winsize size{};
  size.ws_col = 80;
  size.ws_row = static_cast<unsigned short>(rows);
  // The kernel's modes for a new terminal, given explicitly so the test
  // knows what the program found.
  int probe_master = -1, probe_slave = -1;
  if (openpty(&probe_master, &probe_slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(probe_slave, &modes_at_start_);
    close(probe_master);
    close(probe_slave);
  }
  const pid_t pid = forkpty(&master_fd_, nullptr, &modes_at_start_, &size);
  if (pid == 0) {
    if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and stream buffers copied from the test process; a failed
    // chdir or execve shows up as exit code 127.
    _exit(127);
  }
  if (pid < 0) {
    // With no child, exited_ keeps the destructor and the waits away from pid_.
    master_fd_ = -1;
    exited_ = true;
    return;
  }
  pid_ = pid;
  // Without O_NONBLOCK the read loop in drainOutput would hang once the output is used up.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
}

PtyDriver::~PtyDriver() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_fd_ >= 0) close(master_fd_);
}

void PtyDriver::drainOutput(int wait_ms) {
  if (master_fd_ < 0) return;
  pollfd p{master_fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buffer[4096];
  // EIO once the program has closed its side; EAGAIN when all is read.
  for (;;) {
    const ssize_t n = read(master_fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    output_tail_.append(buffer, static_cast<std::size_t>(n));
    constexpr std::size_t kKeep = 64 * 1024;
    // The tail grows past 128 KiB before it is cut to its last 64 KiB, so the erase does not run
    // on every read.
    if (output_tail_.size() > 2 * kKeep) output_tail_.erase(0, output_tail_.size() - kKeep);
  }
}

termios PtyDriver::modesNow() const {
  termios modes{};
  if (master_fd_ >= 0) tcgetattr(master_fd_, &modes);
  return modes;
}

void PtyDriver::signal(int sig) {
  if (!exited_ && pid_ > 0) kill(pid_, sig);
}

// Unlike type, this neither retries nor records the window; a result shorter than keys means the
// rest was not taken.
std::size_t PtyDriver::typeWhatFits(std::string_view keys) {
  std::size_t taken = 0;
  while (taken < keys.size() && master_fd_ >= 0) {
    const ssize_t n = write(master_fd_, keys.data() + taken, keys.size() - taken);
    if (n <= 0) break;  // EAGAIN: the program's input is full
    taken += static_cast<std::size_t>(n);
  }
  drainOutput(0);
  return taken;
}

// Returns false while the child still runs, when wait is false. A child ended by signal 9 gets
// exit code 137 (128 + 9).
bool PtyDriver::reap(bool wait) {
  int status = 0;
  rusage usage{};
  const pid_t got = wait4(pid_, &status, wait ? 0 : WNOHANG, &usage);
  if (got != pid_) return false;
  exited_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  max_rss_kib_ = usage.ru_maxrss;
  return true;
}

void PtyDriver::readScreen() {
  std::ifstream in(screen_dump_, std::ios::binary);
  if (!in) return;  // not written yet
  screen_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Skips the fixed rows at the top: with two of them, "a\nb\nc" gives "c". A screen with fewer line
// breaks than that gives an empty string.
std::string PtyDriver::windowPart(const std::string& screen) const {
  std::size_t start = 0;
  for (int row = 0; row < fixed_rows_ && start != std::string::npos; ++row) {
    start = screen.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  return start == std::string::npos ? std::string() : screen.substr(start);
}

testing::AssertionResult PtyDriver::failure(std::string_view what) const {
  return testing::AssertionFailure() << what << "; the screen shows:\n" << screen_;
}

testing::AssertionResult PtyDriver::waitForPrompt(std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  for (;;) {
    drainOutput(10);
    readScreen();
    // The window must have changed since the last typing, or the old prompt still on display would
    // pass for the answer.
    if (windowPart(screen_) != window_when_typed_ && lastNonBlankRow(screen_).ends_with(text)) {
      return testing::AssertionSuccess();
    }
    if (!exited_) reap(false);
    if (exited_) {
      readScreen();
      return failure("the program ended (status " + std::to_string(exit_code_) +
                     ") while waiting for \"" + std::string(text) + "\"");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return failure("no prompt \"" + std::string(text) + "\" in time");
    }
  }
}

void PtyDriver::type(std::string_view keys) {
  window_when_typed_ = windowPart(screen_);
  // A program that takes no keys at all is left to the next wait to report.
  const auto give_up = std::chrono::steady_clock::now() + kStepTimeout;
  while (!keys.empty() && master_fd_ >= 0 && std::chrono::steady_clock::now() < give_up) {
    const ssize_t n = write(master_fd_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;  // the program is gone; the next wait says so
    } else {
      // A program blocked on writing its output reads no keys, so draining here prevents both
      // sides from waiting on each other.
      drainOutput(10);  // the program reads once its output is taken
    }
  }
}

testing::AssertionResult PtyDriver::waitForExit() {
  const auto deadline = std::chrono::steady_clock::now() + kStepTimeout;
  while (!exited_) {
    drainOutput(10);
    if (!reap(false) && std::chrono::steady_clock::now() > deadline) {
      readScreen();
      return failure("the program did not end in time");
    }
  }
  drainOutput(50);  // what it wrote last, still in the pty
  readScreen();
  return testing::AssertionSuccess();
}

}  // namespace e2e
