// The time source of the stand-in PC: a monotonic clock in microseconds,
// read by the UART model (its baud timing), the lines (their pacing and
// deadlines) and the DOS clock (the tick counter). The machine holds one;
// the real clock unless a test puts one in its place.
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual std::int64_t microseconds() = 0;
  // The BIOS tick counter when this source sets it itself (a test's clock
  // that moves only when told); nothing when the DOS clock derives it.
  virtual std::optional<std::int32_t> biosTicks() { return std::nullopt; }
};

class RealTime final : public TimeSource {
 public:
  std::int64_t microseconds() override;
};

// The current machine's time (machine.h), as a plain function for the
// lines' clock.
std::int64_t machineMicroseconds();

}  // namespace pc
