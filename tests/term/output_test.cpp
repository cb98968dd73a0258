/*
 * Checks the door's output calls by their results: the bytes a fake port receives, the capture
 * file, the video cells, the DoorState counters, and the console's attribute and cursor. SetUp
 * builds the console, drive T: and the clock once per test. prepare then resets the state that all
 * of these share, so a test calls it before setting its own mode, window, port or clock. Much of
 * the behaviour sits in tables whose rows run one after another on the same fixture. Later tests
 * shrink the transmit ring or swap the tick source to see what a write does when the ring is full.
 */
#include "term/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/video_bios.h"
#include "pc/video_memory.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "support/kit_call.h"
#include "support/machine_scope.h"
#include "support/manual_ticks.h"

namespace kit {
namespace {

// One tick per read; a line that sends empties the ring at every read.
class LineTicks final : public test_support::TickSource {
 public:
  LineTicks(serial::PortRecord& port, bool sending) : port_(port), sending_(sending) {}
  std::int32_t ticks() override {
    // The ring is emptied before the tick is returned, so a loop that polls the clock finds room
    // at its next look. With sending_ false the count stays put while time still advances, which
    // leaves a wait nothing but its time limit to end on.
    if (sending_) port_.txCount = 0;
    return ++now_;
  }
  // Looks at the count without advancing it. As now_ starts at 0 and goes up by one per read, the
  // value is also the number of times the code under test asked for the time.
  std::int32_t now() const { return now_; }

 private:
  serial::PortRecord& port_;
  bool sending_;
  std::int32_t now_ = 0;
};

std::string esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// The output routines over the headless console, the stand-in's video
// memory, a fake port in the operation table and a capture file on drive T:.
// Each case starts from a screen of dots in attribute 07h, the whole-screen
// window, the console cursor at the door's cursor (as the previous write
// leaves it) and a fresh DoorState in ANSI mode.
class OutputTest : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  void SetUp() override {
    test_support::startHeadlessConsole();
    // The test's name is part of the path, so two tests of this fixture do not share a directory
    // and TearDown can delete the whole of it.
    dir_ = std::filesystem::temp_directory_path() /
           ("artdesk-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Points drive T: at dir_, which is why prepare can create "T:\\QVCAP1.CAP" and captured can
    // open the same file as dir_ / "QVCAP1.CAP".
    setenv("ARTDESK_DRIVE_T", dir_.c_str(), 1);

    serial::PortOps.reportError = &serial::reportError;
    // Far more room than the longest text here needs (255 characters and a line end), because
    // nothing empties the ring under ticks_. The tests about a full ring lower this themselves.
    line_.port.txSize = 4096;
    test_support::useTime(&ticks_);
  }

  void TearDown() override {
    // Closed before remove_all deletes the directory the file is in; a test that never calls
    // captured still has it open here.
    doorState().captureFile.close();
    // Detaches the clock while ticks_ still exists, since useTime was given a bare pointer to a
    // member of this fixture.
    test_support::useTime(nullptr);
    unsetenv("ARTDESK_DRIVE_T");
    std::filesystem::remove_all(dir_);
  }

  void prepare(int column, int row, std::uint8_t attribute, bool capture = true) {
    // Replaces the whole state, so nothing set by the previous table row survives. Anything a test
    // wants to differ, such as localMode, lastBackground or a null port, must therefore be set
    // after prepare.
    doorState() = DoorState{};
    DoorState& s = doorState();
    s.graphicsMode.assign("ANS");
    s.bottomRow = 25;
    s.localColumn = static_cast<std::uint8_t>(column);
    s.localRow = static_cast<std::uint8_t>(row);
    // Neither counter starts at zero, so that a write which forgets one shows up. After "Hi"
    // charsShown must be 2, where leaving it gives 99 and adding to it gives 101; linesShown must
    // stay 5 unless a clear or a pause sets it to 0.
    s.linesShown = 5;
    s.charsShown = 99;
    s.port = &line_.port;
    line_.sent.clear();
    line_.port.txCount = 0;
    // A cell holds the attribute in its high byte and the character in its low byte, here 072Eh.
    // Dots rather than blanks make the difference visible between a cell nobody touched and one
    // that was cleared or scrolled in.
    for (std::uint16_t& cell : pc::mutableTextCells()) cell = 0x0700 | '.';
    // Undoes the narrower window a status bar row may have left behind; tests with a bar set
    // theirs again after prepare.
    dos::setWindow(1, 1, 80, 25);
    dos::moveCursor(column, row);
    dos::setTextAttribute(attribute);
    // Tests that do not look at the capture pass false and get no file, so captured is of use only
    // after a prepare with capture on.
    if (capture) {
      s.doorInfo.setCaptureOn(true);
      s.captureFile.create("T:\\QVCAP1.CAP");
    }
  }

