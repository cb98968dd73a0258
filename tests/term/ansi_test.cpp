/*
 * Feeds ANSI escape sequences to the kit's interpreter one character at a time and checks what
 * they leave behind: cursor, attribute, screen cells and the DoorState fields the interpreter
 * keeps. The fixture makes a fresh machine and starts the console for each test; the table test
 * then calls prepare() per row, because its rows share that one machine. Parser state lives in
 * DoorState between characters, which lets one test stop in the middle of a sequence and look at
 * it. The last test skips the screen and calls nextParameter() directly on a parameter text it has
 * put in DoorState.
 */
#include "term/ansi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "support/machine_scope.h"

namespace kit {
namespace {

constexpr char kEsc = '\x1b';

// The interpreter drives the headless console over the stand-in's video
// memory; each case starts from a screen of dots, a known cursor and
// attribute, and a fresh DoorState.
class AnsiTest : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  void SetUp() override {
    // The environment is settled before consoleStart(); the 1 overwrites a value inherited from
    // the shell, and ARTDESK_ROWS is removed so that an inherited one cannot reach the test.
    setenv("ARTDESK_CONSOLE", "none", 1);
    unsetenv("ARTDESK_ROWS");
    dos::consoleStart();
  }

  // Row and column count from the window's corner, so the window is set before the cursor. The 9,
  // 9 and 5 are markers: they differ from the 1, top row and 0 expected after a clear, so an
  // untouched field can be told from a reset one.
  static void prepare(bool status_bar, int column, int row, std::uint8_t attribute) {
    doorState() = DoorState{};
    DoorState& s = doorState();
    s.doorInfo.setStatusBarShown(status_bar);
    s.localColumn = 9;
    s.localRow = 9;
    s.linesShown = 5;
    // A cell holds the attribute in its high byte and the character in its low byte: a dot in
    // attribute 07h.
    for (std::uint16_t& cell : pc::mutableTextCells()) cell = 0x0700 | '.';
    dos::setWindow(1, status_bar ? 3 : 1, 80, 25);
    dos::moveCursor(column, row);
    dos::setTextAttribute(attribute);
  }

  static void feed(std::string_view text) {
    for (char c : text) interpretChar(c);
  }

  // The characters of an absolute screen row, from a column on.
  static std::string screenText(int row, int column, std::size_t length) {
    std::string out;
    auto cells = pc::textCells();
    for (std::size_t i = 0; i < length; ++i) {
      // Row 10, column 30 gives 9 * 80 + 29 = 749, counting cells from 0.
      std::size_t index = static_cast<std::size_t>((row - 1) * 80 + column - 1) + i;
      out.push_back(static_cast<char>(cells[index] & 0xFF));
    }
    return out;
  }

