// How long a test waits for an event it expects (a byte, a screen, an exit):
// far beyond what the slowest run needs (sanitizers on a loaded machine), so
// reaching it means the event never came. A wait returns as soon as its
// event comes, so the bound costs a passing run nothing. A check that
// something does NOT happen keeps a short wait of its own.
#pragma once

#include <chrono>

namespace test_support {

inline constexpr int kEventWaitMs = 30'000;
inline constexpr std::chrono::milliseconds kEventWait{kEventWaitMs};

}  // namespace test_support
