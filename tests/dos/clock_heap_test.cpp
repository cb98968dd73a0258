// The tick counter, the date and time sources and the heap budget.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dos/clock.h"
#include "dos/heap.h"
#include "host/process.h"
#include "pc/poll.h"
#include "support/dos_testing.h"
#include "support/machine_scope.h"
#include "support/machine_time.h"
#include "support/manual_ticks.h"
#include "temp_tree.h"

namespace {

// Tests of clock and heap services that answer from replaceable sources. In-process tests install
// a counter, clock or date source they control, read the service, then compare with values worked
// out by hand or taken from the host. These sources and the heap budget are shared by the whole
// process, so a test that installs a local object takes it out again before the object dies. Where
// a setting must be seen from program start, a probe program runs through the shell with that
// setting and its output is read back from a scratch tree.
TEST(ClockTest, ManualTicksAndThePollPoint) {
  int polls = 0;
  const int id = pc::addPollHandler([&polls] { ++polls; });
  // Starts two ticks short of midnight, so advancing by 5 crosses it: two ticks reach 0 and three
  // more give 3.
  test_support::ManualTicks manual(dos::kTicksPerDay - 2);
  test_support::useTime(&manual);
  EXPECT_EQ(dos::biosTicks(), dos::kTicksPerDay - 2);
  manual.advance(5);
  EXPECT_EQ(dos::biosTicks(), 3);
  test_support::useTime(nullptr);
  // The handler holds a reference to the local polls, so it must be gone before the test returns.
  pc::removePollHandler(id);
  EXPECT_EQ(polls, 2);  // every reading is a poll point
}

// Scales the microseconds since midnight to ticks, rounding down; noon gives half of kTicksPerDay.
// The multiplication comes before the division to keep the fraction, and needs 64 bits.
std::int32_t ticksOfDay(const host::LocalTime& t) {
  const std::int64_t us =
      ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL +
      t.microsecond;
  return static_cast<std::int32_t>(us * dos::kTicksPerDay / (86400LL * 1000000LL));
}

TEST(ClockTest, RealCounterFollowsTheLocalTimeOfDay) {
  if (std::getenv("ARTDESK_CLOCK_SCALE") != nullptr) GTEST_SKIP() << "a scaled clock";
  // The counter is read between two host readings, so its value must lie between theirs however
  // long the calls take.
  const std::int32_t before = ticksOfDay(host::localTime());
  const std::int32_t ticks = dos::biosTicks();
  const std::int32_t after = ticksOfDay(host::localTime());
  if (after < before) GTEST_SKIP() << "midnight passed";
  // One tick either way for the clocks' rounding.
  EXPECT_GE(ticks, before - 1);
  EXPECT_LE(ticks, after + 1);
}

// The scale acts on the time since the program started; measured in the
// probe as ticks across a sleep of known length.
TEST(ClockTest, ClockScaleFromTheEnvironment) {
  struct Row {
    const char* setting;
    double factor;
  };
  // A setting counts only when the whole text is a positive number; empty, non-numeric, negative
  // or trailing text leaves the factor at 1.
  const std::vector<Row> rows = {
      {"1000", 1000.0}, {"250.5", 250.5}, {"", 1.0}, {"fast", 1.0}, {"-4", 1.0}, {"3x", 1.0},
  };
  constexpr int kSleepMs = 100;
  dos_test::TempTree tree;
  for (const Row& row : rows) {
    const std::string command = "ARTDESK_CONSOLE=none ARTDESK_CLOCK_SCALE='" +
                                std::string(row.setting) + "' '" + ARTDESK_DOS_PROBE + "' ticks " +
                                std::to_string(kSleepMs) + " >'" + tree.path("out") + "'";
    // std::system answers a wait status, not an exit code, hence the macros on the next line.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.setting;
    std::istringstream out(tree.read("out"));
    long long elapsed_us = 0;
    std::int32_t before = 0, after = 0;
    ASSERT_TRUE(out >> elapsed_us >> before >> after) << row.setting;
    // Adding a day before the remainder keeps the difference right across midnight: from
    // kTicksPerDay - 10 to 20 is 30 ticks. It holds while less than a day of ticks passes; at
    // factor 1000 the 100 ms sleep counts as only 100 seconds.
    const std::int32_t delta = (after - before + dos::kTicksPerDay) % dos::kTicksPerDay;
    const double ticks_per_us = dos::kTicksPerDay / 86400e6 * row.factor;
    // At least the sleep, at most the time measured around both readings.
    EXPECT_GE(delta, static_cast<std::int32_t>(kSleepMs * 1000 * ticks_per_us) - 1) << row.setting;
    EXPECT_LE(delta, static_cast<std::int32_t>(static_cast<double>(elapsed_us) * ticks_per_us) + 1)
        << row.setting;
  }
}

// The idle wait sleeps until the counter reaches a tick: the microsecond
// answered must be the first at which it reads that tick, at any scale and
// across midnight.
TEST(ClockTest, MicrosecondsAtTicksIsTheFirstMicrosecondOfTheTick) {
  struct Row {
    const char* scale;
    std::int32_t ahead;  // ticks from the counter's reading now
  } rows[] = {
      {"1", 1}, {"1", 19}, {"1", 5460}, {"10", 1}, {"10", 182}, {"250.5", 7}, {"1", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.scale) + " " + std::to_string(row.ahead));
    setenv("ARTDESK_CLOCK_SCALE", row.scale, 1);
    test_support::MachineScope machine;
    test_support::ManualTime clock{5'000'000};
    test_support::useTime(clock);
    const std::int32_t now = dos::biosTicks();
    const std::int32_t target = (now + row.ahead) % dos::kTicksPerDay;
    const std::int64_t at = dos::microsecondsAtTicks(target);
    if (row.ahead == 0) {
      EXPECT_EQ(at, clock.us) << "the counter reads it now";
    } else {
      clock.us = at - 1;
      EXPECT_EQ(dos::biosTicks(), (target + dos::kTicksPerDay - 1) % dos::kTicksPerDay);
      clock.us = at;
      EXPECT_EQ(dos::biosTicks(), target);
    }
    test_support::useTime(nullptr);
  }
  unsetenv("ARTDESK_CLOCK_SCALE");

