#include "dos/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "dos/video_bios.h"
#include "pc/poll.h"
#include "pc/time_source.h"
#include "pc/video_memory.h"
#include "support/dos_testing.h"

namespace dos {
namespace {

// A fresh 80 x 25 screen of blanks, the whole-screen window, attribute 07h.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::resetVideoMemory(25);
    setWindow(1, 1, 80, 25);
    setTextAttribute(0x07);
  }
  static std::uint16_t cell(int column, int row) {
    return pc::textCells()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  }
  static std::string rowText(int row, int from = 1, int to = 80) {
    std::string s;
    for (int x = from; x <= to; ++x) s += static_cast<char>(cell(x, row) & 0xFF);
    return s;
  }
  // Marks every cell of the screen with a glyph that tells its row.
  static void markScreen() {
    auto cells = pc::mutableTextCells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      cells[i] = static_cast<std::uint16_t>(0x0700 | ('a' + i / 80 % 26));
    }
  }
};

TEST_F(ConsoleTest, WritesGlyphsInTheCurrentAttribute) {
  setTextAttribute(0x1E);
  moveCursor(5, 2);
  writeText("A\tB");  // TAB is a glyph, not a jump
  EXPECT_EQ(cell(5, 2), 0x1E41);
  EXPECT_EQ(cell(6, 2), 0x1E09);
  EXPECT_EQ(cell(7, 2), 0x1E42);
  EXPECT_EQ(cell(8, 2), pc::kBlankCell);
  EXPECT_EQ(cursorColumn(), 8);
  EXPECT_EQ(cursorRow(), 2);
}

TEST_F(ConsoleTest, WrapsPastTheRightEdgeOfTheWindow) {
  moveCursor(79, 1);
  writeText("XYZ");
  EXPECT_EQ(rowText(1, 79, 80), "XY");
  EXPECT_EQ(rowText(2, 1, 1), "Z");
  EXPECT_EQ(cursorColumn(), 2);
  EXPECT_EQ(cursorRow(), 2);

  // In a narrower window the wrap goes to the window's own left edge.
  setWindow(11, 5, 20, 9);
  moveCursor(10, 1);
  writeText("PQ");
  EXPECT_EQ(cell(20, 5) & 0xFF, 'P');
  EXPECT_EQ(cell(11, 6) & 0xFF, 'Q');
  EXPECT_EQ(cursorColumn(), 2);
  EXPECT_EQ(cursorRow(), 2);
}

TEST_F(ConsoleTest, ScrollsOnlyInsideTheWindow) {
  markScreen();
  setWindow(1, 3, 80, 25);
  setTextAttribute(0x1F);
  moveCursor(1, 23);
  writeText("last\r\n");  // LF on the window's last row scrolls it
  EXPECT_EQ(rowText(1), std::string(80, 'a'));
  EXPECT_EQ(rowText(2), std::string(80, 'b'));
  EXPECT_EQ(rowText(3), std::string(80, 'd'));  // old row 4 moved up
  EXPECT_EQ(rowText(24, 1, 4), "last");
  EXPECT_EQ(rowText(25), std::string(80, ' '));
  EXPECT_EQ(cell(1, 25), 0x1F20);  // the new line is blank in the current attribute
  EXPECT_EQ(cursorRow(), 23);

  // Wrapping on the last row scrolls too; columns outside the window stay.
  markScreen();
  setWindow(11, 5, 20, 9);
  moveCursor(10, 5);
  writeChar('W');
  EXPECT_EQ(rowText(8, 11, 20), std::string(9, 'i') + "W");  // old row 9 and the W
  EXPECT_EQ(rowText(5, 11, 20), std::string(10, 'f'));       // old row 6
  EXPECT_EQ(rowText(5, 1, 10), std::string(10, 'e'));
  EXPECT_EQ(rowText(5, 21, 80), std::string(60, 'e'));
  EXPECT_EQ(rowText(9, 11, 20), std::string(10, ' '));
  EXPECT_EQ(rowText(4), std::string(80, 'd'));
  EXPECT_EQ(rowText(10), std::string(80, 'j'));
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
  // Window columns 11..30, rows 5..10; start position is window-relative.
  struct Case {
    const char* name;
    int column, row;
    std::string text;
    int want_column, want_row;
  } cases[] = {
      {"BS moves one left", 5, 2, "\b", 4, 2},
      {"BS at the left edge stays", 1, 2, "\b", 1, 2},
      {"BS twice stops at the edge", 2, 3, "\b\b", 1, 3},
      {"CR goes to the left edge", 7, 4, "\r", 1, 4},
      {"LF keeps the column", 7, 4, "\n", 7, 5},
      {"CR LF", 7, 4, "\r\n", 1, 5},
      {"LF on the last row stays on it", 3, 6, "\n", 3, 6},
      {"BEL does not move", 3, 3, "\a", 3, 3},
  };
  for (const auto& c : cases) {
    SetUp();
    writeText(std::string(80, '*'));  // row 1 full of glyphs, to see that BS erases nothing
    setWindow(11, 5, 30, 10);
    writeText(std::string(20 * 6, '#'));  // fills the window and scrolls once
    moveCursor(c.column, c.row);
    writeText(c.text);
    EXPECT_EQ(cursorColumn(), c.want_column) << c.name;
    EXPECT_EQ(cursorRow(), c.want_row) << c.name;
    EXPECT_EQ(rowText(5, 11, 30), std::string(20, '#')) << c.name << ": nothing erased";
    EXPECT_EQ(rowText(1, 1, 3), "***") << c.name;
  }
}

