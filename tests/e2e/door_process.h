// DoorProcess: runs the artdesk binary as a BBS runs a remote call: the
// caller on a line the test holds the other end of (descriptors handed to
// the child at given numbers, stdin and stdout among them), and the sysop's
// screen on a pseudo terminal of 80x25 (ARTDESK_CONSOLE names its slave),
// so the test can also press the sysop's keys (unless the environment
// given says ARTDESK_CONSOLE=none: then the door runs headless and its exit
// texts come on stderr). The sysop's screen is read from the screen dump
// file (ARTDESK_SCREEN_DUMP).
//
//   int pair[2];  socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
//   DoorProcess door(ARTDESK_EXE, {"1"}, env, work_dir, dump, {{3, pair[0]}});
//   ...the caller reads and writes pair[1]...
//   door.typeSysop("\x1bOP");      // F1
//   ASSERT_TRUE(door.waitForExit());
//
// Every wait is bounded by test_support::kEventWaitMs unless told; a send
// to a door that has gone is a failed result, never a SIGPIPE.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/event_wait.h"

namespace e2e {

class DoorProcess {
 public:
  static constexpr int kStepTimeoutMs = test_support::kEventWaitMs;

  // `fds`: (descriptor number in the child, descriptor of the test); the
  // child gets nothing else but its pty and stderr (collected). Descriptors
  // 0 and 1 not named there are /dev/null.
  // `file_size_limit`: RLIMIT_FSIZE for the door, SIGXFSZ at its default
  // (the door ignores it, so a write past the limit comes out short, as on
  // a full disk); 0 for none.
  DoorProcess(const std::string& program, const std::vector<std::string>& args,
              std::vector<std::string> env, const std::filesystem::path& work_dir,
              std::filesystem::path screen_dump, const std::vector<std::pair<int, int>>& fds,
              std::uint64_t file_size_limit = 0);
  ~DoorProcess();  // kills the program if it still runs
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  // Keys on the sysop's local keyboard, as a terminal sends them.
  void typeSysop(std::string_view keys);
  void signal(int sig);
  testing::AssertionResult waitForExit(int timeout_ms = kStepTimeoutMs);
  int exitCode() const { return exit_code_; }
  const std::string& stderrText() const { return stderr_text_; }
  // Everything the door wrote to the sysop's terminal (the renderer's bytes).
  const std::string& sysopTerminalOutput() {
    drain();
    return terminal_output_;
  }
  // The sysop's screen as last dumped, and a wait for a text on it.
  std::string screen() const;
  testing::AssertionResult waitForScreen(std::string_view text, int timeout_ms = kStepTimeoutMs);
  // Waits until the door says where COM port `com` listens for its caller
  // (listen:HOST:PORT, port 0 included): on stderr when nobody watches its
  // screen, else on the screen. `address` gets "HOST:PORT" as it said it.
  testing::AssertionResult waitForListeningAddress(int com, std::string& address,
                                                   int timeout_ms = kStepTimeoutMs);
  bool running();

 private:
  void drain();

  pid_t pid_ = -1;
  int master_fd_ = -1;
  int stderr_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string stderr_text_;
  std::string terminal_output_;
  std::filesystem::path screen_dump_;
};

// The caller's end of a line: bytes to the door, and what the door sent,
// with the telnet protocol taken out when the line speaks it.
class CallerEnd {
 public:
  CallerEnd(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}
  ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Sends all of the bytes (reading what the door sends meanwhile, so a
  // door that waits for its own output to leave takes them). A door that
  // has gone, a hung-up end, or a door that takes nothing more within the
  // bound is a failure naming how many bytes went; never a SIGPIPE.
  testing::AssertionResult send(std::string_view bytes);
  // Waits until the text comes in what the door sent after the text the
  // last successful wait found (escape sequences taken out).
  testing::AssertionResult waitFor(std::string_view text,
                                   int timeout_ms = test_support::kEventWaitMs);
  // Everything the door sent so far, telnet commands taken out.
  const std::string& received();
  // The door's sends as text: escape sequences taken out.
  std::string plainText();
  void hangUp();
  int fd() const { return fd_; }

 private:
  void readAvailable(int wait_ms);
  void decode(const char* bytes, std::size_t n);

  int fd_ = -1;
  bool telnet_ = false;
  std::string received_;
  int telnet_state_ = 0;       // 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
  std::size_t waited_to_ = 0;  // in plainText(): where the next wait looks from
};

}  // namespace e2e