  // The tick just passed is a day ahead, less a tick.
  test_support::MachineScope machine;
  test_support::ManualTime clock{5'000'000};
  test_support::useTime(clock);
  const std::int32_t before = (dos::biosTicks() + dos::kTicksPerDay - 1) % dos::kTicksPerDay;
  const std::int64_t at = dos::microsecondsAtTicks(before);
  EXPECT_GT(at - clock.us, 86399'000'000);
  clock.us = at;
  EXPECT_EQ(dos::biosTicks(), before);
  test_support::useTime(nullptr);

  // A test's counter that moves only when told may move at any moment: a
  // tick of it is due now, so no wait sleeps past it.
  test_support::ManualTicks manual(1000);
  test_support::useTime(&manual);
  const std::int64_t before_us = pc::machineMicroseconds();
  const std::int64_t due_us = dos::microsecondsAtTicks(1001);
  EXPECT_GE(due_us, before_us);
  EXPECT_LE(due_us, pc::machineMicroseconds());
  test_support::useTime(nullptr);
}

TEST(ClockTest, DateTimeSourceStandsInForTheLocalClock) {
  struct Fixed : dos::DateTimeSource {
    dos::DosDate date() override { return {1998, 1, 5, 1}; }
    dos::DosTime time() override { return {13, 7, 9, 50}; }
  } fixed;
  test_support::useDateTime(&fixed);
  const dos::DosDate d = dos::getDate();
  const dos::DosTime t = dos::getTime();
  // Back to the local clock before the checks, since the second half compares against the host.
  test_support::useDateTime(nullptr);
  EXPECT_EQ(d.year, 1998);
  EXPECT_EQ(d.day_of_week, 1);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.second, 9);

  const host::LocalTime now = host::localTime();
  const dos::DosDate real = dos::getDate();
  if (real.day == now.day) {  // not across midnight
    EXPECT_EQ(real.year, now.year);
    EXPECT_EQ(real.month, now.month);
    EXPECT_EQ(real.day_of_week, now.day_of_week);
  }
}

