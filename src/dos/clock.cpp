#include "dos/clock.h"

#include <optional>
#include <string>

#include "dos/machine_state.h"
#include "dos/program.h"
#include "dos/settings.h"
#include "host/process.h"
#include "pc/machine.h"
#include "pc/poll.h"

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

  std::int32_t ticks() const {
    const std::int64_t elapsed_us = pc::machineMicroseconds() - start_monotonic_us;
    const auto scaled_us = static_cast<std::int64_t>(static_cast<double>(elapsed_us) * scale);
    const std::int64_t of_day_us = (start_of_day_us + scaled_us) % kMicrosecondsPerDay;
    // Below 8.64e10 us times 1573040 stays well inside 64 bits.
    return static_cast<std::int32_t>(of_day_us * kTicksPerDay / kMicrosecondsPerDay);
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
