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

TEST(IdlePolicy, BlocksAfterAShortQuietRun) {
  struct Row {
    const char* name;
    Step step;
    std::int64_t wait_us;
  } rows[] = {
      {"the first quiet poll after progress", {kQuiet - 2, false, 1, 0}, 0},
      {"the run is long enough", {kQuiet - 1, false, 2, 0}, IdlePolicy::kUntilWoken},
      {"no time passed: polls alone count", {kQuiet - 1, false, 0, 0}, IdlePolicy::kUntilWoken},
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

// The figures count what the policy answered: a door that keys come to one
// at a time polls a bounded number of times per key, however long it then
// waits for the next, and blocks once per key.
TEST(IdlePolicy, FiguresShowPollsPerEventBounded) {
  struct Row {
    const char* name;
    int keys;
    std::int64_t deadline_in;  // 0: nothing due
  } rows[] = {
      {"one key, nothing due", 1, 0},
      {"a hundred keys, nothing due", 100, 0},
      {"a hundred keys, a timer ahead", 100, 40'000},
  };
  for (const Row& row : rows) {
    IdlePolicy policy;
    std::int64_t now = kStart;
    for (int key = 0; key < row.keys; ++key) {
      // The key's poll, its echo's, then quiet polls until the policy
      // answers a block (a door loops like this until woken).
      policy.poll(true, now += 10, 0);
      policy.poll(true, now += 10, 0);
      const std::int64_t deadline = row.deadline_in == 0 ? 0 : now + row.deadline_in;
      int polls = 0;
      while (policy.poll(false, now += 1, deadline) == 0) {
        ASSERT_LT(++polls, 1000) << row.name << ": no block after key " << key;
      }
      now += 200'000;  // the caller's next key, 0.2 s on
    }
    const IdlePolicy::Figures& f = policy.figures();
    EXPECT_EQ(f.blocks, static_cast<std::uint64_t>(row.keys)) << row.name;
    EXPECT_EQ(f.progress, static_cast<std::uint64_t>(2 * row.keys)) << row.name;
    EXPECT_EQ(f.polls, static_cast<std::uint64_t>((2 + kQuiet) * row.keys)) << row.name;
  }
}

}  // namespace
}  // namespace host