TEST(HeapTest, AllocationsAgainstTheBudget) {
  // What other code holds stays counted; the budget is set above it.
  test_support::setHeapBudget(1u << 30);
  // Free bytes are the budget less what is held, so the difference gives the bytes in use. With 24
  // held, the budget becomes 1024 and exactly 1000 are free.
  const std::size_t held = (1u << 30) - static_cast<std::size_t>(dos::heapFreeBytes());
  test_support::setHeapBudget(held + 1000);

  struct Step {
    const char* what;
    bool allocate;  // else release the block of this size allocated last
    std::size_t size;
    bool obtained;
    std::int32_t free_after;
  };
  // Each row continues from the one before: 1000 - 400 leaves 600, and taking 600 leaves 0. A
  // refused request must leave the free count unchanged. Releases take the newest block, so their
  // sizes must follow the reverse order of allocation.
  const std::vector<Step> steps = {
      {"first block", true, 400, true, 600},
      {"up to the budget", true, 600, true, 0},
      {"one byte past it", true, 1, false, 0},
      {"release 600", false, 600, true, 600},
      {"one past the free bytes", true, 601, false, 600},
      {"exactly the free bytes", true, 600, true, 0},
      {"release it again", false, 600, true, 600},
      {"and the first", false, 400, true, 1000},
  };
  std::vector<std::pair<void*, std::size_t>> blocks;
  for (const Step& step : steps) {
    if (step.allocate) {
      void* block = dos::heapAllocate(step.size);
      EXPECT_EQ(block != nullptr, step.obtained) << step.what;
      // Only obtained blocks are recorded; a refused one would otherwise be released in place of a
      // real block.
      if (block != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(block);
        bool zero = true;
        for (std::size_t i = 0; i < step.size; ++i) zero = zero && bytes[i] == 0;
        EXPECT_TRUE(zero) << step.what << ": not zero-filled";
        blocks.emplace_back(block, step.size);
      }
    } else {
      ASSERT_FALSE(blocks.empty()) << step.what;
      dos::heapRelease(blocks.back().first, blocks.back().second);
      blocks.pop_back();
    }
    EXPECT_EQ(dos::heapFreeBytes(), step.free_after) << step.what;
  }
  dos::heapRelease(nullptr, 50);  // ignored
  EXPECT_EQ(dos::heapFreeBytes(), 1000);
  test_support::setHeapBudget(600000);
}

// The braced statement runs in a child process, so its budget of 100 and its exit do not touch
// this one. The pattern is anchored at both ends: the message must be all that reaches standard
// error.
TEST(HeapDeathTest, OutOfMemoryIsRuntimeError203) {
  setenv("ARTDESK_CONSOLE", "none", 1);
  EXPECT_EXIT(
      {
        test_support::setHeapBudget(100);
        dos::heapAllocateOrDie(200);
      },
      ::testing::ExitedWithCode(203), "^Runtime error 203 at allocate 200 bytes\\.\n$");
}

TEST(HeapTest, BudgetFromTheEnvironment) {
  dos_test::TempTree tree;
  struct Row {
    const char* setting;
    const char* free_bytes;
  };
  // An empty or non-numeric setting falls back to 600000, the figure the budget test above puts
  // back when it ends.
  for (const Row& row : {Row{"12345", "12345\n"}, Row{"", "600000\n"}, Row{"lots", "600000\n"}}) {
    const std::string command = "ARTDESK_CONSOLE=none ARTDESK_HEAP='" + std::string(row.setting) +
                                "' '" + ARTDESK_DOS_PROBE + "' heapfree >'" + tree.path("out") +
                                "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << row.setting;
    EXPECT_EQ(tree.read("out"), row.free_bytes) << row.setting;
  }
}

}  // namespace