  // Closes the file first so that all written bytes can be read back, which also ends capturing:
  // call it once, after the last write of a case. Binary mode keeps "\r\n" and control bytes as
  // they were written.
  std::string captured() {
    doorState().captureFile.close();
    std::ifstream in(dir_ / "QVCAP1.CAP", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Row and column count from 1, the array from 0: row 10, column 5 is index 9 * 80 + 4 = 724.
  // There is no range check here, so callers must stay within 80 by 25.
  static std::uint16_t cell(int row, int column) {
    return pc::textCells()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  }
  // Takes the low byte of each cell and drops the attribute. Cells lie row after row, so a length
  // that passes column 80 goes on in the next row.
  static std::string screenText(int row, int column, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
      out.push_back(static_cast<char>(cell(row, column + static_cast<int>(i)) & 0xFF));
    }
    return out;
  }
  // Compares characters only; the attribute that a clear leaves in the cells is not looked at.
  static bool screenIsBlank() {
    return std::all_of(pc::textCells().begin(), pc::textCells().end(),
                       [](std::uint16_t c) { return (c & 0xFF) == ' '; });
  }

  std::filesystem::path dir_;
  // putChar fills the port's transmit ring, which only a tick source (the
  // interrupt handler's stand-in) empties.
  test_support::FakeCallerLine line_{test_support::FakeCallerLine::Room::PortRing};
  test_support::ManualTicks ticks_;
};

// Cells expected on the screen after a write: text from (row, column) in
// the attribute; a dot is a cell left as it was (07h).
struct Cells {
  int row, column;
  // A trailing dot checks that the write stopped in time: "Hi." at column 5 wants text in columns
  // 5 and 6 and an untouched cell in column 7. A blank instead of a dot means the cell was
  // cleared, erased or scrolled in.
  std::string text;
  std::uint8_t attribute;
};

TEST_F(OutputTest, ColourCodedTextReachesCallerCaptureAndScreen) {
  struct Case {
    const char* name;
    std::string mode;           // graphicsMode
    // A background digit equal to this one sends nothing. A foreground digit from 8 to F sets it
    // to a blank, which matches no digit, so the next background goes out again: "@X07@X0E@X07"
    // sends ESC[0m for the first code, skips it for the second and repeats it for the third.
    std::string background;     // lastBackground before
    bool local_mode;            // doorInfo.localMode
    int column, row;            // the door's cursor before
    std::uint8_t attribute;     // the console's attribute before
    // Besides colour codes the rows cover tokens, which are upper-cased up to the blank or the
    // closing @ and cut at the first colon: "@name:a20@!" becomes "@NAME@!", and "@NAME:B5 x"
    // becomes "@NAME@x" with the blank gone. A 10h byte directly before an @ is dropped and makes
    // that @ plain text.
    std::string input;          // to sendColourText
    std::string sent;           // to the caller
    std::string capture;        // to the capture file ("=" means: as sent)
    std::vector<Cells> screen;  // cells after
    // Checked apart from the cells because a code may come after the last character: "Z@X5" draws
    // Z in 07h and still leaves the console at 57h.
    std::uint8_t want_attribute;
    // Counts what was output as text, not the codes: "@X07Hi" gives 2. CR, LF and BS count one
    // each, so "Z\r\n" and "AB\b" both give 3, although the caller receives three bytes for the BS
    // alone.
    int want_chars;
    std::string want_background;
    // Follows wrapping and scrolling. The 255 characters kept of the longest input, begun at row
    // 1, column 1, fill three rows (240) and 15 cells of the fourth, which leaves the cursor at
    // row 4, column 16.
    int want_column, want_row;
    bool cleared;  // the screen was cleared, linesShown reset
  } cases[] = {
      {"@X07Hi",
       "ANS",
       "",
       false,
       5,
       10,
       0x1E,
       "@X07Hi",
       esc("[0m") + esc("[37m") + "Hi",
       "=",
       {{10, 5, "Hi.", 0x07}},
       0x07,
       2,
       "0",
       7,
       10,
       false},
      {"a repeated @X07 sends only its foreground",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@X07A@X07B",
       esc("[0m") + esc("[37m") + "A" + esc("[37m") + "B",
       "=",
       {{10, 5, "AB", 0x07}},
       0x07,
       2,
       "0",
       7,
       10,
       false},
      {"@X0E forgets the background",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@X07@X0E@X07",
       esc("[0m") + esc("[37m") + esc("[1;33m") + esc("[0m") + esc("[37m"),
       "=",
       {},
       0x07,
       0,
       "0",
       5,
       10,
       false},
      {"@X0E leaves the background forgotten",
       "ANS",
       "0",
       false,
       5,
       10,
       0x07,
       "@X0EHi",
       esc("[1;33m") + "Hi",
       "=",
       {{10, 5, "Hi", 0x0E}},
       0x0E,
       2,
       " ",
       7,
       10,
       false},
      {"@X08 and @X09 forget it too",
       "ANS",
       "0",
       false,
       5,
       10,
       0x07,
       "@X08@X00@X09@X00",
       esc("[1;30m") + esc("[0m") + esc("[30m") + esc("[1;34m") + esc("[0m") + esc("[30m"),
       "=",
       {},
       0x00,
       0,
       "0",
       5,
       10,
       false},
      {"@X4F: red background, white",
       "ANS",
       "",
       false,
       5,
       10,
       0x87,
       "@X4FX",
       esc("[0;34;41m") + esc("[0;1m") + "X",
       "=",
       {{10, 5, "X", 0x4F}},
       0x4F,
       1,
       " ",
       6,
       10,
       false},
      {"@x1f: background only, four characters consumed",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@x1fZ",
       esc("[0;34;44m") + "Z",
       "=",
       {{10, 5, "Z.", 0x17}},
       0x17,
       1,
       "1",
       6,
       10,
       false},
      {"bad digits do nothing",
       "ANS",
       "3",
       false,
       5,
       10,
       0x07,
       "@X8GZ",
       "Z",
       "=",
       {{10, 5, "Z", 0x07}},
       0x07,
       1,
       "3",
       6,
       10,
       false},
      {"a code cut short uses its digits",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "Z@X5",
       "Z" + esc("[0;34;45m"),
       "=",
       {{10, 5, "Z.", 0x07}},
       0x57,
       1,
       "5",
       6,
       10,
       false},
      {"ASCII: @X1F does nothing",
       "ASC",
       "",
       false,
       5,
       10,
       0x4E,
       "@X1FHi",
       "Hi",
       "=",
       {{10, 5, "Hi", 0x4E}},
       0x4E,
       2,
       "",
       7,
       10,
       false},
      {"ASCII: @CLS@ still clears",
       "ASC",
       "",
       false,
       5,
       10,
       0x07,
       "@CLS@",
       esc("[2J"),
       "=",
       {},
       0x07,
       0,
       "",
       1,
       1,
       true},
      {"@cls@ clears",
       "ANS",
       "2",
       false,
       5,
       10,
       0x07,
       "@cls@Hi",
       esc("[2J") + "Hi",
       "=",
       {{1, 1, "Hi ", 0x07}},
       0x07,
       2,
       "2",
       3,
       1,
       true},
      {"@CLS at the end is echoed",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@CLS",
       "@CLS",
       "=",
       {{10, 5, "@CLS.", 0x07}},
       0x07,
       4,
       "",
       9,
       10,
       false},
      {"a token runs to the blank, upper-cased",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "at @noon today",
       "at @NOON today",
       "=",
       {{10, 5, "at @NOON today.", 0x07}},
       0x07,
       14,
       "",
       19,
       10,
       false},
      {"the closing @ belongs to the token",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@FOO@X07",
       "@FOO@X07",
       "=",
       {{10, 5, "@FOO@X07.", 0x07}},
       0x07,
       8,
       "",
       13,
       10,
       false},
      {"a final @ is echoed",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "Hi@",
       "Hi@",
       "=",
       {{10, 5, "Hi@.", 0x07}},
       0x07,
       3,
       "",
       8,
       10,
       false},
      {":A cut, closed token",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@name:a20@!",
       "@NAME@!",
       "=",
       {{10, 5, "@NAME@!.", 0x07}},
       0x07,
       7,
       "",
       12,
       10,
       false},
      {":B cut takes the blank",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@NAME:B5 x",
       "@NAME@x",
       "=",
       {{10, 5, "@NAME@x.", 0x07}},
       0x07,
       7,
       "",
       12,
       10,
       false},
      {":A cut at the end",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@NAME:A20",
       "@NAME@",
       "=",
       {{10, 5, "@NAME@.", 0x07}},
       0x07,
       6,
       "",
       11,
       10,
       false},
      {"cut at the first colon",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "@A:1:A@",
       "@A@",
       "=",
       {{10, 5, "@A@.", 0x07}},
       0x07,
       3,
       "",
       8,
       10,
       false},
      {"\\r\\n at the bottom row scrolls",
       "ANS",
       "",
       false,
       1,
       25,
       0x07,
       "Z\r\n",
       "Z\r\n",
       "=",
       {{24, 1, "Z.", 0x07}, {25, 1, std::string(80, ' '), 0x07}},
       0x07,
       3,
       "",
       1,
       25,
       false},
      {"lines of one text past the bottom scroll once each",
       "ANS",
       "",
       false,
       1,
       24,
       0x07,
       "A\r\nB\r\nC",
       "A\r\nB\r\nC",
       "=",
       {{22, 1, "..", 0x07}, {23, 1, "A.", 0x07}, {24, 1, "B.", 0x07}, {25, 1, "C ", 0x07}},
       0x07,
       7,
       "",
       2,
       25,
       false},
      {"the 81st character starts the next row",
       "ANS",
       "",
       false,
       80,
       10,
       0x07,
       "AB",
       "AB",
       "=",
       {{10, 79, ".A", 0x07}, {11, 1, "B.", 0x07}},
       0x07,
       2,
       "",
       2,
       11,
       false},
      {"the 81st character on the bottom row scrolls once",
       "ANS",
       "",
       false,
       80,
       25,
       0x07,
       "AB",
       "AB",
       "=",
       {{23, 79, "..", 0x07}, {24, 79, ".A", 0x07}, {25, 1, "B ", 0x07}},
       0x07,
       2,
       "",
       2,
       25,
       false},
      {"BS: three bytes to the caller, one captured",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "AB\b",
       "AB\b \b",
       "AB\b",
       {{10, 5, "A .", 0x07}},
       0x07,
       3,
       "",
       6,
       10,
       false},
      {"BS at column 1 stays there",
       "ANS",
       "",
       false,
       1,
       10,
       0x07,
       "\bX",
       "\b \bX",
       "\bX",
       {{10, 1, "X.", 0x07}},
       0x07,
       2,
       "",
       2,
       10,
       false},
      {"local mode: nothing to the port, all captured",
       "ANS",
       "",
       true,
       5,
       10,
       0x07,
       "@X07Hi",
       "",
       esc("[0m") + esc("[37m") + "Hi",
       {{10, 5, "Hi", 0x07}},
       0x07,
       2,
       "0",
       7,
       10,
       false},
      {"an escape sequence is shown as characters",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       esc("[2J"),
       esc("[2J"),
       "=",
       {{10, 5, "\x1b[2J.", 0x07}},
       0x07,
       4,
       "",
       9,
       10,
       false},
      {"a literal @ starts no code or token",
       "ANS",
       "",
       false,
       5,
       10,
       0x1E,
       "\x10@X4F \x10@CLS\x10@",
       "@X4F @CLS@",
       "=",
       {{10, 5, "@X4F @CLS@.", 0x1E}},
       0x1E,
       10,
       "",
       15,
       10,
       false},
      {"a DLE before anything but @ is plain text",
       "ANS",
       "",
       false,
       5,
       10,
       0x07,
       "A\x10Z@X1E\x10",
       "A\x10Z" + esc("[0;34;44m") + esc("[1;33m") + "\x10",
       "=",
       {{10, 5, "A\x10Z", 0x07}, {10, 8, "\x10.", 0x1E}},
       0x1E,
       4,
       " ",
       9,
       10,
       false},
      {"longer than 255: cut",
       "ANS",
       "",
       false,
       1,
       1,
       0x07,
       std::string(300, 'a'),
       std::string(255, 'a'),
       "=",
       {{4, 1, std::string(15, 'a') + ".", 0x07}},
       0x07,
       255,
       "",
       16,
       4,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(c.column, c.row, c.attribute);
    DoorState& s = doorState();
    // These three follow prepare because it has just put a fresh DoorState in place with ANSI mode
    // and its defaults.
    s.graphicsMode.assign(c.mode);
    s.lastBackground.assign(c.background);
    s.doorInfo.setLocalMode(c.local_mode);

    sendColourText(c.input);

    EXPECT_EQ(line_.sent, c.sent);
    // "=" stands for the caller's bytes. The rows that spell the capture out are those where the
    // two differ: a BS, which the caller gets as "\b \b", and local mode, where the port gets
    // nothing.
    EXPECT_EQ(captured(), c.capture == "=" ? c.sent : c.capture);
    for (const Cells& want : c.screen) {
      EXPECT_EQ(screenText(want.row, want.column, want.text.size()), want.text)
          << "row " << want.row << " column " << want.column;
      for (std::size_t i = 0; i < want.text.size(); ++i) {
        const int column = want.column + static_cast<int>(i);
        // The high byte is the attribute. Dots are held to 07h, so a write that recolours a
        // neighbouring cell without changing its character fails as well.
        EXPECT_EQ(cell(want.row, column) >> 8, want.text[i] == '.' ? 0x07 : want.attribute)
            << "attribute at row " << want.row << " column " << column;
      }
    }
    EXPECT_EQ(dos::textAttribute(), c.want_attribute);
    EXPECT_EQ(s.charsShown, c.want_chars);
    EXPECT_EQ(s.lastBackground, c.want_background);
    EXPECT_EQ(s.localColumn, c.want_column);
    EXPECT_EQ(s.localRow, c.want_row);
    // The hardware cursor ends at the door's cursor, as an underline.
    const dos::HardwareCursor hw = dos::hardwareCursor();
    EXPECT_EQ(hw.column, c.want_column);
    EXPECT_EQ(hw.row, c.want_row);
    EXPECT_TRUE(hw.visible);
    if (c.cleared) {
      EXPECT_EQ(s.linesShown, 0);
      // With no cells listed the whole screen must be blank. When text follows the clear it stands
      // in row 1, so row 2 is examined in its place.
      EXPECT_TRUE(c.screen.empty() ? screenIsBlank()
                                   : screenText(2, 1, 80) == std::string(80, ' '));
    } else {
      EXPECT_EQ(s.linesShown, 5);
    }
  }
}

// A caller's text shows as stored, in the colours set before it, wherever
// its codes, tokens, pauses and control bytes stand: the caller gets the
// shown characters and nothing else, no cell outside them changes, no
// pause waits (the key typed ahead stays), and charsShown counts them.
TEST_F(OutputTest, CallerTextShowsAsStored) {
  struct Row {
    const char* name;
    std::string text;
    // Bytes such as 01h, 10h, 1Bh and 7Fh appear as a backslash, an x and two upper-case hex
    // digits, so "A\x01Z" is shown as six characters; 82h and DBh pass unchanged. The shown text
    // must fit in row 10 from column 5, since the checks read one row and expect row 11 untouched.
    std::string shown;
  } rows[] = {
      {"clear token", "Zed @CLS@ x", "Zed @CLS@ x"},
      {"colour codes", "@X4F@x1e@X1E", "@X4F@x1e@X1E"},
      {"token and cut token", "@name:A20@ @time", "@name:A20@ @time"},
      {"pause byte", "A\x01Z", "A\\x01Z"},
      {"escape sequence and DEL", "\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"a literal's own bytes", "\x10@", "\\x10@"},
      {"a lone @ at the end", "Ann@", "Ann@"},
      {"CP437 letters", "Caf\x82 \xdb", "Caf\x82 \xdb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    prepare(5, 10, 0x07, false);
    DoorState& s = doorState();
    s.doorInfo.setSecondsLeft(3600);
    sendColourText("@X1E");
    // Drops the sequences that setting the colour has just sent, so the comparison below covers
    // the caller's text alone.
    line_.sent.clear();
    // Bait for a pause: one that ran would take this key. The loop at the end of the row removes
    // it again, so the next row starts with only its own.
    test_support::pushLocalKeys(" ");

    sendCallerText(row.text);

    EXPECT_EQ(line_.sent, row.shown);
    EXPECT_EQ(screenText(10, 5, row.shown.size() + 1), row.shown + ".");
    for (std::size_t i = 0; i < row.shown.size(); ++i) {
      EXPECT_EQ(cell(10, 5 + static_cast<int>(i)) >> 8, 0x1E) << "attribute at column " << 5 + i;
    }
    EXPECT_EQ(screenText(11, 1, 80), std::string(80, '.')) << "nothing cleared";
    EXPECT_EQ(dos::textAttribute(), 0x1E);
    EXPECT_EQ(s.linesShown, 5);
    EXPECT_EQ(s.charsShown, row.shown.size());
    EXPECT_EQ(s.localColumn, 5 + row.shown.size());
    EXPECT_TRUE(dos::keyPressed()) << "no pause took the key";
    while (dos::keyPressed()) dos::readKey();
  }
}

// Every digit of both tables: the caller's sequence and the local colour.
// The other half of each code is a letter that does nothing.
TEST_F(OutputTest, EveryColourDigitSendsItsSequence) {
  struct Case {
    std::string code;
    std::string sent;
    // A background digit replaces bits 4 to 6 and keeps bit 7, so 8Eh with digit 4 becomes CEh. A
    // foreground digit replaces the low four bits and clears bit 7, so 9Eh with digit 1 becomes
    // 11h. Digit 3 matches lastBackground and is skipped on the console too, leaving 8Eh rather
    // than BEh.
    std::uint8_t attribute;  // from 8Eh for a background, 9Eh for a foreground
    std::string background;  // lastBackground after, from "3"
  } cases[] = {
      {"@X0Z", esc("[0m"), 0x8E, "0"},       {"@X1Z", esc("[0;34;44m"), 0x9E, "1"},
      {"@X2Z", esc("[0;34;42m"), 0xAE, "2"}, {"@X3Z", "", 0x8E, "3"},
      {"@X4Z", esc("[0;34;41m"), 0xCE, "4"}, {"@X5Z", esc("[0;34;45m"), 0xDE, "5"},
      {"@X6Z", esc("[0;34;43m"), 0xEE, "6"}, {"@X7Z", esc("[0;34;47m"), 0xFE, "7"},
      {"@XZ0", esc("[30m"), 0x10, "3"},      {"@XZ1", esc("[34m"), 0x11, "3"},
      {"@XZ2", esc("[32m"), 0x12, "3"},      {"@XZ3", esc("[36m"), 0x13, "3"},
      {"@XZ4", esc("[31m"), 0x14, "3"},      {"@XZ5", esc("[35m"), 0x15, "3"},
      {"@XZ6", esc("[33m"), 0x16, "3"},      {"@XZ7", esc("[37m"), 0x17, "3"},
      {"@XZ8", esc("[1;30m"), 0x18, " "},    {"@XZ9", esc("[1;34m"), 0x19, " "},
      {"@XZA", esc("[1;32m"), 0x1A, " "},    {"@XZB", esc("[1;36m"), 0x1B, " "},
      {"@XZC", esc("[1;31m"), 0x1C, " "},    {"@XZD", esc("[1;35m"), 0x1D, " "},
      {"@XZE", esc("[1;33m"), 0x1E, " "},    {"@XZF", esc("[0;1m"), 0x1F, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // In "@X4Z" the Z is the foreground half, so the code under test is a background. The two
    // starting attributes differ so that each kind has a bit 7 to keep or clear.
    const bool background_code = c.code[3] == 'Z';
    prepare(5, 10, background_code ? 0x8E : 0x9E, false);
    doorState().lastBackground.assign("3");
    sendColourText(c.code);
    EXPECT_EQ(line_.sent, c.sent);
    EXPECT_EQ(dos::textAttribute(), c.attribute);
    EXPECT_EQ(doorState().lastBackground, c.background);
  }
}

TEST_F(OutputTest, ClearUnderTheStatusBarLeavesTheBarRows) {
  prepare(5, 10, 0x07, false);
  DoorState& s = doorState();
  s.doorInfo.setStatusBarShown(true);
  // Rows 1 and 2 now lie outside the window. The caller still gets the plain ESC[2J, while locally
  // only the window is blanked and the door's cursor goes to the window's first row, which is
  // screen row 3.
  dos::setWindow(1, 3, 80, 25);

  sendColourText("@CLS@");

  EXPECT_EQ(line_.sent, esc("[2J"));
  EXPECT_EQ(screenText(1, 1, 80), std::string(80, '.'));
  EXPECT_EQ(screenText(3, 1, 80), std::string(80, ' '));
  EXPECT_EQ(s.localColumn, 1);
  EXPECT_EQ(s.localRow, 3);
  EXPECT_EQ(dos::hardwareCursor().row, 3);
}

// The line end has to be added after the text is cut and interpreted. If it were joined to "@X0"
// beforehand, the CR would stand where the code's second digit belongs; if it were joined to a
// text of 260, the cut at 255 would remove it. It counts as two characters, so "Welcome" gives 9.
TEST_F(OutputTest, ColourLineEndsItsLineAfterTheTextsCodes) {
  struct Case {
    const char* name;
    std::string input;
    std::string sent;
    int want_chars;
  } cases[] = {
      {"bright code then normal", "@X1FWelcome@X07",
       esc("[0;34;44m") + esc("[0;1m") + "Welcome" + esc("[0m") + esc("[37m") + "\r\n", 9},
      {"a code cut short keeps the line end", "@X0", esc("[0m") + "\r\n", 2},
      {"a :A token at the end keeps the line end", "@NAME:A20", "@NAME@\r\n", 8},
      {"a 255-character text keeps the line end", std::string(260, 'b'),
       std::string(255, 'b') + "\r\n", 1},  // 257 counted modulo 256
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(1, 5, 0x07, false);
    sendColourLine(c.input);
    EXPECT_EQ(line_.sent, c.sent);
    EXPECT_EQ(doorState().charsShown, c.want_chars);
    EXPECT_EQ(doorState().localColumn, 1);
  }
}

// Unlike sendColourText, which shows an escape sequence as characters, these calls carry it out on
// the local screen while the caller and the capture get its bytes.
TEST_F(OutputTest, PlainTextGoesThroughTheInterpreter) {
  struct Case {
    const char* name;
    bool status_bar;
    std::string input;
    bool line;
    std::string sent;
    std::string capture;        // "=" means: as sent
    // With the bar the window begins at screen row 3, so a move to row 5 lands on screen row 7,
    // and "Hi" from column 10 ends at column 12. The cut line of 255 characters reaches row 4, and
    // its line end moves on to row 5, column 1.
    int want_column, want_row;  // the door's cursor, absolute
    // After "ab\b" the b is still on the local screen and only the cursor has moved back, whereas
    // sendColourText blanks the cell.
    std::string row1;           // screen row 1 from column 1 after
  } cases[] = {
      {"cursor move and text", false, esc("[5;10H") + "Hi", false, esc("[5;10H") + "Hi", "=", 12, 5,
       "...."},
      {"rows counted from the screen top under the bar", true, esc("[5;10H") + "Hi", false,
       esc("[5;10H") + "Hi", "=", 12, 7, "...."},
      {"a line", false, "Hi", true, "Hi\r\n", "=", 1, 2, "Hi.."},
      {"BS expanded for the caller, not captured", false, "ab\b", false, "ab\b \b", "ab\b", 2, 1,
       "ab.."},
      {"a long line keeps its line end", false, std::string(300, 'c'), true,
       std::string(255, 'c') + "\r\n", "=", 1, 5, "cccc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prepare(1, 1, 0x07);
    doorState().doorInfo.setStatusBarShown(c.status_bar);
    dos::setWindow(1, c.status_bar ? 3 : 1, 80, 25);

    if (c.line) {
      sendLine(c.input);
    } else {
      sendText(c.input);
    }

    EXPECT_EQ(line_.sent, c.sent);
    EXPECT_EQ(captured(), c.capture == "=" ? c.sent : c.capture);
    EXPECT_EQ(doorState().localColumn, c.want_column);
    EXPECT_EQ(doorState().localRow, c.want_row);
    EXPECT_EQ(screenText(1, 1, c.row1.size()), c.row1);
  }
}

TEST_F(OutputTest, NoPortInARemoteCallSendsNothingButCaptures) {
  prepare(1, 1, 0x07);
  // Must come after prepare, which sets the port. Capturing does not depend on a port being there.
  doorState().port = nullptr;
  sendRaw("abc");
  EXPECT_EQ(line_.sent, "");
  EXPECT_EQ(captured(), "abc");
}

TEST_F(OutputTest, FullRingIsDrainedBeforeEachCharacter) {
  LineTicks line(line_.port, true);
  prepare(1, 1, 0x07, false);
  test_support::useTime(&line);
  // Eight characters cannot fit in three places, so the ring has to fill and be drained on the
  // way. The text must arrive whole and in order, and the zero PortStatus shows that no wait ran
  // out.
  line_.port.txSize = 3;

  sendRaw("abcdefgh");

  EXPECT_EQ(line_.sent, "abcdefgh");
  EXPECT_GT(line.now(), 0);  // the ring filled and drainOutput waited on the line
  EXPECT_EQ(serial::PortStatus, 0);
}

TEST_F(OutputTest, StuckLineCostsOneDrainWaitPerCharacter) {
  LineTicks line(line_.port, false);
  prepare(1, 1, 0x07, false);
  test_support::useTime(&line);
  line_.port.txSize = 2;

  sendRaw("abcd");  // a and b fit; c and d each wait 100 ticks and go anyway

  EXPECT_EQ(line_.sent, "abcd");
  EXPECT_GE(line.now(), 200);
  // Two waits of 100 ticks each account for at least 200 reads; the upper limit rules out a third
  // wait, so a and b must have gone through without one.
  EXPECT_LT(line.now(), 300);
  EXPECT_EQ(serial::PortStatus % 10000, 2923);  // the drain timed out; nobody looks
}

TEST_F(OutputTest, CursorServicesReachTheVideoBios) {
  prepare(1, 1, 0x07, false);
  hideCursor();
  EXPECT_FALSE(dos::hardwareCursor().visible);
  placeCursor(80, 25);
  EXPECT_EQ(dos::hardwareCursor().column, 80);
  EXPECT_EQ(dos::hardwareCursor().row, 25);
  showCursor();
  dos::Registers r;
  // Service 03h of the video BIOS returns the cursor's shape in CX and its position in DX, so what
  // showCursor and placeCursor did is read back by another way than dos::hardwareCursor.
  r.ax = 0x0300;
  dos::videoBios(r);
  EXPECT_EQ(r.cx, 0x0607);  // underline
  EXPECT_EQ(r.dx, 0x184F);  // row 24, column 79 from 0
}

// The pause character runs the Pause prompt, which erases itself; the text
// goes on where the prompt began, and charsShown is the outer text's count
// even when the text ends with a pause.
TEST_F(OutputTest, PauseCharacterRunsThePausePrompt) {
  prepare(1, 10, 0x07, false);
  DoorState& s = doorState();
  s.doorInfo.setLocalMode(true);
  s.doorInfo.setSecondsLeft(3600);
  // One key for each of the two pauses in the text.
  test_support::pushLocalKeys("  ");

  // The literal is split because a hex escape takes in every hex digit that follows: written in
  // one piece, "\x01B" would be the single character 1Bh and not a pause followed by B.
  sendColourText(
      "A\x01"
      "B\x01");

  // The blank in column 3, where prepare had put a dot, is what the second prompt left after
  // erasing itself.
  EXPECT_EQ(screenText(10, 1, 3), "AB ");
  EXPECT_EQ(s.charsShown, 2);
  EXPECT_EQ(s.localColumn, 3);
  // The pause has reset the count that prepare set to 5.
  EXPECT_EQ(s.linesShown, 0);
  EXPECT_TRUE(dos::hardwareCursor().visible);
}

}  // namespace
}  // namespace kit
