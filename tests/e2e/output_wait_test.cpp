// A caller who reads slowly, or stops reading, while the door sends a long
// display answered NS: the door then waits for the line most of the time
// (the driver's ring full, the line and the kernel holding the rest), and
// every one of those waits watches the call as getKey does. The call ends
// at the time limit, at the inactivity limit or by the sysop's Alt-H while
// the display is far from done, with QVDOOR written back as for any end:
// never less than 0 seconds left, no carrier loss.
//
// The call clock runs 20 times faster (ARTDESK_CLOCK_SCALE), so 150 s of
// the caller's time pass in 7.5 s and the 300-second inactivity limit in
// 15 s. The display would take minutes at the reading pace, and a caller
// who stops reading is dropped by the line only after 60 s of real time:
// a door that does not watch its output waits ends far later, or as a
// carrier loss.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "monitor_client.h"
#include "remote_call.h"

namespace {

using namespace e2e_remote;
using Clock = std::chrono::steady_clock;

constexpr int kClockScale = 20;
// Far more than the line, the kernel and the reading caller take before
// any of the limits: 2.4 MB.
constexpr int kDisplayLines = 12000;
constexpr std::size_t kLineBytes = 200;
constexpr std::uint8_t kAltHScan = 0x23, kF1Scan = 0x3B;
const std::string kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

enum class Reading {
  kSlow,     // 8 KB every second (160 s of the call's clock)
  kStopped,  // nothing after the NS answer
};

struct Row {
  const char* name;
  std::int32_t seconds_left;  // the BBS's allowance
  Reading reading;
  bool alt_h;  // the sysop presses Alt-H once the door waits for the line
  // What QVDOOR says at the end.
  enum class End { kTimeLimit, kInactivity, kSysop } end;
  // The two-minute warning must have gone out (the capture holds it). To a
  // caller who reads nothing it can go out only before the line is full.
  bool warned;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class OutputWait : public RemoteCall, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    RemoteCall::SetUp();
    std::vector<std::string> lines;
    for (int i = 0; i < kDisplayLines; ++i) {
      lines.push_back(std::string(kLineBytes, static_cast<char>('a' + i % 26)));
    }
    writeBytes(root_ / "DESK/Brackvel.Art", textBytes(lines));
  }

  // The remote call on an inherited socket, the sysop's screen on a pty
  // (its keyboard takes Alt-H) unless `extra_env` says otherwise, capture
  // on and the clock scaled.
  void startCall(std::int32_t seconds_left, std::vector<std::string> extra_env = {}) {
    records::DoorInfo info;
    std::copy(door_info_.begin(), door_info_.end(), info.bytes.begin());
    info.setSecondsLeft(seconds_left);
    info.setCaptureOn(true);
    writeBytes(root_ / "DOOR/QVDOOR.1", {info.bytes.begin(), info.bytes.end()});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::string> env = {"ARTDESK_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS",
                                    "ARTDESK_COM1=fd:3",
                                    "ARTDESK_CLOCK_SCALE=" + std::to_string(kClockScale)};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    door_ = std::make_unique<DoorProcess>(ARTDESK_EXE, std::vector<std::string>{"1"}, env,
                                          root_ / "DESK", root_ / "screen.txt",
                                          std::vector<std::pair<int, int>>{{3, pair[0]}});
    close(pair[0]);
    caller_ = std::make_unique<CallerEnd>(pair[1], false);
  }

  // Bytes the door has sent that the caller has not read yet.
  int unread() {
    int n = 0;
    return ioctl(caller().fd(), FIONREAD, &n) == 0 ? n : -1;
  }

