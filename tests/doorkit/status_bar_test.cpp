/*
 * Draws the two-row status bar into text-mode cells and reads them back, checking characters and
 * colours separately. The shared DoorState, the tick counter and the heap budget supply the values
 * shown, so a test sets them first, then draws, then compares. The two tables of bar fields run
 * SetUp again for each row, which keeps one row's changes out of the next. The last tests leave
 * the fields aside and check what surrounds them: raw cell writes, the window below the bar and
 * output scrolling in it.
 */
#include "doorkit/status_bar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/heap.h"
#include "pc/video_memory.h"
#include "support/dos_testing.h"
#include "support/kit_call.h"
#include "support/machine_scope.h"
#include "support/manual_ticks.h"
#include "term/output.h"

namespace kit {
namespace {

// Foreground 14 plus 16 times background 1 is 30, or 0x1E. It must agree with the bar colours
// SetUp puts in nodeConfig.
constexpr std::uint8_t kBarAttribute = 0x1E;    // yellow on blue
// 128 for blinking, plus 16 times background 1, plus alert foreground 12, is 156 or 0x9C.
constexpr std::uint8_t kAlertAttribute = 0x9C;  // blinking light red on blue
// A cell holds the attribute in its high byte and the character in its low byte. The bar has
// neither this attribute nor a dot in these tests, so a cell still equal to kDot was not drawn
// over.
constexpr std::uint16_t kDot = 0x0700 | '.';

// The bar over the stand-in's video memory and the headless console, a
// tick counter that moves only when told and a heap budget set per test.
// Each test starts from a screen of dots and a full caller record whose
// bar reads:
//
//   Ada Lovelace                 SecLvl:[110] Left: 88          Flags:[AscQf-] 523kb
//   Calling from Ockham          CnfAxs:[AB ] UL:123(7)          DL:3(3)
class StatusBarTest : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  // Also run again by a test for each of its rows: a fresh DoorState each time.
  void SetUp() override {
    // Has to come first: it replaces the whole record, so values set earlier would be lost.
    doorState() = DoorState{};
    test_support::startHeadlessConsole();
    test_support::useTime(&ticks_);
    for (std::uint16_t& cell : pc::mutableTextCells()) cell = kDot;
    dos::setWindow(1, 1, 80, 25);

    DoorState& s = doorState();
    s.bottomRow = 25;
    s.graphicsMode.assign("ANS");
    s.nodeConfig.setBarForeground(14);
    s.nodeConfig.setBarBackground(1);
    s.nodeConfig.setBarAlertForeground(12);
    DoorInfo& info = s.doorInfo;
    info.setCallerName("Ada Lovelace");
    info.setCallerDetail("Calling from Ockham");
    info.setSecurityLevel(110);
    info.setConferenceAccess("ab");
    info.setUploadAmount(123.4);
    info.setUploadCount(7);
    info.setDownloadAmount(2.5);
    info.setDownloadCount(3);
    info.setCaptureOn(true);
    info.setSecondsLeft(5400);
    s.startTicks = 0;
    ticks_.set(1111);  // 61 seconds into the call: 5339 left, 88 minutes
    // Shown in thousands with the remainder dropped: 523456 reads 523kb.
    setFreeMemory(523456);
  }

  void TearDown() override {
    // The clock was given a pointer to ticks_, which dies with the fixture, so it is detached
    // here.
    test_support::useTime(nullptr);
    test_support::setHeapBudget(600000);
  }

  // The budget that leaves this much free, whatever other tests still hold.
  static void setFreeMemory(std::int32_t bytes) {
    // A generous budget is set first so that the free figure reveals how much is held. With 2000
    // bytes held, 998000 are free; asking for 5000 then sets a budget of 7000, which leaves 5000
    // free.
    test_support::setHeapBudget(1000000);
    const std::int32_t held = 1000000 - dos::heapFreeBytes();
    test_support::setHeapBudget(static_cast<std::size_t>(bytes + held));
  }

  static std::uint16_t cell(int row, int column) {
    // Rows and columns count from 1 and the cells run row after row: row 2, column 1 is index 80.
    return pc::textCells()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
  }
  static std::string rowText(int row, int column = 1, int length = 80) {
    std::string out;
    for (int i = 0; i < length; ++i) out.push_back(static_cast<char>(cell(row, column + i) & 0xFF));
    return out;
  }
  // The attribute of every cell of a row that does not have the given one,
  // as "column:attribute" entries.
  static std::string attributesOtherThan(int row, std::uint8_t attribute, int from = 1,
                                         int to = 80) {
    std::string out;
    for (int c = from; c <= to; ++c) {
      // Only the high byte is compared, so the characters do not matter here. An empty result
      // means the whole range has the given attribute, and a failure names the wrong columns, with
      // attributes in decimal.
      if ((cell(row, c) >> 8) != attribute) {
        out += std::to_string(c) + ":" + std::to_string(cell(row, c) >> 8) + " ";
      }
    }
    return out;
  }

