#include "serial/tick_timer.h"

#include "dos/clock.h"
#include "dos/console.h"

namespace serial {

namespace {

// The counter the timers read. The stand-in's counter is read whole, so no
// second read is needed to get a consistent 32-bit value.
std::int32_t (*tickCounter)() = &dos::biosTicks;

// 32-bit addition that wraps like register arithmetic instead of
// overflowing; it only matters for counts no real counter reaches.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

void initTickTimers() { tickCounter = &dos::biosTicks; }

void startTimer(TickTimer& timer, std::int32_t timeout_ticks) {
  if (timeout_ticks > ticksPerDay) timeout_ticks = ticksPerDay;
  timer.start = tickCounter();
  timer.expiry = wrappingAdd(timer.start, timeout_ticks);
}

bool timerExpired(const TickTimer& timer) {
  const std::int32_t now = tickCounter();
  bool expired = now > timer.expiry;
  // Earlier than the start: the counter has gone through midnight since.
  if (!expired && now < timer.start) expired = wrappingAdd(now, ticksPerDay) > timer.expiry;
  // A loop polling the timer may sleep in the keyboard test: not past the
  // tick at which the timer runs out.
  if (!expired) {
    dos::wakeKeyboardTestAt(dos::microsecondsAtTicks(wrappingAdd(timer.expiry, 1) % ticksPerDay));
  }
  return expired;
}

}  // namespace serial
