// The time source of the stand-in PC, the one clock every part of the
// machine reads: the UART model (its baud timing and time-outs), the host
// lines of mapped COM ports (stream_line.h's clock), the idle wait's pace
// and the DOS clock (the real tick counter moves with it). The machine
// holds one; the real clock unless one is put in its place.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  // Monotonic microseconds.
  virtual std::int64_t microseconds() = 0;
  // The BIOS tick count (ticks since midnight) when this source keeps one
  // of its own, as a clock that moves only when told does; none: the DOS
  // clock counts the ticks from microseconds() and the time of day.
  virtual std::optional<std::int32_t> biosTicks() { return std::nullopt; }
};

class RealTime final : public TimeSource {
 public:
  std::int64_t microseconds() override;
};

// The current machine's time (machine.h), as a plain function: the clock
// the host lines of mapped COM ports are given.
std::int64_t machineMicroseconds();

}  // namespace pc
