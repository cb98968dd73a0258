// A caller's ESC on a machine whose clock moves only when told: the wait
// for the rest of a cursor key sleeps in the keyboard test until the next
// byte or its bound, a byte on the line wakes it at once, an ESC alone
// still reads as ESC once the bound has passed, and a sequence's tail is
// still dropped. A wait that spins instead never sleeps (the caller below
// would give up on it) and runs the fake line's looks out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/clock.h"
#include "host/idle.h"
#include "pc/board.h"
#include "support/dos_testing.h"
#include "support/event_wait.h"
#include "support/kit_call.h"
#include "support/machine_time.h"
#include "support/scripted_line.h"
#include "support/thread_sleep.h"

namespace kit {
namespace {

// Microseconds the test moves from its caller's thread; the tick counter
// follows them (no tick count of its own), so a timer's bound is a time
// the idle wait can sleep until.
class HandClock final : public pc::TimeSource {
 public:
  std::int64_t microseconds() override { return us.load(); }
  std::atomic<std::int64_t> us{50'000'000};
};

// The caller's bytes come through a pipe the idle wait watches: the test's
// thread writes them, and the line's pump (the door's thread, at a poll
// point) hands them to the fake port the kit reads.
class PipedCaller : public test_support::ScriptedLine {
 public:
  explicit PipedCaller(test_support::FakeCallerLine& port) : port_(port) {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  }
  ~PipedCaller() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void typeFromAfar(char key) { ASSERT_EQ(write(fds_[1], &key, 1), 1); }
  // From the test's thread: true once the door's pump has read the pipe
  // empty; false at the bound on an event.
  bool waitUntilRead() const {
    const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
    int unread = 1;
    while (ioctl(fds_[0], FIONREAD, &unread) == 0 && unread > 0) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::this_thread::yield();
    }
    return unread == 0;
  }
  bool pump() override {
    bool got = false;
    char key = 0;
    while (read(fds_[0], &key, 1) == 1) {
      port_.type(std::string(1, key));
      got = true;
    }
    return ScriptedLine::pump() || got;
  }
  int waitFd() const override { return fds_[0]; }

 private:
  test_support::FakeCallerLine& port_;
  int fds_[2] = {-1, -1};
};

// One tick of the counter in microseconds (1/18.2 s).
constexpr double kTickUs = 86'400e6 / dos::kTicksPerDay;

class EscapeWaitTest : public test_support::RemoteCallTest<> {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    host::prepareIdleWake();
    test_support::useTime(&clock_);
    machine_.board().attachComPort(1, caller_);
    DoorState& s = doorState();
    s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = dos::biosTicks();
  }
  void TearDown() override {
    machine_.board().shutDownLines(0);
    RemoteCallTest::TearDown();
  }

  HandClock clock_;
  PipedCaller caller_{line_};
};

TEST_F(EscapeWaitTest, TheTailsWaitSleepsUntilTheNextByteOrItsBound) {
  // What the caller does each time the door sleeps: a byte, or nothing but
  // two seconds passing (past the bound of a byte's wait).
  constexpr char kTimePasses = 0;
  struct Row {
    const char* name;
    std::vector<char> at_each_sleep;
    int sleeps;  // the keyboard test's idle waits inside getKey
  } rows[] = {
      {"a cursor key, each byte a while after the one before", {'[', 'A'}, 2},
      {"an ESC alone", {kTimePasses}, 1},
      {"an ESC and one byte: the second is not waited for once time ran out",
       {'[', kTimePasses},
       2},
  };
  const pid_t door = gettid();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    line_.type("\x1b");
    const std::uint64_t waits = test_support::idleWaitCount();
    const std::uint64_t polls = test_support::keyboardIdlePolicy().figures().polls;
    std::atomic<int> missed{0};
    std::thread caller([&] {
      for (const char step : row.at_each_sleep) {
        if (!test_support::waitUntilInPpoll(door)) {
          ++missed;
          break;
        }
        if (step == kTimePasses) {
          clock_.us += 2'000'000;
          host::wakeIdleWait();
        } else {
          caller_.typeFromAfar(step);
          // The next step waits for the next sleep, not this one: the door
          // has taken the byte first.
          if (!caller_.waitUntilRead()) ++missed;
        }
      }
    });
    char key = 0;
    try {
      key = getKey();
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();  // the fake line's bound on its looks
    }
    caller.join();
    EXPECT_EQ(key, '\x1b');
    EXPECT_EQ(missed.load(), 0) << "the door did not sleep in ppoll while it waited";
    EXPECT_EQ(test_support::idleWaitCount() - waits, static_cast<std::uint64_t>(row.sleeps));
    // A look and a poll or two per byte or bound: no spin between them.
    EXPECT_LE(test_support::keyboardIdlePolicy().figures().polls - polls,
              static_cast<std::uint64_t>(3 * row.sleeps + 1));
    if (row.at_each_sleep.back() == kTimePasses) {
      // It slept until the tick after its 18: the bound, not a poll's pace.
      EXPECT_GT(test_support::lastIdleWaitUs(), kEscapeTailWaitTicks * kTickUs);
      EXPECT_LE(test_support::lastIdleWaitUs(), (kEscapeTailWaitTicks + 1) * kTickUs + 1);
    }
    line_.type("x");
    EXPECT_EQ(getKey(), 'x') << "the tail never reaches the application";
    doorState().lastKeyTicks = dos::biosTicks();
  }
}

}  // namespace
}  // namespace kit
