#include "serial/memory.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "dos/heap.h"
#include "support/dos_testing.h"

namespace serial {
namespace {

TEST(SerialMemory, AllocationCountsAgainstTheBudgetAndFailsPastIt) {
  const std::int32_t free_before = dos::heapFreeBytes();
  std::uint8_t* ring = nullptr;
  ASSERT_TRUE(tryAlloc(ring, 4096));
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(dos::heapFreeBytes(), free_before - 4096);
  freeAndClear(ring, 4096);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(dos::heapFreeBytes(), free_before);
  freeAndClear(ring, 4096);  // a null pointer is left alone
  EXPECT_EQ(dos::heapFreeBytes(), free_before);

  test_support::setHeapBudget(100);
  std::uint8_t dummy = 0;
  std::uint8_t* block = &dummy;
  EXPECT_FALSE(tryAlloc(block, 101));
  EXPECT_EQ(block, nullptr) << "a failed allocation leaves null";
  // Nothing else in this test program keeps a block, so the budget was what
  // was free.
  test_support::setHeapBudget(static_cast<std::size_t>(free_before));
}

}  // namespace
}  // namespace serial
