/*
 * Checks that the two text segments are views of one cell array, and that access outside it is
 * dropped on writing and reads as 0xFFFF. The screen state is global, so each test resets it
 * first.
 */
#include "pc/video_memory.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(VideoMemory, BothTextSegmentsShowTheSameCells) {
  resetVideoMemory(25);
  // Offsets count bytes, two per cell: cell 164 lies at offset 328.
  pokeVideo(kColourSegment, (2 * 80 + 4) * 2, 0x1F41);  // row 3, column 5
  EXPECT_EQ(peekVideo(kMonoSegment, (2 * 80 + 4) * 2), 0x1F41);
  EXPECT_EQ(textCells()[2 * 80 + 4], 0x1F41);
  pokeVideo(kMonoSegment, 0, 0x0742);
  EXPECT_EQ(peekVideo(kColourSegment, 0), 0x0742);
}

TEST(VideoMemory, OtherSegmentsAndOffsetsPastTheScreenAreNotVideo) {
  resetVideoMemory(25);
  std::uint64_t before = videoGeneration();
  pokeVideo(0xA000, 0, 0x1234);
  // 25 rows of 160 bytes end at 4000, the first offset outside; the last cell is at 3998.
  pokeVideo(kColourSegment, 25 * 160, 0x1234);
  EXPECT_EQ(videoGeneration(), before) << "dropped writes change nothing";
  EXPECT_EQ(peekVideo(0xA000, 0), 0xFFFF);
  EXPECT_EQ(peekVideo(kColourSegment, 25 * 160), 0xFFFF);
  EXPECT_EQ(peekVideo(kColourSegment, 25 * 160 - 2), kBlankCell);

  resetVideoMemory(50);
  EXPECT_EQ(videoRows(), 50);
  EXPECT_EQ(peekVideo(kColourSegment, 49 * 160), kBlankCell);
  // Leaves 25 rows for whatever test runs next.
  resetVideoMemory(25);
}

}  // namespace
}  // namespace pc
