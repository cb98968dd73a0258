// The time source of the stand-in PC: a monotonic clock in microseconds,
// read by the UART model (its baud timing, unless its options name a clock
// of their own) and the DOS clock (the real tick counter moves with it).
// The machine holds one; the real clock unless one is put in its place.
#pragma once

#include <cstdint>

namespace pc {

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual std::int64_t microseconds() = 0;
};

class RealTime final : public TimeSource {
 public:
  std::int64_t microseconds() override;
};

// The current machine's time (machine.h), as a plain function.
std::int64_t machineMicroseconds();

}  // namespace pc
