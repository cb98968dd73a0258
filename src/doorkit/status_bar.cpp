/*
 * Formats the state of the call into fixed-width fields and stores them as character and attribute
 * cells in colour text memory. drawStatusBar picks the draw functions for a kind; these read the
 * shared door state afresh, and their text reaches putBarText mostly through putField, which adds
 * the configured colours. Nothing is cached or cleared between draws, so padding has to cover an
 * older, longer value. setLocalWindow fits the console to the shown flag, which drawing itself
 * does not test.
 */
#include "doorkit/status_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text.h"
#include "doorkit/call_clock.h"
#include "doorkit/door_state.h"
#include "dos/console.h"
#include "dos/heap.h"
#include "pc/video_memory.h"
#include "term/colour_codes.h"

namespace kit {

namespace {

constexpr std::uint8_t kColumns = 80;
constexpr std::uint32_t kBytesPerRow = 160;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kWindowTopWithBar = 3;

// Adds rather than masks, and the cast keeps the low eight bits: 14 on background 1 gives 30, and
// 142 (14 plus kBlink) gives 158.
std::uint8_t attributeOf(std::uint8_t foreground, std::uint8_t background) {
  return static_cast<std::uint8_t>(foreground + 16 * background);
}

void putField(std::uint8_t column, std::uint8_t row, const std::string& text) {
  const NodeConfig& config = doorState().nodeConfig;
  putBarText(column, row, text, config.barForeground(), config.barBackground());
}

// Nearest whole number, halves away from zero (2.5 gives 3, -2.5 gives -3).
// An amount beyond 32 bits shows the nearest 32-bit value, one that is not
// a number shows 0.
std::int32_t roundedAmount(double amount) {
  // Must come first: std::clamp would let NaN through, and converting NaN to an integer is
  // undefined.
  if (std::isnan(amount)) return 0;
  const double rounded = std::round(amount);
  constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
  constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
  // Clamps while still a double, which holds both limits exactly, so the cast stays in range: 3e9
  // becomes 2147483647.
  return static_cast<std::int32_t>(std::clamp(rounded, kLowest, kHighest));
}

std::string transferText(double amount, std::int32_t count) {
  // Sixteen columns after the three of "UL:" fill 43 to 61, right up to "DL:" at 62, which then
  // ends at column 80.
  return base::padRight(
      base::numberText(roundedAmount(amount)) + "(" + base::numberText(count) + ")", 16);
}

char flagLetter(char upper, bool on) { return on ? upper : static_cast<char>(upper - 'A' + 'a'); }

void drawName() {
  const DoorState& s = doorState();
  const NodeConfig& config = s.nodeConfig;
  const std::string name = shownText(s.doorInfo.callerName(), 28);
  if (s.doorInfo.pageAlert()) {
    putBarText(1, 1, name, static_cast<std::uint8_t>(config.barAlertForeground() + kBlink),
               config.barBackground());
  } else {
    putField(1, 1, name);
  }
}

void drawDetail() { putField(1, 2, shownText(doorState().doorInfo.callerDetail(), 28)); }

void drawSecurity() {
  putField(
      30, 1,
      "SecLvl:[" + base::padRight(base::numberText(doorState().doorInfo.securityLevel()), 3) + "]");
}

void drawTime() {
  // Whole minutes, the remainder dropped: 119 seconds shows 1. The padding blanks a digit left
  // over when 100 becomes 99.
  putField(43, 1, "Left: " + base::padRight(base::numberText(timeLeft() / 60), 11));
}

void drawFlags() {
  const DoorState& s = doorState();
  std::string text = "Flags:[";
  text.push_back(flagLetter('A', s.graphicsMode == "ANS"));
  text.push_back(flagLetter('S', s.doorInfo.flagS()));
  text.push_back(flagLetter('C', s.doorInfo.flagC()));
  text.push_back(flagLetter('Q', s.doorInfo.captureOn()));
  text.push_back(flagLetter('F', s.doorInfo.flagF()));
  text.append("-]");
  putField(61, 1, text);
}

void drawMemory() {
  putField(76, 1, base::padLeft(base::numberText(dos::heapFreeBytes() / 1000) + "kb", 5));
}

void drawConference() {
  putField(30, 2,
           "CnfAxs:[" +
               base::padRight(base::upperCase(doorState().doorInfo.conferenceAccess()), 3) + "]");
}

void drawTransfers() {
  const DoorInfo& info = doorState().doorInfo;
  putField(43, 2, "UL:" + transferText(info.uploadAmount(), info.uploadCount()));
  putField(62, 2, "DL:" + transferText(info.downloadAmount(), info.downloadCount()));
}

void fillRows(std::uint8_t foreground, std::uint8_t background) {
  const std::string blanks(kColumns, ' ');
  putBarText(1, 1, blanks, foreground, background);
  putBarText(1, 2, blanks, foreground, background);
}

}  // namespace

void drawStatusBar(BarKind kind) {
  const DoorState& s = doorState();
  switch (kind) {
    case BarKind::BarFull:
      // The fields do not cover the whole rows: columns such as 42 keep what they held, and
      // BarPaint is what gives them the bar's background.
      drawName();
      drawDetail();
      drawTime();
      drawFlags();
      drawSecurity();
      drawTransfers();
      drawConference();
      drawMemory();
      break;
    case BarKind::BarClock:
      if (!s.doorInfo.callerName().empty()) drawTime();
      drawMemory();
      break;
    case BarKind::BarPaint:
      fillRows(s.nodeConfig.barForeground(), s.nodeConfig.barBackground());
      break;
    case BarKind::BarFlags:
      drawFlags();
      break;
    case BarKind::BarErase:
      fillRows(0, 0);
      break;
  }
}

// Straight into the colour text buffer whatever the video mode, so the bar
// does not show on a monochrome adapter; like the screen writer, a text
// past column 80 goes on in the next row.
void putBarText(std::uint8_t column, std::uint8_t row, std::string_view text,
                std::uint8_t foreground, std::uint8_t background) {
  const auto high = static_cast<std::uint16_t>(attributeOf(foreground, background) << 8);
  // Column and row count from 1 and a cell takes two bytes: column 43 of row 2 gives 160 + 84 =
  // 244.
  std::uint32_t offset = (static_cast<std::uint32_t>(row) - 1) * kBytesPerRow +
                         (static_cast<std::uint32_t>(column) - 1) * 2;
  for (char c : text) {
    // Going through uint8_t keeps a character above 127 from sign-extending into the attribute
    // byte.
    pc::pokeVideo(pc::kColourSegment, offset,
                  static_cast<std::uint16_t>(high | static_cast<std::uint8_t>(c)));
    offset += 2;
  }
}

// A row the new window does not have (the bar took two) puts the cursor on
// the window's last row instead of leaving it at the window's corner.
void setLocalWindow() {
  const DoorState& s = doorState();
  const int x = dos::cursorColumn();
  const int y = dos::cursorRow();
  const int top = s.doorInfo.statusBarShown() ? kWindowTopWithBar : 1;
  dos::setWindow(1, top, kColumns, s.bottomRow);
  // With bottomRow 25 and the bar shown the window has 23 rows, so a cursor on row 24 goes to 23.
  dos::moveCursor(x, std::min(y, s.bottomRow - top + 1));
}

}  // namespace kit
