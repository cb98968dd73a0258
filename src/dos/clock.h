// BIOS tick counter and DOS date and time.
//
// Ticks count from local midnight at 18.2 a second, 1573040 a day, and are
// read as one 32-bit value. ARTDESK_CLOCK_SCALE (default 1) makes the real
// counter run that many times faster, for demos and tests. The counter
// follows the machine's time source (pc/time_source.h): the real one counts
// from the time of day, a source that keeps a tick count of its own (a
// test's clock that moves only when told) gives that.
// Reading the counter is a poll point of the stand-in PC.
#pragma once

#include <cstdint>

namespace dos {

constexpr std::int32_t kTicksPerDay = 1573040;
constexpr double kTicksPerSecond = 18.2;

std::int32_t biosTicks();
// The machine time (pc::machineMicroseconds) at which the counter next
// reads `ticks` (0 .. kTicksPerDay - 1), less than a day ahead; now when it
// reads that already. Now when the time source keeps a tick count of its
// own (a test's clock): its ticks move when told, at any moment, so a wait
// for one of them must not sleep.
std::int64_t microsecondsAtTicks(std::int32_t ticks);

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;        // 1..12
  std::uint8_t day;          // 1..31
  std::uint8_t day_of_week;  // 0 = Sunday
};
struct DosTime {
  std::uint8_t hour, minute, second, hundredths;
};

DosDate getDate();
DosTime getTime();
// How far local time is ahead of UTC, in seconds (west of Greenwich: below
// 0), as the TZ setting told a DOS C library.
std::int32_t utcOffsetSeconds();

}  // namespace dos
