#include "host/idle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

constexpr std::int64_t kStart = 1'000'000;  // a monotonic time, microseconds
constexpr int kQuiet = IdlePolicy::kQuietPolls;

// Runs polls one microsecond apart from kStart; answers the last poll's wait.
struct Step {
  int polls;                 // quiet polls before the one looked at
  bool progress_last;        // the poll looked at achieved something
  std::int64_t elapsed_us;   // time of the poll looked at, after kStart
  std::int64_t deadline_in;  // its deadline, relative to that time (0: none)
};

std::int64_t lastWait(const Step& step) {
  IdlePolicy policy;
  policy.poll(true, kStart, 0);  // the run starts with something done
  std::int64_t now = kStart;
  for (int i = 0; i < step.polls; ++i) policy.poll(false, ++now, 0);
  const std::int64_t at = kStart + step.elapsed_us;
  return policy.poll(step.progress_last, at, step.deadline_in == 0 ? 0 : at + step.deadline_in);
}

TEST(IdlePolicy, BlocksOnlyAfterALongQuietRun) {
  struct Row {
    const char* name;
    Step step;
    std::int64_t wait_us;
  } rows[] = {
      {"one quiet poll short of the run", {kQuiet - 2, false, 5000, 0}, 0},
      {"the run is long enough", {kQuiet - 1, false, 5000, 0}, IdlePolicy::kUntilWoken},
      {"long enough but younger than 2 ms", {kQuiet - 1, false, 1500, 0}, 0},
      {"2 ms old", {kQuiet - 1, false, IdlePolicy::kQuietUs, 0}, IdlePolicy::kUntilWoken},
      {"output (or any progress) ends the run", {kQuiet * 3, true, 9000, 0}, 0},
      {"a deadline", {kQuiet, false, 5000, 700}, 700},
      {"a deadline minutes ahead: no cap", {kQuiet, false, 5000, 300'000'000}, 300'000'000},
      {"a deadline already due", {kQuiet, false, 5000, -50}, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lastWait(row.step), row.wait_us) << row.name;
  }
}

// A wait that does nothing between its polls sleeps at once for a
// deadline; with nothing due it waits for a quiet run as any poll does.
TEST(IdlePolicy, AWaitingPollSleepsAtOnceForADeadline) {
  IdlePolicy policy;
  EXPECT_EQ(policy.pollWaiting(true, kStart, kStart + 900), 0) << "progress";
  EXPECT_EQ(policy.pollWaiting(false, kStart + 1, kStart + 900), 899);
  EXPECT_EQ(policy.pollWaiting(false, kStart + 2, 0), 0) << "nothing due: a quiet run first";
  EXPECT_EQ(policy.pollWaiting(false, kStart + 3, kStart + 2), 0) << "due already";
}

TEST(IdlePolicy, ProgressStartsTheCountAgain) {
  IdlePolicy policy;
  std::int64_t now = kStart;
  policy.poll(true, now, 0);
  for (int i = 0; i < kQuiet - 1; ++i) policy.poll(false, now += 100, 0);
  EXPECT_EQ(policy.quietPolls(), kQuiet - 1);
  policy.poll(true, now += 100, 0);  // a line of a display, say
  EXPECT_EQ(policy.quietPolls(), 0);
  for (int i = 0; i < kQuiet - 1; ++i) {
    EXPECT_EQ(policy.poll(false, now += 100, 0), 0) << "quiet poll " << i + 1 << " after output";
  }
  EXPECT_GT(policy.poll(false, now += 100, 0), 0);
}

}  // namespace
}  // namespace host
