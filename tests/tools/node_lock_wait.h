// Waits until no process holds node N's byte of HOME/nodes/.lock, as the
// door servers and launchers take it: the end of a call seen from outside.
//
//   EXPECT_TRUE(tools_test::waitForFreeNode(home, 1));
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/event_wait.h"

namespace tools_test {

inline testing::AssertionResult waitForFreeNode(const std::filesystem::path& home, int node) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
  const int fd = open((home / "nodes/.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return testing::AssertionFailure() << "no lock file";
  for (;;) {
    flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = node;
    range.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK) {
      close(fd);
      return testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      close(fd);
      return testing::AssertionFailure() << "node " << node << " stayed locked";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tools_test