  // Looks at characters only, not attributes, from row `top` down to row 25; with the status bar
  // shown it starts at cell 160 and leaves the two rows above unchecked.
  static bool windowIsBlank(int top) {
    auto cells = pc::textCells();
    for (std::size_t i = static_cast<std::size_t>((top - 1) * 80); i < 25 * 80; ++i) {
      if ((cells[i] & 0xFF) != ' ') return false;
    }
    return true;
  }
};

std::string esc(std::string_view rest) { return std::string(1, kEsc) + std::string(rest); }

TEST_F(AnsiTest, SequencesMoveTheCursorColourAndClear) {
  struct Case {
    const char* name;
    bool status_bar;
    bool colour_off;
    int column, row;  // window-relative start
    std::uint8_t attribute;
    std::string input;
    // Window-relative too. With 25 rows, 40;100H is cut to 80, 25; under the status bar row 25
    // lies outside the 23-row window, so the cursor is expected to stay at its start.
    int want_column, want_row;
    // Colours are in PC order, so 31 gives 4, and 1 adds 8: 0Ch. Reverse swaps the three-bit
    // colours, drops the bright bit and keeps blink: 9Eh (blink, 1 on the back, 0Eh in front)
    // becomes E1h. 286 wraps to 30, which clears only the foreground: 17h becomes 10h.
    std::uint8_t want_attribute;
    std::string drawn;  // characters now at the start position
    bool cleared;
  } cases[] = {
      {"2J clears", false, false, 30, 10, 0x07, esc("[2J"), 1, 1, 0x07, "", true},
      {"J without parameter", false, false, 30, 10, 0x07, esc("[J"), 30, 10, 0x07, "", false},
      {"0J", false, false, 30, 10, 0x07, esc("[0J"), 30, 10, 0x07, "", false},
      {"0;2J clears", false, false, 30, 10, 0x07, esc("[0;2J"), 1, 1, 0x07, "", true},
      {"2J under the bar", true, false, 30, 10, 0x07, esc("[2J"), 1, 1, 0x07, "", true},
      {"form feed clears", false, false, 30, 10, 0x07, "\f", 1, 1, 0x07, "", true},
      {"ESC and another byte draw nothing", false, false, 30, 10, 0x07, esc("X"), 30, 10, 0x07, "",
       false},
      {"?25h abandoned at the question mark", false, false, 30, 10, 0x07, esc("[?25h"), 33, 10,
       0x07, "25h", false},
      {"unknown final byte is dropped", false, false, 30, 10, 0x07, esc("[5zA"), 31, 10, 0x07, "A",
       false},
      {"tab is a glyph", false, false, 30, 10, 0x07, "\t", 31, 10, 0x07, "\t", false},
      {"5;10H", false, false, 30, 10, 0x07, esc("[5;10H"), 10, 5, 0x07, "", false},
      {"H alone", false, false, 30, 10, 0x07, esc("[H"), 1, 1, 0x07, "", false},
      {"0;0f", false, false, 30, 10, 0x07, esc("[0;0f"), 1, 1, 0x07, "", false},
      {"40;100H clamps", false, false, 30, 10, 0x07, esc("[40;100H"), 80, 25, 0x07, "", false},
      {"40;100H outside a 23-row window", true, false, 30, 10, 0x07, esc("[40;100H"), 30, 10, 0x07,
       "", false},
      {"5C stops at 80", false, false, 78, 10, 0x07, esc("[5C"), 80, 10, 0x07, "", false},
      {"5D stops at 1", false, false, 3, 10, 0x07, esc("[5D"), 1, 10, 0x07, "", false},
      {"A moves one", false, false, 30, 10, 0x07, esc("[A"), 30, 9, 0x07, "", false},
      {"3A stops at 1", false, false, 30, 2, 0x07, esc("[3A"), 30, 1, 0x07, "", false},
      {"30B stops at 25", false, false, 30, 20, 0x07, esc("[30B"), 30, 25, 0x07, "", false},
      {"30B outside a 23-row window", true, false, 30, 20, 0x07, esc("[30B"), 30, 20, 0x07, "",
       false},
      {"1;31m", false, false, 30, 10, 0x07, esc("[1;31m"), 30, 10, 0x0C, "", false},
      {"1;31m then 7m", false, false, 30, 10, 0x07, esc("[1;31m") + esc("[7m"), 30, 10, 0x40, "",
       false},
      {"7m keeps blink", false, false, 30, 10, 0x9E, esc("[7m"), 30, 10, 0xE1, "", false},
      {"5m", false, false, 30, 10, 0x07, esc("[5m"), 30, 10, 0x87, "", false},
      {"0m", false, false, 30, 10, 0x9E, esc("[0m"), 30, 10, 0x07, "", false},
      {"44;33m", false, false, 30, 10, 0x07, esc("[44;33m"), 30, 10, 0x16, "", false},
      {";5m resets then blinks", false, false, 30, 10, 0x1E, esc("[;5m"), 30, 10, 0x87, "", false},
      {"m alone", false, false, 30, 10, 0x1E, esc("[m"), 30, 10, 0x1E, "", false},
      {"286m is 30 modulo 256", false, false, 30, 10, 0x17, esc("[286m"), 30, 10, 0x10, "", false},
      {"ten parameter characters only", false, false, 30, 10, 0x07, esc("[1;1;1;1;1;31m"), 30, 10,
       0x0F, "", false},
      {"colour off ignores m", false, true, 30, 10, 0x07, esc("[31m"), 30, 10, 0x07, "", false},
      {"u before any s", false, false, 30, 10, 0x07, esc("[u"), 30, 10, 0x07, "", false},
      {"s, move, u", false, false, 30, 10, 0x07, esc("[s") + esc("[5;5H") + esc("[u"), 30, 10, 0x07,
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.status_bar, c.column, c.row, c.attribute);
    // Set after prepare(), which replaces the whole DoorState and would lose it.
    doorState().nodeConfig.setLocalColourOff(c.colour_off);
    const int top = c.status_bar ? 3 : 1;

    feed(c.input);

    EXPECT_EQ(dos::cursorColumn(), c.want_column);
    EXPECT_EQ(dos::cursorRow(), c.want_row);
    EXPECT_EQ(dos::textAttribute(), c.want_attribute);
    // However the sequence ended, completed, abandoned or unknown, the parser must be idle with no
    // parameters left over for the next one.
    EXPECT_EQ(doorState().ansiState, 0);
    EXPECT_TRUE(doorState().ansiParameters.empty());
    const DoorState& s = doorState();
    if (c.cleared) {
      EXPECT_TRUE(windowIsBlank(top));
      EXPECT_EQ(s.localColumn, 1);
      // localRow is an absolute screen row, 3 under the status bar, while cursorRow() answers 1
      // for the same place.
      EXPECT_EQ(s.localRow, top);
      EXPECT_EQ(s.linesShown, 0);
    } else {
      const int row = c.row + top - 1;
      // One cell more than `drawn` is read: the dot after it shows that nothing further was
      // written, and with an empty `drawn` that the start cell is untouched.
      EXPECT_EQ(screenText(row, c.column, c.drawn.size() + 1), c.drawn + ".");
      EXPECT_EQ(s.localColumn, 9);
      EXPECT_EQ(s.localRow, 9);
      EXPECT_EQ(s.linesShown, 5);
    }
  }
}

TEST_F(AnsiTest, SequenceSplitAcrossTwoWritesTakesEffectAtTheFinalByte) {
  prepare(false, 30, 10, 0x07);
  feed(esc("[3"));
  // State 2 is collecting parameters after the bracket; the attribute must not change until the
  // final byte arrives.
  EXPECT_EQ(doorState().ansiState, 2);
  EXPECT_EQ(doorState().ansiParameters.view(), "3");
  EXPECT_EQ(dos::textAttribute(), 0x07);
  feed("1mX");
  EXPECT_EQ(dos::textAttribute(), 0x04);
  // The X lands at row 10, column 30, since a colour sequence does not move the cursor, and
  // carries the new attribute.
  EXPECT_EQ(pc::textCells()[9 * 80 + 29], 0x0400 | 'X');
}

TEST_F(AnsiTest, NextParameterTakesOnePartAtATime) {
  struct Case {
    const char* text;
    // An empty part before a separator counts as 0, but a trailing separator adds nothing: "7;" is
    // used up after the 7.
    std::vector<std::int16_t> values;  // read until the text is empty
  } cases[] = {
      {"12;40", {12, 40}}, {";5", {0, 5}}, {"1;;2", {1, 0, 2}}, {"7;", {7}}, {"0099", {99}},
  };
  for (const auto& c : cases) {
    doorState() = DoorState{};
    doorState().ansiParameters.assign(c.text);
    // The loop's limit of ten values ends it even if a call fails to shorten the text.
    std::vector<std::int16_t> got;
    while (!doorState().ansiParameters.empty() && got.size() < 10) got.push_back(nextParameter());
    EXPECT_EQ(got, c.values) << c.text;
  }
  doorState() = DoorState{};
  // A 0 can therefore mean no parameter as well as a written zero; the "m alone" row, which keeps
  // 1Eh, shows that the two must be told apart by the text being empty.
  EXPECT_EQ(nextParameter(), 0) << "empty text";
}

}  // namespace
}  // namespace kit
