/*
 * Runs a program as a child process with a pseudo terminal, a stderr pipe and chosen descriptors,
 * and plays the remote caller on the far end of a line. DoorProcess forks in its constructor; from
 * then on its waits poll through running(), which collects output and records the exit status,
 * while the screen is read afresh from the dump file. CallerEnd gathers what arrives in received_,
 * from which waitFor() searches a copy without escape sequences, moving forward from the last
 * match. Waits are measured on a steady clock and report failure as a result that carries the
 * output seen so far.
 */
#include "door_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings' own buffers, so `texts` must stay alive and unchanged until
// execve. The closing null is how execve finds the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240;

}  // namespace

DoorProcess::DoorProcess(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string> env, const std::filesystem::path& work_dir,
                         std::filesystem::path screen_dump,
                         const std::vector<std::pair<int, int>>& fds, std::uint64_t file_size_limit)
    : screen_dump_(std::move(screen_dump)) {
  int slave = -1;
  winsize size{};
  size.ws_col = 80;
  size.ws_row = 25;
  char slave_name[64] = {};
  if (openpty(&master_fd_, &slave, slave_name, nullptr, &size) != 0) return;
  // Non-blocking, so drain() can read until nothing is left and typeSysop() gets EAGAIN instead of
  // hanging on a full terminal.
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  // The child opens its console by name; it keeps none of the test's ends.
  fcntl(master_fd_, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
  // A test that wants the door headless says ARTDESK_CONSOLE=none itself.
  const bool console_given = std::any_of(env.begin(), env.end(), [](const std::string& e) {
    return e.rfind("ARTDESK_CONSOLE=", 0) == 0;
  });
  if (!console_given) env.push_back(std::string("ARTDESK_CONSOLE=") + slave_name);
  env.push_back("ARTDESK_SCREEN_DUMP=" + screen_dump_.string());
  env.push_back("TERM=xterm");
  // The child receives only `env`, not the test's own environment, so sanitizer settings have to
  // be copied over one by one.
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env);
  const std::string dir = work_dir.string();
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The descriptors go to
    // numbers above every wanted one first, so no move overwrites another.
    setsid();
    // With {3, 7} and {7, 3}, copying 7 straight onto 3 would destroy the old 3 before it reached
    // 7; parked at 100 and 101 both survive. This relies on the numbers in `fds` staying below
    // 100.
    int high = 100;
    std::vector<std::pair<int, int>> moved;
    for (const auto& [child_fd, parent_fd] : fds) {
      if (dup2(parent_fd, high) < 0) _exit(126);
      moved.emplace_back(child_fd, high++);
    }
    // These defaults come before the loop over `moved`, so that a pair naming 0, 1 or 2 replaces
    // them.
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(err_pipe[1], 2);  // dup2 leaves the copies without close-on-exec
    for (const auto& [child_fd, temporary] : moved) {
      if (dup2(temporary, child_fd) < 0) _exit(126);
      // Left open, the spare copy would pass into the program and keep the line open after the
      // program closed its own descriptor.
      close(temporary);
    }
    if (file_size_limit != 0) {
      // SIGXFSZ at its default: the door ignores it itself, so that a
      // write past the limit comes out short instead of ending it.
      ::signal(SIGXFSZ, SIG_DFL);
      // Set in the child alone, so the test's own writes stay unlimited; with the hard limit equal
      // to the soft one, an unprivileged child cannot raise it again.
      rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The directory changes first, so a relative program path with a slash in it is looked up from
    // `work_dir`.
    if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    // _exit skips the exit handlers and the buffered output that the fork copied from the test.
    // 127 means the directory or the program could not be entered; 126 above means a descriptor
    // could not be placed.
    _exit(127);
  }
  close(slave);
  close(null_fd);
  close(err_pipe[1]);
  stderr_fd_ = err_pipe[0];
  fcntl(stderr_fd_, F_SETFL, fcntl(stderr_fd_, F_GETFL) | O_NONBLOCK);
  // With no child, exited_ makes the waits end at once, and exit_code_ stays -1.
  if (pid < 0) {
    exited_ = true;
    return;
  }
  pid_ = pid;
}

