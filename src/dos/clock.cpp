#include "dos/clock.h"

#include <cmath>
#include <optional>
#include <string>

#include "dos/machine_state.h"
#include "dos/program.h"
#include "dos/settings.h"
#include "host/process.h"
#include "pc/machine.h"
#include "pc/poll.h"
#include "pc/time_source.h"

namespace dos {

namespace {

constexpr std::int64_t kMicrosecondsPerDay = 86400LL * 1000000LL;

// ARTDESK_CLOCK_SCALE; a bad one has ended start-up already
// (checkSettings), and a test program that skips the check gets 1.
double clockScale() {
  std::string problem;
  return parseClockScaleSetting(environment("ARTDESK_CLOCK_SCALE"), problem).value_or(1.0);
}

std::int64_t microsecondOfDay(const host::LocalTime& t) {
  return ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1000000LL +
         t.microsecond;
}

// The real counter: the local time of day at the first reading, moved on by
// the monotonic clock (times the scale) since then, so that neither a wall
// clock adjustment nor a scale makes it jump; it wraps at midnight.
struct RealClock {
  std::int64_t start_of_day_us;
  std::int64_t start_monotonic_us;
  double scale;

  RealClock()
      : start_of_day_us(microsecondOfDay(host::localTime())),
        start_monotonic_us(pc::machineMicroseconds()),
        scale(clockScale()) {}

  std::int32_t ticks() const { return ticksAt(pc::machineMicroseconds()); }

  std::int32_t ticksAt(std::int64_t machine_us) const {
    const std::int64_t elapsed_us = machine_us - start_monotonic_us;
    const auto scaled_us = static_cast<std::int64_t>(static_cast<double>(elapsed_us) * scale);
    const std::int64_t of_day_us = (start_of_day_us + scaled_us) % kMicrosecondsPerDay;
    // Below 8.64e10 us times 1573040 stays well inside 64 bits.
    return static_cast<std::int32_t>(of_day_us * kTicksPerDay / kMicrosecondsPerDay);
  }

  // The inverse of ticksAt: the first microsecond from now on at which
  // the counter reads `target`.
  std::int64_t microsecondsAt(std::int32_t target) const {
    const std::int64_t now_us = pc::machineMicroseconds();
    if (ticksAt(now_us) == target) return now_us;
    // The tick's first microsecond of the day, rounded up, and how far
    // ahead of now it lies on the scaled clock.
    const std::int64_t tick_start_us =
        (std::int64_t{target} * kMicrosecondsPerDay + kTicksPerDay - 1) / kTicksPerDay;
    const auto now_scaled_us =
        static_cast<std::int64_t>(static_cast<double>(now_us - start_monotonic_us) * scale);
    const std::int64_t now_of_day_us = (start_of_day_us + now_scaled_us) % kMicrosecondsPerDay;
    std::int64_t ahead_us = tick_start_us - now_of_day_us;
    if (ahead_us <= 0) ahead_us += kMicrosecondsPerDay;
    auto at_us =
        now_us + static_cast<std::int64_t>(std::ceil(static_cast<double>(ahead_us) / scale));
    // The scaling's rounding may leave it a microsecond short.
    for (int i = 0; i < 4 && ticksAt(at_us) != target; ++i) ++at_us;
    return at_us;
  }
};

// The machine's real counter, started at its first reading.
struct ClockState {
  std::optional<RealClock> real;
};

RealClock& realClock() {
  ClockState& c = pc::currentMachine().part<ClockState>();
  if (!c.real) c.real.emplace();
  return *c.real;
}

// A date and time put in place of the local clock's; nullptr for none.
DateTimeSource* dateTimeSource() { return pc::currentMachine().part<DateTimeState>().source; }

}  // namespace

std::int32_t biosTicks() {
  pc::pollPoint();
  if (const std::optional<std::int32_t> own = pc::currentMachine().time().biosTicks()) return *own;
  return realClock().ticks();
}

std::int64_t microsecondsAtTicks(std::int32_t ticks) {
  if (pc::currentMachine().time().biosTicks()) return pc::machineMicroseconds();
  return realClock().microsecondsAt(ticks);
}

DosDate getDate() {
  if (DateTimeSource* source = dateTimeSource(); source != nullptr) return source->date();
  const host::LocalTime t = host::localTime();
  return DosDate{static_cast<std::uint16_t>(t.year), static_cast<std::uint8_t>(t.month),
                 static_cast<std::uint8_t>(t.day), static_cast<std::uint8_t>(t.day_of_week)};
}

DosTime getTime() {
  if (DateTimeSource* source = dateTimeSource(); source != nullptr) return source->time();
  const host::LocalTime t = host::localTime();
  return DosTime{static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                 static_cast<std::uint8_t>(t.second),
                 static_cast<std::uint8_t>(t.microsecond / 10000)};
}

std::int32_t utcOffsetSeconds() {
  if (DateTimeSource* source = dateTimeSource(); source != nullptr)
    return source->utcOffsetSeconds();
  return host::localTime().utc_offset_seconds;
}

}  // namespace dos
