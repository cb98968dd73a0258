/*
 * Drives the video BIOS through register sets, as a program raising the interrupt would, and
 * checks both the registers that come back and the effect on video memory and the hardware cursor.
 * The service number goes in AH, and the answers overwrite the same registers. Mode and cursor
 * outlive a call, so the fixture sets mode 3 around each test.
 */
#include "dos/video_bios.h"

#include <gtest/gtest.h>

#include "pc/video_memory.h"

namespace dos {
namespace {

// The BIOS keeps its mode and cursor across calls: each test starts from
// mode 3 with the cursor home.
class VideoBiosTest : public ::testing::Test {
 protected:
  void SetUp() override { setMode(0x03); }
  void TearDown() override { setMode(0x03); }
  // The byte alone fills AX, so AH is 0, the set-mode service; 0x83 gives AL 83h.
  static void setMode(std::uint8_t mode) {
    Registers r{mode};
    videoBios(r);
  }
  static std::uint8_t mode() {
    Registers r{0x0F00};
    videoBios(r);
    return r.al();
  }
};

TEST_F(VideoBiosTest, GetModeAnswersModeColumnsAndPage) {
  // BH goes in as 7, so the 0 expected back must have been written by the service.
  Registers r{0x0F00, 0x0700};
  videoBios(r);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 0);
}

TEST_F(VideoBiosTest, SetModeTakesTextModesAndClearsTheScreen) {
  pc::pokeVideo(pc::kColourSegment, 0, 0x1E41);
  setHardwareCursor(10, 5);
  setMode(0x07);
  EXPECT_EQ(mode(), 7);
  EXPECT_EQ(pc::peekVideo(pc::kMonoSegment, 0), pc::kBlankCell);
  EXPECT_EQ(hardwareCursor().column, 1);
  EXPECT_EQ(hardwareCursor().row, 1);

  setMode(0x13);  // a graphics mode: not there
  EXPECT_EQ(mode(), 7);

  // Poked while mode 7 is still on, so only the coming mode set could blank it.
  pc::pokeVideo(pc::kColourSegment, 0, 0x1E41);
  setMode(0x83);  // bit 7: keep the screen
  EXPECT_EQ(mode(), 3);
  EXPECT_EQ(pc::peekVideo(pc::kColourSegment, 0), 0x1E41);
}

TEST_F(VideoBiosTest, CursorPositionAndShape) {
  Registers set{0x0200, 0, 0, 0x1833};  // row 24, column 51 from 0
  videoBios(set);
  // hardwareCursor counts from 1, DX from 0: 33h is 51, so column 52.
  EXPECT_EQ(hardwareCursor().column, 52);
  EXPECT_EQ(hardwareCursor().row, 25);

  // Bit 5 of the high byte hides the cursor: 0x2607 is 0x0607 with it set.
  struct Case {
    std::uint16_t shape;
    bool visible;
  } cases[] = {{0x2000, false}, {0x0607, true}, {0x2607, false}, {0x000F, true}};
  for (const auto& c : cases) {
    Registers shape{0x0100, 0, c.shape};
    videoBios(shape);
    EXPECT_EQ(hardwareCursor().visible, c.visible) << std::hex << c.shape;
    Registers get{0x0300};
    videoBios(get);
    EXPECT_EQ(get.cx, c.shape);
    EXPECT_EQ(get.dx, 0x1833);
  }
}

TEST_F(VideoBiosTest, AnswersTheDisplayClassServicesAsAVga) {
  struct Case {
    const char* name;
    Registers in, out;
  } cases[] = {
      {"video state buffer size", {0x1C00, 0, 0xFFFF}, {0x1C1C, 0, 0xFFFF}},
      {"enable video addressing", {0x1200, 0x0032}, {0x1212, 0x0032}},
      {"EGA information", {0x1200, 0xFF10, 0xFFFF}, {0x1200, 0x0003, 0x0009}},
      {"display combination", {0x1A00, 0xFFFF}, {0x1A1A, 0x0008}},
      {"unknown service changes nothing",
       {0xEE00, 0x1234, 0x5678, 0x9ABC},
       {0xEE00, 0x1234, 0x5678, 0x9ABC}},
  };
  for (const auto& c : cases) {
    Registers r = c.in;
    videoBios(r);
    EXPECT_EQ(r.ax, c.out.ax) << c.name;
    EXPECT_EQ(r.bx, c.out.bx) << c.name;
    EXPECT_EQ(r.cx, c.out.cx) << c.name;
    EXPECT_EQ(r.dx, c.out.dx) << c.name;
  }
}

}  // namespace
}  // namespace dos