// The kill is followed by a wait so that no zombie remains. Once exited_ is set the pid has been
// given back and may belong to another process, hence the test.
DoorProcess::~DoorProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_fd_ >= 0) close(master_fd_);
  if (stderr_fd_ >= 0) close(stderr_fd_);
}

// Both descriptors are non-blocking, so "nothing yet", end of file and an error all simply end a
// loop. Calling this often also keeps the child from stalling on a full terminal or pipe.
void DoorProcess::drain() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = master_fd_ >= 0 ? read(master_fd_, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    terminal_output_.append(buffer, static_cast<std::size_t>(n));
  }
  for (;;) {
    const ssize_t n = stderr_fd_ >= 0 ? read(stderr_fd_, buffer, sizeof buffer) : -1;
    if (n <= 0) break;
    stderr_text_.append(buffer, static_cast<std::size_t>(n));
  }
}

// Reaps the child at most once; later calls answer from exited_. A child killed by signal 9 gets
// exit code 137 (128 + 9).
bool DoorProcess::running() {
  drain();
  if (exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Takes in what the child wrote between the first drain and its end.
    drain();
  }
  return !exited_;
}

// A write may take only some of the keys, so the rest is offered again. When the terminal is full,
// its output is drained, since the door may be stuck writing and not reading keys.
void DoorProcess::typeSysop(std::string_view keys) {
  // A door that takes no keys at all is left to the next wait to report.
  const auto give_up = Clock::now() + test_support::kEventWait;
  while (!keys.empty() && master_fd_ >= 0 && Clock::now() < give_up) {
    const ssize_t n = write(master_fd_, keys.data(), keys.size());
    if (n > 0) {
      keys.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      drain();
    }
  }
}

void DoorProcess::signal(int sig) {
  if (!exited_ && pid_ > 0) kill(pid_, sig);
}

testing::AssertionResult DoorProcess::waitForExit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (running()) {
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "the door did not end in time; its screen:\n"
                                         << screen();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::AssertionSuccess();
}

