// Waiting for a region lock another process holds: the wait blocks in the
// kernel and takes the lock the moment it is let go, slice by slice, with
// the caller's watch between slices and the lock violation at the bound.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "dos/checked_file.h"
#include "dos/files.h"
#include "temp_tree.h"

namespace {

using dos_test::TempTree;

constexpr std::uint32_t kLockByte = 0x7FFFFFFF;

// Whether the kernel lists a lock request on the file that waits for
// another's lock ("N: -> OFDLCK ADVISORY WRITE -1 MAJ:MIN:INODE START END").
bool aLockRequestWaits(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("Headers.Dat", "");
    held_.open("T:\\HEADERS.DAT", dos::access::kReadWrite);
    held_.lock(kLockByte, 1);
  }
  TempTree tree_;
  dos::File held_;
};

// A slice far longer than the test: the waiter can only have the lock
// because the holder let go, not because it looked again.
TEST_F(LockWaitTest, AWaiterTakesTheLockTheMomentItIsLetGo) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the waiter in";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dos::Handle h = 0;
    if (dos::openFile("T:\\HEADERS.DAT", dos::access::kReadWrite, h) != 0) _exit(2);
    const std::uint16_t code = dos::lockRegionWaiting(h, kLockByte, 1, 600000);
    _exit(code == 0 ? 0 : code == dos::error::kLockViolation ? 1 : 3);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string file = tree_.path("Headers.Dat");
  while (!aLockRequestWaits(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(aLockRequestWaits(file)) << "the child never waited";
  held_.unlock(kLockByte, 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The caller's watch runs between slices while the region stays held, and
// at the bound the wait ends with the lock violation.
TEST_F(LockWaitTest, TheWaitIsWatchedAndEndsAtItsBound) {
  setenv("ARTDESK_CONSOLE", "none", 1);
  EXPECT_EXIT(
      {
        dos::File f;
        f.open("T:\\HEADERS.DAT", dos::access::kReadWrite);
        dos::LockWait wait;
        wait.between_slices = [] {
          static int slices = 0;
          if (++slices == 3) std::fputs("watched three times\n", stderr);
        };
        wait.bound_ms = 500;
        f.lock(kLockByte, 1, wait);
        _exit(0);
      },
      ::testing::ExitedWithCode(33),
      "watched three times\n(.|\n)*Runtime error 33 at lock T:\\\\HEADERS\\.DAT\\.");
}

}  // namespace
