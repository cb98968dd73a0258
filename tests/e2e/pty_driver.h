// PtyDriver: runs a program under a pseudo terminal (80x25 unless told), as if the
// sysop sat at its local keyboard and screen.
//
// The program's terminal output is read (it must be, or the program blocks
// once the pty's buffer is full); at least its last 64 KiB are kept. What the program's
// local screen shows is taken from the screen dump file it keeps up to date
// (ARTDESK_SCREEN_DUMP): its rows as text, one row a line. A wait polls that
// file and fails, with the screen in the message, after kStepTimeout.
//
//   PtyDriver door(ARTDESK_EXE, {"1"}, env, work_dir, dump_file, 2);
//   ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-5) >:"));
//   door.type("5\r");
//   ASSERT_TRUE(door.waitForExit());
//   EXPECT_EQ(door.exitCode(), 0);
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/event_wait.h"

namespace e2e {

class PtyDriver {
 public:
  static constexpr std::chrono::milliseconds kStepTimeout = test_support::kEventWait;

  // Starts `program` with exactly the environment `env` ("NAME=value"
  // entries) in the directory `work_dir`. `screen_dump` is the file the
  // program dumps its screen to; the top `fixed_rows` rows (a status bar
  // with a running clock) are left out when telling whether the screen
  // answered the keys typed last.
  // `rows`: the pty's height (80 columns wide).
  PtyDriver(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::filesystem::path& work_dir,
            std::filesystem::path screen_dump, int fixed_rows, int rows = 25);
  // Kills the program if it still runs.
  ~PtyDriver();
  PtyDriver(const PtyDriver&) = delete;
  PtyDriver& operator=(const PtyDriver&) = delete;

  // Waits until the screen has changed below the fixed rows since the last
  // type() and its last non-blank row ends with `text`: a prompt waiting
  // for an answer, the cursor right after it.
  testing::AssertionResult waitForPrompt(std::string_view text);
  // Keys as the local keyboard sends them ("\r" for Enter).
  void type(std::string_view keys);
  // Writes as many of the keys as the pty takes without blocking and
  // answers how many it took: once the program's input is full, the rest
  // of a flood would wait.
  std::size_t typeWhatFits(std::string_view keys);
  // Sends the program a signal (as a BBS does to hang up on a door).
  void signal(int sig);
  // Waits until the program has ended; exitCode() then holds its status
  // (128 + the signal number for a program killed by a signal).
  testing::AssertionResult waitForExit();
  int exitCode() const { return exit_code_; }
  // The program's peak resident memory in KiB, once it has ended.
  long maxRssKib() const { return max_rss_kib_; }

  // The screen as last read from the dump file.
  const std::string& screen() const { return screen_; }
  // At least the last 64 KiB the program wrote to its terminal.
  const std::string& outputTail() const { return output_tail_; }
  // The terminal's modes as the program found them, and as they are now
  // (after the program ended: as it left them).
  const termios& modesAtStart() const { return modes_at_start_; }
  termios modesNow() const;

 private:
  // Reads what the program printed, waiting at most `wait_ms` for it.
  void drainOutput(int wait_ms);
  void readScreen();
  // Takes the program's exit status (and peak memory) if it has ended, or
  // waits for it with `wait`; true once it has ended.
  bool reap(bool wait);
  std::string windowPart(const std::string& screen) const;
  testing::AssertionResult failure(std::string_view what) const;

  pid_t pid_ = -1;
  int master_fd_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  long max_rss_kib_ = 0;
  std::filesystem::path screen_dump_;
  int fixed_rows_ = 0;
  std::string screen_;
  std::string window_when_typed_;  // below the fixed rows, at the last type()
  std::string output_tail_;
  termios modes_at_start_{};
};

}  // namespace e2e
