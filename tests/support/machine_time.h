// Time sources a test puts on its machine (pc/time_source.h) in place of
// the real clock, and ManualTime, microseconds (the UART model's and the
// lines' time) that move only when told:
//
//   test_support::ManualTime clock{5'000'000};
//   test_support::useTime(clock);     // the machine's time is 5 s
//   clock.us += 1000;
//   test_support::useTime(nullptr);   // the real clock again
//
// A source must outlive its use on the machine (manual_ticks.h has the
// sources that keep the BIOS tick count).
#pragma once

#include <cstdint>

#include "host/process.h"
#include "pc/machine.h"
#include "pc/time_source.h"

namespace test_support {

// Puts the source on the current machine; nullptr: the real clock again.
inline void useTime(pc::TimeSource* source) { pc::currentMachine().setTimeSource(source); }
inline void useTime(pc::TimeSource& source) { useTime(&source); }

class ManualTime final : public pc::TimeSource {
 public:
  explicit ManualTime(std::int64_t start_us) : us(start_us) {}
  std::int64_t microseconds() override { return us; }

  std::int64_t us;
};

}  // namespace test_support
