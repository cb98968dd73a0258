// Time sources that keep the BIOS tick count themselves (the DOS clock's
// biosTicks() answers their count) and leave the microseconds real:
//
//   test_support::ManualTicks ticks{1000};
//   test_support::useTime(ticks);     // biosTicks() answers 1000
//   ticks.advance(18);                // and now 1018
#pragma once

#include <cstdint>
#include <optional>

#include "dos/clock.h"
#include "host/process.h"
#include "pc/time_source.h"
#include "support/machine_time.h"

namespace test_support {

// The tick count is what ticks() answers; the microseconds are real.
class TickSource : public pc::TimeSource {
 public:
  virtual std::int32_t ticks() = 0;
  std::int64_t microseconds() override { return host::monotonicMicroseconds(); }
  std::optional<std::int32_t> biosTicks() override { return ticks(); }
};

class ManualTicks final : public TickSource {
 public:
  explicit ManualTicks(std::int32_t start = 0) : now_(start) {}
  std::int32_t ticks() override { return now_; }
  void set(std::int32_t t) { now_ = t; }
  void advance(std::int32_t by) { now_ = (now_ + by) % dos::kTicksPerDay; }

 private:
  std::int32_t now_;
};

}  // namespace test_support
