// The call clock: whole seconds measured with the BIOS tick counter.
//
// Each function reads the counter anew; a value of 0 or less means the time
// is used up, the caller has been idle too long, or the status bar clock is
// due for its refresh.
//
//   stamp taken 181 ticks ago -> secondsSince(stamp) == 9; 182 ticks -> 10
#pragma once

#include <cstdint>

namespace kit {

constexpr std::int32_t kIdleLimitSeconds = 300;
constexpr std::int32_t kRefreshPeriodSeconds = 1;

// Whole seconds from the stamp to now: ticks / 18.2, truncated toward zero.
// A stamp later than the counter was taken before midnight, so a day of
// ticks is added and a call across midnight keeps counting.
std::int32_t secondsSince(std::int32_t stamp_ticks);

// doorInfo.secondsLeft - seconds since startTicks; may be 0 or negative.
std::int32_t timeLeft();
// 300 - seconds since lastKeyTicks.
std::int32_t idleTimeLeft();
// 1 - seconds since lastRefreshTicks.
std::int32_t refreshTimeLeft();

// The same from a reading of the counter the caller took (now_ticks), so
// a watch that needs all three reads it once: every reading is a poll
// point of the stand-in PC.
std::int32_t secondsBetween(std::int32_t stamp_ticks, std::int32_t now_ticks);
std::int32_t timeLeftAt(std::int32_t now_ticks);
std::int32_t idleTimeLeftAt(std::int32_t now_ticks);
std::int32_t refreshTimeLeftAt(std::int32_t now_ticks);

// The fewest ticks after which secondsBetween gives `seconds` (0 for 0 or
// less): 19 for 1 second, 182 for 10.
std::int32_t ticksForSeconds(std::int32_t seconds);

}  // namespace kit