TEST_F(ConsoleTest, ClearToEndOfLineStopsAtTheWindowEdge) {
  markScreen();
  setWindow(10, 3, 20, 6);
  setTextAttribute(0x4F);
  moveCursor(3, 2);
  clearToEndOfLine();
  EXPECT_EQ(rowText(4, 10, 11), "dd");
  EXPECT_EQ(rowText(4, 12, 20), std::string(9, ' '));
  EXPECT_EQ(cell(12, 4), 0x4F20);
  EXPECT_EQ(cell(20, 4), 0x4F20);
  EXPECT_EQ(rowText(4, 21, 21), "d");
  EXPECT_EQ(rowText(3), std::string(80, 'c'));
  EXPECT_EQ(cursorColumn(), 3);
  EXPECT_EQ(cursorRow(), 2);
}

TEST_F(ConsoleTest, ClearWindowBlanksInTheCurrentAttributeAndHomes) {
  markScreen();
  setWindow(1, 3, 80, 25);
  setTextAttribute(0x17);
  moveCursor(40, 10);
  clearWindow();
  EXPECT_EQ(rowText(2), std::string(80, 'b'));
  for (int row = 3; row <= 25; ++row) {
    EXPECT_EQ(cell(1, row), 0x1720) << "row " << row;
    EXPECT_EQ(cell(80, row), 0x1720) << "row " << row;
  }
  EXPECT_EQ(cursorColumn(), 1);
  EXPECT_EQ(cursorRow(), 1);
  EXPECT_EQ(hardwareCursor().row, 3);
}

TEST_F(ConsoleTest, MovesOutsideTheWindowAreIgnored) {
  setWindow(1, 3, 80, 25);  // 23 rows
  struct Case {
    int column, row;
    bool taken;
  } cases[] = {
      {1, 1, true},  {80, 23, true}, {0, 5, false},  {81, 5, false},
      {5, 0, false}, {5, 24, false}, {5, 25, false}, {-1, -1, false},
  };
  for (const auto& c : cases) {
    moveCursor(10, 10);
    moveCursor(c.column, c.row);
    int want_column = c.taken ? c.column : 10, want_row = c.taken ? c.row : 10;
    EXPECT_EQ(cursorColumn(), want_column) << c.column << "," << c.row;
    EXPECT_EQ(cursorRow(), want_row) << c.column << "," << c.row;
  }
}

TEST_F(ConsoleTest, WindowThatDoesNotFitIsIgnored) {
  setWindow(5, 3, 70, 20);
  moveCursor(4, 4);
  struct Case {
    int left, top, right, bottom;
  } cases[] = {{0, 1, 80, 25}, {1, 1, 81, 25},  {1, 0, 80, 25},
               {1, 1, 80, 26}, {50, 1, 40, 25}, {1, 20, 80, 10}};
  for (const auto& c : cases) {
    setWindow(c.left, c.top, c.right, c.bottom);
    Window w = currentWindow();
    EXPECT_EQ(w.left, 5);
    EXPECT_EQ(w.top, 3);
    EXPECT_EQ(w.right, 70);
    EXPECT_EQ(w.bottom, 20);
    EXPECT_EQ(cursorColumn(), 4) << "cursor stays";
  }
  setWindow(2, 4, 79, 24);
  EXPECT_EQ(hardwareCursor().column, 2);
  EXPECT_EQ(hardwareCursor().row, 4);
}

TEST_F(ConsoleTest, TheCursorIsTheHardwareCursor) {
  setWindow(1, 3, 80, 25);
  moveCursor(10, 5);
  Registers get{0x0300};
  videoBios(get);
  EXPECT_EQ(get.dh(), 6);  // absolute row 7, from 0
  EXPECT_EQ(get.dl(), 9);

  Registers set{0x0200, 0, 0, 0x0A14};  // row 10, column 20, from 0
  videoBios(set);
  EXPECT_EQ(cursorColumn(), 21);
  EXPECT_EQ(cursorRow(), 9);
  writeChar('k');
  EXPECT_EQ(cell(21, 11) & 0xFF, 'k');
}