  // Waits until the line is full: what waits for the caller no longer
  // grows. From then on the door's output waits in the driver.
  ::testing::AssertionResult waitUntilTheLineIsFull() {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int last = -1;
    int same = 0;
    while (Clock::now() < deadline && door().running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int now = unread();
      same = now == last && now > 0 ? same + 1 : 0;
      last = now;
      if (same >= 6) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the line never filled up; unread " << last;
  }
};

TEST_P(OutputWait, TheCallEndsWhileTheOutputWaits) {
  const Row& row = GetParam();
  startCall(row.seconds_left);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt, 20000));
  caller().send("3\r");
  ASSERT_TRUE(caller().waitFor("More(Y/n/ns)? ", 20000));
  caller().send("ns\r");

  if (row.alt_h) {
    ASSERT_TRUE(waitUntilTheLineIsFull());
    door().typeSysop("\x1bh");
  }
  // The caller's pace until the door ends, with a generous bound: without
  // the watch the door would still be sending a minute later.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  auto next_read = Clock::now();
  std::vector<char> chunk(8192);
  while (door().running() && Clock::now() < deadline) {
    if (row.reading == Reading::kSlow && Clock::now() >= next_read) {
      (void)recv(caller().fd(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      next_read = Clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(door().waitForExit(1000)) << "the call did not end while its output waited";
  EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
  EXPECT_GT(unread(), 0) << "the display was still being sent";

  const Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
  ASSERT_EQ(written.size(), 1453u);
  records::DoorInfo info;
  std::copy(written.begin(), written.end(), info.bytes.begin());
  EXPECT_FALSE(info.carrierLost()) << "the line did not drop the caller";
  switch (row.end) {
    case Row::End::kTimeLimit:
      EXPECT_EQ(info.secondsLeft(), 0);
      break;
    case Row::End::kInactivity:
      // After at least the limit, counted from the NS answer, the last key.
      EXPECT_LE(info.secondsLeft(), row.seconds_left - 300);
      EXPECT_GT(info.secondsLeft(), 0);
      break;
    case Row::End::kSysop:
      EXPECT_GT(info.secondsLeft(), 0);
      EXPECT_LT(info.secondsLeft(), row.seconds_left);
      break;
  }

  // The warning goes out from inside a wait once the ring takes it whole,
  // and only once.
  const Bytes capture = readBytes(root_ / "CAP/QVCAP1.CAP");
  const std::string text(capture.begin(), capture.end());
  const std::size_t first = text.find(kWarning);
  if (row.warned) {
    EXPECT_NE(first, std::string::npos) << "no two-minute warning";
  }
  if (first != std::string::npos) {
    EXPECT_EQ(text.find(kWarning, first + 1), std::string::npos) << "the warning came twice";
  }
}

// The sysop's Alt-H from a spy on the monitor socket while the display
// waits for a caller who stopped reading: every run ends the call as the
// sysop's exit, long before the line would drop that caller (60 s) and the
// call end as a carrier loss, whatever the sysop typed before it (keys the
// wait leaves to the next key read: a letter, F1). Each row runs several
// times: the end must come every time, not in some runs.
TEST_F(OutputWait, AltHFromAMonitorSpyEndsTheStalledDisplay) {
  struct Case {
    const char* name;
    std::vector<e2e::PlainSpy::Key> keys;
  } cases[] = {
      {"Alt-H alone", {{0, kAltHScan}}},
      {"Alt-H behind a letter", {{'x', 0}, {0, kAltHScan}}},
      {"Alt-H behind F1 and a letter", {{0, kF1Scan}, {'y', 0}, {0, kAltHScan}}},
  };
  constexpr int kRuns = 2;
  const fs::path socket_path = root_ / "node1.sock";
  const fs::path log_path = root_ / "call.log";
  for (const Case& c : cases) {
    for (int run = 1; run <= kRuns; ++run) {
      SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
      fs::remove(log_path);
      startCall(3600, {"ARTDESK_CONSOLE=monitor:" + socket_path.string(),
                       "ARTDESK_LOG=" + log_path.string()});
      ASSERT_TRUE(caller().waitFor(kMenuPrompt, 20000));
      ASSERT_TRUE(caller().send("3\r"));
      ASSERT_TRUE(caller().waitFor("More(Y/n/ns)? ", 20000));
      ASSERT_TRUE(caller().send("ns\r"));
      ASSERT_TRUE(waitUntilTheLineIsFull());

      e2e::PlainSpy spy(socket_path);
      ASSERT_TRUE(spy.connected());
      ASSERT_TRUE(spy.waitForFrame([](const std::vector<std::string>&) { return true; },
                                   "the door's screen"));
      spy.sendKeys(c.keys);
      EXPECT_EQ(spy.waitForEnd(), "the door ended");
      ASSERT_TRUE(door().waitForExit()) << "Alt-H did not end the call while its output waited";
      EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
      EXPECT_GT(unread(), 0) << "the display was still being sent";
      EXPECT_NE(readText(log_path).find("node 1: call ended: sysop\n"), std::string::npos)
          << readText(log_path);
      const Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
      ASSERT_EQ(written.size(), 1453u);
      records::DoorInfo info;
      std::copy(written.begin(), written.end(), info.bytes.begin());
      EXPECT_FALSE(info.carrierLost()) << "ended by the line's drop, not by the sysop";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SlowCaller, OutputWait,
    ::testing::Values(
        Row{"TimeLimitSlowReader", 150, Reading::kSlow, false, Row::End::kTimeLimit, true},
        Row{"TimeLimitCallerStoppedReading", 150, Reading::kStopped, false, Row::End::kTimeLimit,
            false},
        Row{"InactivitySlowReader", 3600, Reading::kSlow, false, Row::End::kInactivity, false},
        Row{"InactivityCallerStoppedReading", 3600, Reading::kStopped, false, Row::End::kInactivity,
            false},
        Row{"AltHCallerStoppedReading", 3600, Reading::kStopped, true, Row::End::kSysop, false},
        Row{"AltHSlowReader", 3600, Reading::kSlow, true, Row::End::kSysop, false}),
    [](const ::testing::TestParamInfo<Row>& p) { return std::string(p.param.name); });

}  // namespace
