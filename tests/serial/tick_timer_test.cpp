/*
 * Checks a timer's expiry tick and its behaviour over midnight, on a clock set by hand. One table
 * gives each timer's start and length, then the clock readings at which it is polled.
 */
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dos/clock.h"
#include "support/manual_ticks.h"

namespace serial {
namespace {

TEST(TickTimer, ExpiryAcrossTheDay) {
  struct Case {
    const char* name;
    // Start plus the capped length, not wrapped at midnight: 1572990 + 100 stays 1573090, though a
    // day has 1573040 ticks. A reading below the start counts as the next day, so 10 after start
    // 1000 has expired.
    std::int32_t start, timeout_ticks, expiry;
    std::vector<std::pair<std::int32_t, bool>> polls;  // now, expired
  } cases[] = {
      // A timer never runs longer than one day.
      {"2000000 ticks are capped", 1000, 2000000, 1000 + ticksPerDay, {{500, false}}},
      // 40 + 1573040 = 1573080 is not above the expiry, nor is 50 + 1573040;
      // 60 + 1573040 is.
      {"midnight pair",
       1572990,
       100,
       1573090,
       {{1573000, false}, {40, false}, {50, false}, {60, true}}},
      {"not before the expiry tick", 1000, 50, 1050, {{1050, false}, {1051, true}, {10, true}}},
      {"0 ticks expire at the next tick", 500, 0, 500, {{500, false}, {501, true}}},
      {"a negative count expires at once", 500, -1, 499, {{500, true}}},
  };
  test_support::ManualTicks clock;
  test_support::useTime(&clock);
  initTickTimers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set(c.start);
    TickTimer timer;
    startTimer(timer, c.timeout_ticks);
    EXPECT_EQ(timer.start, c.start);
    EXPECT_EQ(timer.expiry, c.expiry);
    for (auto [now, expired] : c.polls) {
      clock.set(now);
      EXPECT_EQ(timerExpired(timer), expired) << "at now " << now;
    }
  }
  test_support::useTime(nullptr);
}

}  // namespace
}  // namespace serial
