// Tick timers: waits measured in BIOS ticks (1/18.2 s).
//
// A timer is started for a number of ticks and then polled. The counter goes
// back to 0 at midnight; a timer survives that wrap once, and no timer runs
// longer than one day.
//
//   TickTimer timer;
//   startTimer(timer, 100);             // about 5.5 s
//   while (!timerExpired(timer)) { ... }
//
// Every comparison is made on signed 32-bit values, so a negative count
// expires at once and a count of 0 at the next tick.
#pragma once

#include <cstdint>

namespace serial {

// Ticks in 24 hours (1800B0h); the counter runs 0 .. ticksPerDay - 1.
inline constexpr std::int32_t ticksPerDay = 1573040;

// A plain value owned by its user: the tick count when started, and that
// count plus the requested ticks (above ticksPerDay across midnight).
struct TickTimer {
  std::int32_t start = 0;
  std::int32_t expiry = 0;
};

// Binds the timers to the BIOS tick counter; run once at start-up, after the
// port interface and the UART layer.
void initTickTimers();

// Starts the timer for timeout_ticks, capped at one day.
void startTimer(TickTimer& timer, std::int32_t timeout_ticks);

// Whether the timer has run out, taking one midnight wrap into account.
bool timerExpired(const TickTimer& timer);

}  // namespace serial