// Gives an empty string while the dump file does not exist yet.
std::string DoorProcess::screen() const {
  std::ifstream in(screen_dump_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

testing::AssertionResult DoorProcess::waitForScreen(std::string_view text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (screen().find(text) != std::string::npos) return testing::AssertionSuccess();
    // A door that has ended fails the wait without using up the timeout.
    if (!running() || Clock::now() > deadline) {
      return testing::AssertionFailure() << "no \"" << text << "\" on the sysop's screen:\n"
                                         << screen() << "\nstderr: " << stderr_text_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

testing::AssertionResult DoorProcess::waitForListeningAddress(int com, std::string& address,
                                                              int timeout_ms) {
  // From "COM1 (listen:HOST:4000,x)" the address taken is "HOST:4000".
  const std::string marker = "Waiting for a caller on COM" + std::to_string(com) + " (listen:";
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Asked before the texts are read, so a door that has just ended still gets its last output
    // searched before the wait fails.
    const bool alive = running();  // also takes in what came on stderr
    for (const std::string& text : {stderr_text_, screen()}) {
      const std::size_t at = text.find(marker);
      if (at == std::string::npos) continue;
      const std::size_t from = at + marker.size();
      // Up to the options or the parenthesis: a line still being written
      // has neither yet.
      const std::size_t end = text.find_first_of(",)", from);
      if (end == std::string::npos) continue;
      address = text.substr(from, end - from);
      return testing::AssertionSuccess();
    }
    if (!alive || Clock::now() > deadline) {
      return testing::AssertionFailure()
             << "the door never said where COM" << com << " listens" << (alive ? "" : " (it ended)")
             << "; stderr: " << stderr_text_ << "\nscreen:\n"
             << screen();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---- CallerEnd ----

CallerEnd::~CallerEnd() { hangUp(); }

// May be called repeatedly: the -1 stops a second close and tells send() and readAvailable() that
// the line is gone.
void CallerEnd::hangUp() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

testing::AssertionResult CallerEnd::send(std::string_view bytes) {
  const std::size_t total = bytes.size();
  // `bytes` shrinks as it is sent, so with 5 in total and 2 left this reads "3 of 5".
  auto sent = [&] { return std::to_string(total - bytes.size()) + " of " + std::to_string(total); };
  const auto deadline = Clock::now() + test_support::kEventWait;
  while (!bytes.empty()) {
    if (fd_ < 0) return testing::AssertionFailure() << "the caller hung up; " << sent() << " sent";
    // MSG_NOSIGNAL turns a broken line into an EPIPE error, and MSG_DONTWAIT makes a full buffer
    // return, so the loop can read in between.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A pty's master (a serial line) is no socket; it raises no SIGPIPE.
    if (n < 0 && errno == ENOTSOCK) n = write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // Kept at once, because building the message may change errno.
      const int error = errno;
      return testing::AssertionFailure()
             << "the door's end is gone (" << std::strerror(error) << "); " << sent() << " sent";
    }
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "the door took no more bytes; " << sent() << " sent";
    }
    readAvailable(5);  // the door may wait for its own output to be read
  }
  return testing::AssertionSuccess();
}

// The state outlives the call, so a command split across two reads is still removed. On a telnet
// line 'A', 255, 253, 24, 'B' yields "AB", and a doubled 255 yields one data byte 255.
void CallerEnd::decode(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (!telnet_) {
      received_.push_back(static_cast<char>(b));
      continue;
    }
    switch (telnet_state_) {
      case 0:
        if (b == kIac) {
          telnet_state_ = 1;
        } else {
          received_.push_back(static_cast<char>(b));
        }
        break;
      case 1:
        if (b == kIac) {
          received_.push_back(static_cast<char>(b));
          telnet_state_ = 0;
        } else if (b == kSb) {
          telnet_state_ = 3;
        } else if (b >= 251 && b <= 254) {
          telnet_state_ = 2;  // WILL, WONT, DO, DONT and their option
        } else {
          telnet_state_ = 0;
        }
        break;
      case 2:
        telnet_state_ = 0;
        break;
      case 3:
        if (b == kIac) telnet_state_ = 4;
        break;
      case 4:
        // Only 255 followed by 240 closes the block; after any other byte, a doubled 255 included,
        // the skipping goes on.
        telnet_state_ = b == kSe ? 0 : 3;
        break;
    }
  }
}

// `wait_ms` bounds only the wait for the first bytes; after that, whatever is already there is
// taken. A timeout or a poll error returns quietly, leaving the caller's own deadline to decide.
void CallerEnd::readAvailable(int wait_ms) {
  if (fd_ < 0) return;
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, wait_ms) <= 0) return;
  char buffer[8192];
  for (;;) {
    const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      decode(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t m = read(fd_, buffer, sizeof buffer);  // a pty's master
      if (m > 0) {
        decode(buffer, static_cast<std::size_t>(m));
        // Unlike recv with MSG_DONTWAIT, read could block here, so it is repeated only when poll
        // reports more.
        pollfd again{fd_, POLLIN, 0};
        if (poll(&again, 1, 0) > 0) continue;
      }
    }
    return;
  }
}

const std::string& CallerEnd::received() {
  readAvailable(0);
  return received_;
}

// Rebuilt from all of received() each time, so a sequence cut after its '[' is completed once the
// rest arrives. "\x1b[1;33mHi" becomes "Hi".
std::string CallerEnd::plainText() {
  const std::string& all = received();
  std::string text;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\x1b' && i + 1 < all.size() && all[i + 1] == '[') {
      i += 2;
      while (i < all.size() && ((all[i] >= '0' && all[i] <= '9') || all[i] == ';')) ++i;
      continue;  // the final byte is skipped by the loop
    }
    text += all[i];
  }
  return text;
}

testing::AssertionResult CallerEnd::waitFor(std::string_view text, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    readAvailable(10);
    const std::string plain = plainText();
    // A match at 10 of 5 characters moves the next search to 15, so a repeated prompt must arrive
    // anew. A failed wait leaves the position alone.
    if (const std::size_t at = plain.find(text, waited_to_); at != std::string::npos) {
      waited_to_ = at + text.size();
      return testing::AssertionSuccess();
    }
    if (Clock::now() > deadline) {
      return testing::AssertionFailure()
             << "the caller never saw \"" << text << "\"; after what it waited for before it saw:\n"
             << plainText().substr(std::min(waited_to_, plainText().size()));
    }
  }
}

}  // namespace e2e