TEST_F(ConsoleTest, ExtendedKeysReadAsZeroThenScanCode) {
  int polls = 0;
  int id = pc::addPollHandler([&] { ++polls; });
  EXPECT_FALSE(keyPressed());
  EXPECT_EQ(polls, 1) << "the key test is a poll point";
  test_support::pushLocalKeys(std::string("a\0;", 3));  // 'a', then F1 (scan 59)
  EXPECT_TRUE(keyPressed());
  EXPECT_EQ(readKey(), 'a');
  EXPECT_EQ(readKey(), 0);
  EXPECT_TRUE(keyPressed());
  EXPECT_EQ(readKey(), 59);
  EXPECT_FALSE(keyPressed());
  pc::removePollHandler(id);
}

// A flood of typed keys: the buffer never holds more than a PC's 15, the
// rest waits (here with the test's typed keys, in the door's life in the
// kernel), and every key comes out in order.
TEST_F(ConsoleTest, TheKeyBufferHoldsFifteenKeys) {
  std::string typed;
  for (int i = 0; i < 1000; ++i) typed += static_cast<char>('a' + i % 26);
  typed += std::string("\0\x2D", 2);  // Alt-X behind the flood
  test_support::pushLocalKeys(typed);
  std::string read;
  while (read.size() < typed.size()) {
    ASSERT_TRUE(keyPressed());
    EXPECT_LE(test_support::keysBuffered(), 15u);
    read += readKey();
  }
  EXPECT_EQ(read, typed);
  EXPECT_FALSE(keyPressed());
}

// A wait takes the extended key it acts on from wherever it waits in the
// buffer (here past the ring's end, after keys were read), and the keys
// around it come out in order; a scan code whose 0 was read is no key and
// stays where it is.
TEST_F(ConsoleTest, AWaitTakesAnExtendedKeyFromAnywhereInTheBuffer) {
  const auto altH = [](std::uint8_t scan) { return scan == 0x23; };
  struct Case {
    const char* name;
    std::string read_first;  // typed and read before, moving the ring's head
    std::string typed;
    std::optional<std::uint8_t> taken;
    std::string left;
  } cases[] = {
      {"at the head", "", std::string("\0#a", 3), 0x23, "a"},
      {"behind letters and F1", "", std::string("ab\0;\0#c", 7), 0x23, std::string("ab\0;c", 5)},
      {"past the ring's end", "0123456789abc", std::string("de\0#f", 5), 0x23, "def"},
      {"the first of two", "", std::string("\0#x\0#", 5), 0x23, std::string("x\0#", 3)},
      {"none wanted", "", std::string("x\0;", 3), std::nullopt, std::string("x\0;", 3)},
      {"only the scan code of a half-read key", "", std::string("\0#", 2), std::nullopt, "#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::pushLocalKeys(c.read_first + c.typed);
    for (std::size_t i = 0; i < c.read_first.size(); ++i) {
      ASSERT_TRUE(keyPressed());
      readKey();
    }
    if (c.taken == std::nullopt && c.left == "#") readKey();  // the 0 of Alt-H
    EXPECT_EQ(takeExtendedKey(altH), c.taken);
    std::string left;
    while (keyPressed()) left += readKey();
    EXPECT_EQ(left, c.left);
  }
}

// Output is progress: polls with output between them never sleep, however
// many there are, while a quiet run ends in the idle wait.
TEST_F(ConsoleTest, OutputBetweenPollsKeepsTheKeyboardTestAwake) {
  while (keyPressed()) readKey();
  const std::uint64_t before = test_support::idleWaitCount();
  for (int i = 0; i < 1000; ++i) {
    writeChar('x');
    EXPECT_FALSE(keyPressed());
  }
  EXPECT_EQ(test_support::idleWaitCount(), before) << "a poll after output slept";
  // A quiet run must also be a few milliseconds old; the loop's bound only
  // keeps a broken wait from hanging the test. Nothing is due, so each
  // poll notes a wake-up a millisecond on, or the wait would have no end.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (test_support::idleWaitCount() == before && std::chrono::steady_clock::now() < give_up) {
    wakeKeyboardTestAt(pc::machineMicroseconds() + 1000);
    keyPressed();
  }
  EXPECT_EQ(test_support::idleWaitCount(), before + 1) << "a quiet run never reached the idle wait";
}

}  // namespace
}  // namespace dos
