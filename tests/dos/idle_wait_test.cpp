// The key-pressed test's idle wait on a machine whose clock moves only when
// told: after the work of an event it sleeps, within a few polls, until the
// earliest of the next timer the program noted and the next deadline of a
// line (a byte due), or until woken when nothing is due; a key on the line
// wakes it at once, however far off the deadline is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "dos/console.h"
#include "host/idle.h"
#include "pc/board.h"
#include "pc/io_bus.h"
#include "pc/poll.h"
#include "pc/uart_registers.h"
#include "support/dos_testing.h"
#include "support/event_wait.h"
#include "support/machine_scope.h"
#include "support/machine_time.h"
#include "support/scripted_line.h"
#include "support/thread_sleep.h"

namespace {

constexpr std::int64_t kStart = 50'000'000;  // machine microseconds
constexpr std::uint16_t kCom1 = 0x3F8;

// A scripted line with a descriptor the wait watches (a pipe whose far end
// the test writes a key to) and a deadline the test sets (a byte due).
class WakeableLine : public test_support::ScriptedLine {
 public:
  WakeableLine() {
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
  }
  ~WakeableLine() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // From any thread: the caller types `key`.
  void typeFromAfar(char key) { ASSERT_EQ(write(fds_[1], &key, 1), 1); }
  bool pump() override {
    char key = 0;
    while (read(fds_[0], &key, 1) == 1) feed(std::string(1, key));
    return ScriptedLine::pump();
  }
  int waitFd() const override { return fds_[0]; }
  std::int64_t nextDeadlineUs() const override { return due_us; }

  std::int64_t due_us = 0;  // 0: nothing due

 private:
  int fds_[2] = {-1, -1};
};

class IdleWaitTest : public ::testing::Test {
 protected:
  IdleWaitTest() {
    test_support::useTime(clock_);
    machine_.board().attachComPort(1, line_);
  }
  ~IdleWaitTest() override { test_support::useTime(nullptr); }

  // Output (the echo of a key, say), then keyboard tests until one sleeps,
  // a timer noted before each as a program's clock does (0: none). Answers
  // the polls that took; at most 1000, which no bounded wait needs.
  int pollUntilAWait(std::int64_t timer_us) {
    dos::writeChar('x');
    const std::uint64_t waits = test_support::idleWaitCount();
    int polls = 0;
    while (test_support::idleWaitCount() == waits && polls < 1000) {
      if (timer_us != 0) dos::wakeKeyboardTestAt(timer_us);
      dos::keyPressed();
      ++polls;
    }
    return polls;
  }

  test_support::MachineScope machine_;
  test_support::ManualTime clock_{kStart};
  WakeableLine line_;
};

TEST_F(IdleWaitTest, SleepsUntilTheEarliestOfTheTimerAndTheDueByte) {
  struct Row {
    const char* name;
    std::int64_t timer_in;  // 0: none
    std::int64_t due_in;    // 0: none
    std::int64_t wait_us;
  } rows[] = {
      {"a timer alone", 3000, 0, 3000},
      {"a byte due before the timer", 60'000'000, 700, 700},
      {"the timer before the byte", 50, 700, 50},
      {"a byte due alone", 0, 900, 900},
  };
  for (const Row& row : rows) {
    line_.due_us = row.due_in == 0 ? 0 : clock_.us + row.due_in;
    const std::uint64_t polls_before = test_support::keyboardIdlePolicy().figures().polls;
    const int polls = pollUntilAWait(row.timer_in == 0 ? 0 : clock_.us + row.timer_in);
    EXPECT_EQ(test_support::lastIdleWaitUs(), row.wait_us) << row.name;
    // The output's poll and two quiet ones: no spin before the sleep.
    EXPECT_LE(polls, 3) << row.name;
    EXPECT_EQ(test_support::keyboardIdlePolicy().figures().polls - polls_before,
              static_cast<std::uint64_t>(polls))
        << row.name;
  }
}

// A byte the program took from a line's ring between two tests is
// progress, though neither the screen nor the line shows it: a run of keys
// that came together is read without a sleep between them, and the wait
// comes as soon as they are.
TEST_F(IdleWaitTest, InputTakenBetweenTestsKeepsThemAwake) {
  line_.due_us = clock_.us + 900;  // a bound on any wait this makes
  dos::keyPressed();
  const std::uint64_t waits = test_support::idleWaitCount();
  for (int i = 0; i < 100; ++i) {
    dos::inputTaken();
    dos::keyPressed();
  }
  EXPECT_EQ(test_support::idleWaitCount(), waits) << "a test slept with input taken before it";
  EXPECT_LE(pollUntilAWait(0), 3);
}

// A waiter that does not read keys (a drain, the tail of a cursor key)
// sleeps with a key typed ahead in the buffer: the key's coming is news
// once, its waiting is not. The key-pressed test, whose caller reads keys,
// stays awake while one waits.
TEST_F(IdleWaitTest, AKeyTypedAheadIsNewsOnceToAWaiter) {
  line_.due_us = clock_.us + 900;
  dos::waitForDevices();
  test_support::pushLocalKeys("k");
  const std::uint64_t waits = test_support::idleWaitCount();
  dos::waitForDevices();
  EXPECT_EQ(test_support::idleWaitCount(), waits) << "slept at the poll that found the key";
  dos::waitForDevices();
  EXPECT_EQ(test_support::idleWaitCount(), waits + 1) << "spun with a key waiting";
  EXPECT_EQ(test_support::lastIdleWaitUs(), 900);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(dos::keyPressed());
  EXPECT_EQ(test_support::idleWaitCount(), waits + 1) << "the key-pressed test slept on a key";
}

// The kernel's wait on the line's descriptor ends the sleep: a timer as
// far off as the test's bound on an event or nothing due (no bound at
// all), a key typed while the door sleeps wakes it at once and is the next
// poll's news. (A wait deaf to the line fails the first row at the bound.)
TEST_F(IdleWaitTest, AKeyWakesTheWaitAtOnce) {
  constexpr std::int64_t kFarUs = std::int64_t{test_support::kEventWaitMs} * 1000;
  struct Row {
    const char* name;
    std::int64_t timer_in;
    std::int64_t wait_us;
  } rows[] = {
      {"a timer at the bound", kFarUs, kFarUs},
      {"nothing due", 0, host::IdlePolicy::kUntilWoken},
  };
  const pid_t tid = gettid();
  for (const Row& row : rows) {
    // The caller types once the door's thread sleeps in ppoll.
    std::thread caller([&] {
      test_support::waitUntilInPpoll(tid);
      line_.typeFromAfar('k');
    });
    const auto start = std::chrono::steady_clock::now();
    pollUntilAWait(row.timer_in == 0 ? 0 : clock_.us + row.timer_in);
    const auto slept = std::chrono::steady_clock::now() - start;
    caller.join();
    EXPECT_EQ(test_support::lastIdleWaitUs(), row.wait_us) << row.name;
    EXPECT_LT(slept, test_support::kEventWait) << row.name << ": the key did not end the wait";
    // The key reaches the UART at the next poll.
    dos::keyPressed();
    EXPECT_EQ(pc::inPort(kCom1 + pc::uart::kLsr) & pc::uart::kLsrDataReady, pc::uart::kLsrDataReady)
        << row.name;
    EXPECT_EQ(pc::inPort(kCom1 + pc::uart::kRbr), 'k') << row.name;
  }
}

}  // namespace
