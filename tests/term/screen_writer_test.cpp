#include "term/screen_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "dos/video_bios.h"
#include "pc/io_bus.h"
#include "pc/video_memory.h"

namespace kit {
namespace {

// A video BIOS that answers only the services a test names: the video mode
// always, and each display test only when present.
struct FakeBios {
  std::uint8_t mode = 3;
  bool vga = false;
  bool mcga = false;
  std::optional<std::uint8_t> ega_bh;  // EGA information answered with this BH

  void operator()(dos::Registers& r) const {
    if (r.ax == 0x0F00) {
      r.ax = static_cast<std::uint16_t>(0x5000 | mode);  // AH = columns, AL = mode
    } else if (r.ax == 0x1C00) {
      if (vga) r.ax = 0x001C;
    } else if (r.ah() == 0x12 && r.bl() == 0x32) {
      if (mcga) r.ax = 0x1212;
    } else if (r.ah() == 0x12 && r.bl() == 0x10) {
      if (ega_bh) {
        r.bx = static_cast<std::uint16_t>((*ega_bh << 8) | 0x03);
        r.cx = 0x0009;
      }
    }
  }
};

TEST(DetectDisplayClass, FirstServiceThatAnswersDecides) {
  struct Case {
    const char* name;
    FakeBios bios;
    DisplayClass expected;
  } cases[] = {
      {"VGA", {3, true, true, 0}, DisplayClass::Vga},
      {"MCGA", {3, false, true, std::nullopt}, DisplayClass::Mcga},
      {"colour EGA in a colour mode", {3, false, false, 0}, DisplayClass::Ega},
      {"mono EGA in mode 7", {7, false, false, 1}, DisplayClass::Ega},
      {"colour EGA not active, mode 7", {7, false, false, 0}, DisplayClass::Monochrome},
      {"mono EGA not active, mode 3", {3, false, false, 1}, DisplayClass::Cga},
      {"EGA answer with BH 2", {3, false, false, 2}, DisplayClass::Cga},
      {"nothing answers, mode 3", {3, false, false, std::nullopt}, DisplayClass::Cga},
      {"nothing answers, mode 7", {7, false, false, std::nullopt}, DisplayClass::Monochrome},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectDisplayClass(c.bios), c.expected) << c.name;
  }
}

TEST(InitScreenWriter, ModeSevenPicksB000AndOnlyCgaWaits) {
  struct Case {
    const char* name;
    FakeBios bios;
    std::uint16_t segment;
    bool wait;
  } cases[] = {
      {"monochrome mode 7", {7, false, false, std::nullopt}, 0xB000, false},
      {"mono EGA in mode 7", {7, false, false, 1}, 0xB000, false},
      {"CGA", {3, false, false, std::nullopt}, 0xB800, true},
      {"VGA", {3, true, false, std::nullopt}, 0xB800, false},
  };
  for (const auto& c : cases) {
    initScreenWriter(c.bios);
    EXPECT_EQ(videoSegment(), c.segment) << c.name;
    EXPECT_EQ(waitForRetrace(), c.wait) << c.name;
  }
}

void setStandInMode(std::uint8_t mode) {
  dos::Registers r;
  r.ax = mode;  // AH = 00h set mode
  dos::videoBios(r);
}

// The stand-in answers as a VGA in either text mode, so it never waits for
// a retrace; its mode alone picks the segment.
TEST(InitScreenWriter, TheStandInPicksTheSegmentFromItsMode) {
  struct Case {
    std::uint8_t mode;
    std::uint16_t segment;
  } cases[] = {{7, 0xB000}, {3, 0xB800}};
  for (const auto& c : cases) {
    setStandInMode(c.mode);
    initScreenWriter();
    EXPECT_EQ(videoMode(), c.mode);
    EXPECT_EQ(detectDisplayClass(), DisplayClass::Vga) << "mode " << int{c.mode};
    EXPECT_EQ(videoSegment(), c.segment) << "mode " << int{c.mode};
    EXPECT_FALSE(waitForRetrace()) << "mode " << int{c.mode};
  }
}

class WriteAtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetVideoMemory(25);
    initScreenWriter(FakeBios{3, true, false, std::nullopt});
  }
  static std::uint16_t cell(int row, int column) {
    return pc::textCells()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  }
};

TEST_F(WriteAtTest, TextPastColumn80GoesOnInTheNextRow) {
  writeAt("AB", 1, 80, 0x1E);
  EXPECT_EQ(cell(1, 79), pc::kBlankCell);
  EXPECT_EQ(cell(1, 80), 0x1E00 | 'A');
  EXPECT_EQ(cell(2, 1), 0x1E00 | 'B');
  EXPECT_EQ(cell(2, 2), pc::kBlankCell);
}

TEST_F(WriteAtTest, CellAddressFollowsRowAndColumn) {
  writeAt("\xFEok", 25, 3, 0x8F);
  EXPECT_EQ(cell(25, 3), 0x8FFE);
  EXPECT_EQ(cell(25, 4), 0x8F00 | 'o');
  EXPECT_EQ(cell(25, 5), 0x8F00 | 'k');
}

TEST_F(WriteAtTest, EmptyTextChangesNoCell) {
  const std::uint64_t before = pc::videoGeneration();
  writeAt("", 5, 5, 0x70);
  EXPECT_EQ(pc::videoGeneration(), before);
}

TEST_F(WriteAtTest, WithoutTheRetraceFlagNoStatusPortIsRead) {
  int reads = 0;
  pc::PortRegistration status(
      0x3DA, 1,
      [&](std::uint16_t) {
        ++reads;
        return std::uint8_t{0x09};
      },
      nullptr);
  writeAt("abc", 1, 1, 0x07);
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(cell(1, 3), 0x0700 | 'c');
}

// On a CGA every cell waits for the status port at 3DAh: at once in a
// vertical retrace (bit 3), else after the horizontal retrace under way
// (bit 0) has ended and a new one has begun. The fake port plays a script
// and notes, at every read, how many cells were already stored.
TEST_F(WriteAtTest, CgaWritesFallAtTheStartOfAFreshRetrace) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> script;  // status values for two characters
    std::vector<int> cells_stored_at_read;
  } cases[] = {
      {"vertical retrace writes at once", {0x08, 0x09}, {0, 1}},
      {"display on: wait for the next retrace", {0x00, 0x00, 0x01, 0x00, 0x01}, {0, 0, 0, 1, 1}},
      {"retrace under way: wait for its end, then a new one",
       {0x01, 0x01, 0x00, 0x01, 0x08},
       {0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pc::resetVideoMemory(25);
    initScreenWriter(FakeBios{3, false, false, std::nullopt});
    ASSERT_TRUE(waitForRetrace());
    std::size_t next = 0;
    std::vector<int> stored;
    pc::PortRegistration status(
        0x3DA, 1,
        [&](std::uint16_t) {
          stored.push_back((cell(1, 1) != pc::kBlankCell) + (cell(1, 2) != pc::kBlankCell));
          return next < c.script.size() ? c.script[next++] : std::uint8_t{0x08};
        },
        nullptr);

    writeAt("hi", 1, 1, 0x07);

    EXPECT_EQ(next, c.script.size()) << "every scripted read used, and no more";
    EXPECT_EQ(stored, c.cells_stored_at_read);
    EXPECT_EQ(cell(1, 1), 0x0700 | 'h');
    EXPECT_EQ(cell(1, 2), 0x0700 | 'i');
  }
}

}  // namespace
}  // namespace kit
