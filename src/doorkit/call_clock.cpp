#include "doorkit/call_clock.h"

#include "doorkit/door_state.h"
#include "dos/clock.h"

namespace kit {

namespace {
// Allowances come from the BBS's record and the sysop's keys, so the
// subtraction is done wide and wrapped back to 32 bits instead of overflowing.
std::int32_t minus(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
}  // namespace

std::int32_t secondsBetween(std::int32_t stamp_ticks, std::int32_t now_ticks) {
  std::int64_t ticks = static_cast<std::int64_t>(now_ticks) - stamp_ticks;
  if (ticks < 0) ticks += dos::kTicksPerDay;
  return static_cast<std::int32_t>(static_cast<double>(ticks) / dos::kTicksPerSecond);
}

std::int32_t secondsSince(std::int32_t stamp_ticks) {
  return secondsBetween(stamp_ticks, dos::biosTicks());
}

std::int32_t timeLeftAt(std::int32_t now_ticks) {
  const DoorState& s = doorState();
  return minus(s.doorInfo.secondsLeft(), secondsBetween(s.startTicks, now_ticks));
}

std::int32_t idleTimeLeftAt(std::int32_t now_ticks) {
  return minus(kIdleLimitSeconds, secondsBetween(doorState().lastKeyTicks, now_ticks));
}

std::int32_t refreshTimeLeftAt(std::int32_t now_ticks) {
  return minus(kRefreshPeriodSeconds, secondsBetween(doorState().lastRefreshTicks, now_ticks));
}

std::int32_t ticksForSeconds(std::int32_t seconds) {
  if (seconds <= 0) return 0;
  // A day of ticks is the most secondsBetween ever counts.
  if (seconds > dos::kTicksPerDay / 18) return dos::kTicksPerDay;
  // The product's rounding is checked against the division the watch makes.
  auto ticks = static_cast<std::int32_t>(static_cast<double>(seconds) * dos::kTicksPerSecond);
  while (ticks > 0 && secondsBetween(0, ticks - 1) >= seconds) --ticks;
  while (secondsBetween(0, ticks) < seconds) ++ticks;
  return ticks;
}

std::int32_t timeLeft() { return timeLeftAt(dos::biosTicks()); }

std::int32_t idleTimeLeft() { return idleTimeLeftAt(dos::biosTicks()); }

std::int32_t refreshTimeLeft() { return refreshTimeLeftAt(dos::biosTicks()); }

}  // namespace kit
