#include "doorkit/call_clock.h"

#include <gtest/gtest.h>

#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "support/machine_scope.h"
#include "support/manual_ticks.h"

namespace kit {
namespace {

// The clock reads only the tick counter and DoorState, so a manual tick
// source and a fresh state are all it needs.
class CallClockTest : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  void SetUp() override { test_support::useTime(&ticks_); }
  void TearDown() override { test_support::useTime(nullptr); }

  test_support::ManualTicks ticks_;
};

constexpr std::int32_t kDay = dos::kTicksPerDay;

TEST_F(CallClockTest, SecondsSinceTruncatesTicksOver18Point2) {
  struct Case {
    const char* name;
    std::int32_t stamp, now, seconds;
  } cases[] = {
      {"same tick", 1000, 1000, 0},
      {"18 ticks", 1000, 1018, 0},
      {"19 ticks", 1000, 1019, 1},
      {"181 ticks", 1000, 1181, 9},
      {"182 ticks", 1000, 1182, 10},
      {"a day less a tick", 0, kDay - 1, 86430},
      {"182 ticks across midnight", kDay - 10, 172, 10},
      {"one tick across midnight", kDay - 1, 0, 0},
  };
  for (const auto& c : cases) {
    ticks_.set(c.now);
    EXPECT_EQ(secondsSince(c.stamp), c.seconds) << c.name;
  }
}

TEST_F(CallClockTest, TimeIdleAndRefreshCountFromTheirStamps) {
  struct Case {
    const char* name;
    std::int32_t allowance_seconds;
    std::int32_t stamp;  // startTicks, lastKeyTicks and lastRefreshTicks
    std::int32_t now;
    std::int32_t time_left, idle_left, refresh_left;
  } cases[] = {
      {"right after start-up", 5400, 500, 500, 5400, 300, 1},
      {"after 19 ticks the refresh is due", 5400, 500, 519, 5399, 299, 0},
      {"70 minutes into a 90-minute call", 5400, 500, 500 + 76440, 1200, -3900, -4199},
      {"allowance already used up", -5, 500, 500, -5, 300, 1},
      {"five seconds either side of midnight", 5400, kDay - 91, 91, 5390, 290, -9},
  };
  for (const auto& c : cases) {
    DoorState& s = doorState();
    s.doorInfo.setSecondsLeft(c.allowance_seconds);
    s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = c.stamp;
    ticks_.set(c.now);
    EXPECT_EQ(timeLeft(), c.time_left) << c.name;
    EXPECT_EQ(idleTimeLeft(), c.idle_left) << c.name;
    EXPECT_EQ(refreshTimeLeft(), c.refresh_left) << c.name;
  }
}

TEST_F(CallClockTest, EachStampDrivesOnlyItsOwnSpan) {
  DoorState& s = doorState();
  s.doorInfo.setSecondsLeft(600);
  s.startTicks = 0;
  s.lastKeyTicks = 1820;      // a key 100 s into the call
  s.lastRefreshTicks = 3621;  // refreshed 19 ticks ago
  ticks_.set(3640);           // 200 s into the call
  EXPECT_EQ(timeLeft(), 400);
  EXPECT_EQ(idleTimeLeft(), 200);
  EXPECT_EQ(refreshTimeLeft(), 0);
}

}  // namespace
}  // namespace kit