  static void drawBar() {
    // Paint blanks both rows in the bar's colours, and the full drawing then puts the fields on
    // them.
    drawStatusBar(BarKind::BarPaint);
    drawStatusBar(BarKind::BarFull);
  }

  test_support::ManualTicks ticks_;
};

// The name takes columns 1 to 28, the time starts at 43, the flags at 61 and the memory fills 75
// to 80. A capital flag is on: A comes from the "ANS" mode and Q from capture, while the final
// dash does not change in these tests.
constexpr const char* kRow1 =
    "Ada Lovelace                 SecLvl:[110] Left: 88          Flags:[AscQf-] 523kb";
// The upload label stands at column 43 and the download label at 62, each followed by 16 columns
// of text.
constexpr const char* kRow2 =
    "Calling from Ockham          CnfAxs:[AB ] UL:123(7)          DL:3(3)            ";

TEST_F(StatusBarTest, FullBarLaysOutEveryField) {
  drawBar();
  EXPECT_EQ(rowText(1), kRow1);
  EXPECT_EQ(rowText(2), kRow2);
  EXPECT_EQ(attributesOtherThan(1, kBarAttribute), "");
  EXPECT_EQ(attributesOtherThan(2, kBarAttribute), "");
  EXPECT_EQ(cell(3, 1), kDot);  // the window below is not touched
  EXPECT_EQ(cell(3, 80), kDot);
}

TEST_F(StatusBarTest, PageAlertBlinksTheNameOnly) {
  doorState().doorInfo.setPageAlert(true);
  drawBar();
  EXPECT_EQ(rowText(1), kRow1);
  // The alert colour covers the full 28-column name field, including the blanks after a short
  // name.
  EXPECT_EQ(attributesOtherThan(1, kAlertAttribute, 1, 28), "");
  EXPECT_EQ(attributesOtherThan(1, kBarAttribute, 29, 80), "");
  EXPECT_EQ(attributesOtherThan(2, kBarAttribute), "");
}

TEST_F(StatusBarTest, FieldsFitTheirWidths) {
  struct Case {
    const char* name;
    std::function<void(DoorState&)> change;
    int row, column;
    std::string text;  // expected from (row, column) on
  } cases[] = {
      {"a 35-character name shows its first 28",
       [](DoorState& s) { s.doorInfo.setCallerName("Augusta Ada King, Countess Lovelace"); }, 1, 1,
       "Augusta Ada King, Countess L SecLvl"},
      {"a 5-character name is followed by 23 blanks",
       [](DoorState& s) { s.doorInfo.setCallerName("Grace"); }, 1, 1,
       "Grace                        SecLvl"},
      {"119 seconds left: 1 minute", [](DoorState& s) { s.doorInfo.setSecondsLeft(119 + 61); }, 1,
       43, "Left: 1           Flags"},
      {"59 seconds left: 0 minutes", [](DoorState& s) { s.doorInfo.setSecondsLeft(59 + 61); }, 1,
       43, "Left: 0           Flags"},
      {"-61 seconds left: -1 minute", [](DoorState& s) { s.doorInfo.setSecondsLeft(-61 + 61); }, 1,
       43, "Left: -1          Flags"},
      {"security level 5", [](DoorState& s) { s.doorInfo.setSecurityLevel(5); }, 1, 29,
       " SecLvl:[5  ] Left"},
      {"security level 255", [](DoorState& s) { s.doorInfo.setSecurityLevel(255); }, 1, 29,
       " SecLvl:[255] Left"},
      {"conference access abcd", [](DoorState& s) { s.doorInfo.setConferenceAccess("abcd"); }, 2,
       29, " CnfAxs:[ABC] UL"},
      {"upload 123.4 with 7", [](DoorState& s) { (void)s; }, 2, 43, "UL:123(7)          DL"},
      {"a half rounds away from zero",
       [](DoorState& s) {
         // Halves are chosen because rounding to even would give -2 and 0 instead of the expected
         // -3 and 1.
         s.doorInfo.setUploadAmount(-2.5);
         s.doorInfo.setDownloadAmount(0.5);
       },
       2, 43, "UL:-3(7)           DL:1(3)"},
      {"a small negative amount shows 0", [](DoorState& s) { s.doorInfo.setUploadAmount(-0.4); }, 2,
       43, "UL:0(7)            DL"},
      {"a transfer text is cut to 16",
       [](DoorState& s) {
         // The full text "1234567890(1234567)" has 19 characters. The first 16 fill the field
         // exactly, so the DL label follows with no blank between.
         s.doorInfo.setUploadAmount(1234567890.0);
         s.doorInfo.setUploadCount(1234567);
       },
       2, 43, "UL:1234567890(12345DL"},
      {"an amount beyond 32 bits shows the largest",
       [](DoorState& s) {
         // The amount is held at 2147483647, the largest signed 32-bit value, rather than
         // wrapping; the negative count is shown as it is.
         s.doorInfo.setDownloadAmount(1e12);
         s.doorInfo.setDownloadCount(-1);
       },
       2, 62, "DL:2147483647(-1)  "},
      {"a long caller detail is cut to 28",
       [](DoorState& s) { s.doorInfo.setCallerDetail(std::string(60, 'd')); }, 2, 1,
       std::string(28, 'd') + " CnfAxs"},
      // Names come from the node files: codes are characters here, and a
      // control byte shows as \xNN, never cut in two by the width.
      {"a name's colour codes and clear token are characters",
       [](DoorState& s) { s.doorInfo.setCallerName("Zed @CLS@ @X4F"); }, 1, 1,
       "Zed @CLS@ @X4F               SecLvl"},
      {"a name's pause byte and escape show as \\xNN",
       [](DoorState& s) { s.doorInfo.setCallerName("A\x01\x1b[2J"); }, 1, 1,
       "A\\x01\\x1B[2J" + std::string(16, ' ') + " SecLvl"},
      {"an escape that does not fit leaves blanks",
       [](DoorState& s) { s.doorInfo.setCallerName(std::string(26, 'n') + "\x07"); }, 1, 1,
       std::string(26, 'n') + "   SecLvl"},
      {"a detail's control bytes show as \\xNN",
       [](DoorState& s) { s.doorInfo.setCallerDetail("Board\x7f\x1b]0;x\x07"); }, 2, 1,
       "Board\\x7F\\x1B]0;x\\x07" + std::string(7, ' ') + " CnfAxs"},
      {"every flag on",
       [](DoorState& s) {
         // A and Q are already on from SetUp, so these three complete the set.
         s.doorInfo.setFlagS(true);
         s.doorInfo.setFlagC(true);
         s.doorInfo.setFlagF(true);
       },
       1, 60, " Flags:[ASCQF-] "},
      {"every flag off",
       [](DoorState& s) {
         s.graphicsMode.assign("ASC");
         s.doorInfo.setCaptureOn(false);
       },
       1, 60, " Flags:[ascqf-] "},
      {"free memory under 1000 bytes", [](DoorState&) { setFreeMemory(999); }, 1, 75, "   0kb"},
      {"free memory 5000 bytes", [](DoorState&) { setFreeMemory(5000); }, 1, 75, "   5kb"},
      {"free memory past five places is cut", [](DoorState&) { setFreeMemory(1234567); }, 1, 75,
       " 1234k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also puts the clock back at 61 seconds into the call, which is why the time rows add 61 to
    // the seconds they want left. Minutes are cut toward zero: 59 seconds shows 0 and -61 shows
    // -1.
    SetUp();
    c.change(doorState());
    drawBar();
    EXPECT_EQ(rowText(c.row, c.column, static_cast<int>(c.text.size())), c.text);
  }
}

// Partial drawings change their own fields and nothing else: the bar is
// drawn, then every value changes, then one kind is drawn.
TEST_F(StatusBarTest, PartialKindsRedrawOnlyTheirFields) {
  struct Case {
    const char* name;
    // With no caller name the clock drawing skips the time but still refreshes the free memory.
    bool empty_name;
    BarKind kind;
    std::string row1, row2;
    std::uint8_t row1_attribute, row2_attribute;
  } cases[] = {
      {"clock", false, BarKind::BarClock,
       "Ada Lovelace                 SecLvl:[110] Left: 3           Flags:[AscQf-]  42kb", kRow2,
       kBarAttribute, kBarAttribute},
      {"clock with an empty name leaves the time", true, BarKind::BarClock,
       "Ada Lovelace                 SecLvl:[110] Left: 88          Flags:[AscQf-]  42kb", kRow2,
       kBarAttribute, kBarAttribute},
      {"flags", false, BarKind::BarFlags,
       "Ada Lovelace                 SecLvl:[110] Left: 88          Flags:[aSCqF-] 523kb", kRow2,
       kBarAttribute, kBarAttribute},
      {"paint", false, BarKind::BarPaint, std::string(80, ' '), std::string(80, ' '), kBarAttribute,
       kBarAttribute},
      {"erase: black on black", false, BarKind::BarErase, std::string(80, ' '),
       std::string(80, ' '), 0x00, 0x00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // This drawing holds the old values, so a field that changes afterwards was redrawn by the
    // kind under test.
    drawBar();
    DoorState& s = doorState();
    s.graphicsMode.assign("ASC");
    s.doorInfo.setCallerName(c.empty_name ? "" : "Someone Else");
    s.doorInfo.setCallerDetail("elsewhere");
    s.doorInfo.setSecurityLevel(7);
    s.doorInfo.setConferenceAccess("z");
    s.doorInfo.setUploadCount(1);
    s.doorInfo.setDownloadCount(1);
    s.doorInfo.setFlagS(true);
    s.doorInfo.setFlagC(true);
    s.doorInfo.setFlagF(true);
    s.doorInfo.setCaptureOn(false);
    // After the 61 seconds already used, 180 remain. The old bar says 88, so a redrawn time cannot
    // be mistaken for the old one.
    s.doorInfo.setSecondsLeft(61 + 180);  // 3 minutes
    setFreeMemory(42000);

    drawStatusBar(c.kind);

    EXPECT_EQ(rowText(1), c.row1);
    EXPECT_EQ(rowText(2), c.row2);
    EXPECT_EQ(attributesOtherThan(1, c.row1_attribute), "");
    EXPECT_EQ(attributesOtherThan(2, c.row2_attribute), "");
    EXPECT_EQ(cell(3, 1), kDot);
  }
}

TEST_F(StatusBarTest, PutBarTextWritesCellsOnly) {
  DoorState& s = doorState();
  s.localColumn = 7;
  s.localRow = 9;
  dos::moveCursor(7, 9);

  putBarText(79, 1, "abc", 200, 5);  // 200 + 80 = 280, 24 modulo 256
  // Empty text must write nothing. It is aimed at the cell where the 'c' above has just landed, so
  // even one stray blank would wipe that letter and fail the check below.
  putBarText(1, 2, "", 1, 1);

  EXPECT_EQ(cell(1, 79), 24 << 8 | 'a');
  EXPECT_EQ(cell(1, 80), 24 << 8 | 'b');
  EXPECT_EQ(cell(2, 1), 24 << 8 | 'c');  // past column 80 into the next row
  EXPECT_EQ(cell(2, 2), kDot);
  // Both records of the position, the door's own and the console's, must stay at column 7, row 9,
  // so that drawing the bar does not disturb the output in progress.
  EXPECT_EQ(s.localColumn, 7);
  EXPECT_EQ(s.localRow, 9);
  EXPECT_EQ(dos::cursorColumn(), 7);
  EXPECT_EQ(dos::cursorRow(), 9);
}

TEST_F(StatusBarTest, SetLocalWindowKeepsTheWindowRelativeCursor) {
  struct Case {
    const char* name;
    bool bar_shown;
    int from_top;  // window before
    int column, row;
    // The cursor keeps its row within the window, so its screen row moves: row 5 is screen row 5
    // in the full window and screen row 7 under the bar. The window under the bar has 23 rows, 3
    // to 25, so row 25 becomes 23.
    int want_top, want_column, want_row;  // window-relative cursor after
  } cases[] = {
      {"bar shown", true, 1, 10, 5, 3, 10, 5},
      {"bar hidden", false, 3, 10, 5, 1, 10, 5},
      {"a row the smaller window lacks goes to its last row", true, 1, 10, 25, 3, 10, 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp is not run again here; each row sets the bar switch, window and cursor it depends on.
    doorState().doorInfo.setStatusBarShown(c.bar_shown);
    dos::setWindow(1, c.from_top, 80, 25);
    dos::moveCursor(c.column, c.row);

    setLocalWindow();

    const dos::Window w = dos::currentWindow();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, c.want_top);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, 25);
    EXPECT_EQ(dos::cursorColumn(), c.want_column);
    EXPECT_EQ(dos::cursorRow(), c.want_row);
  }
}

TEST_F(StatusBarTest, OutputBelowNeverScrollsTheBar) {
  DoorState& s = doorState();
  s.doorInfo.setStatusBarShown(true);
  s.doorInfo.setLocalMode(true);
  s.doorInfo.setCaptureOn(false);
  setLocalWindow();
  drawBar();
  const std::string row1 = rowText(1), row2 = rowText(2);
  s.localColumn = 1;
  // Counted from the top of the screen, so 3 is the first row of the window under the bar.
  s.localRow = 3;

  for (int i = 0; i < 30; ++i) sendColourLine("@X07line " + std::to_string(i));
  sendText("plain\r\n\n\n");

  EXPECT_EQ(rowText(3, 1, 7), "line 11");  // the window scrolled 11 lines under the bar
  EXPECT_EQ(rowText(1), row1);
  EXPECT_EQ(rowText(2), row2);
  EXPECT_EQ(attributesOtherThan(1, kBarAttribute), "");
  EXPECT_EQ(attributesOtherThan(2, kBarAttribute), "");
}

}  // namespace
}  // namespace kit
