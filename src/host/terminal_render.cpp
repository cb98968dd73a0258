// Drawing the stand-in's text screen on the sysop's terminal: changed cells
// only, in the colours the terminal has, and a view that follows the cursor
// when the terminal has fewer rows than the screen.
#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/cp437.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "host/terminal_state.h"

namespace host {

namespace {
using namespace terminal_state;

// PC colour number (blue 1, green 2, cyan 3, red 4, ...) to curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same as the ANSI colour index of SGR 30+i, for the last screen.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Splits a cell into its glyph (low byte) and attribute (high byte: bits 0-3 foreground, 4-6
// background, 7 blink). The pair numbers must match those setUpColours registered for t.colours.
// For example, 0x1F41 is 'A' in bright white on blue: pair 1 + 1*16 + 15 = 32 with sixteen
// colours, or 1 + 1*8 + 7 = 16 plus bold with eight.
void drawCell(const Terminal& t, int y, int x, std::uint16_t cell) {
  auto glyph = static_cast<std::uint8_t>(cell & 0xFF);
  auto attribute = static_cast<std::uint8_t>(cell >> 8);
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  switch (t.colours) {
    case ColourModel::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case ColourModel::kEight:
      pair = static_cast<short>(1 + bg * 8 + (fg & 7));
      if (fg & 8) attrs |= A_BOLD;
      break;
    case ColourModel::kMonochrome:
      if (fg & 8) attrs |= A_BOLD;
      // Without colours the hues are lost: a background other than black shows as reverse video.
      if (bg != 0) attrs |= A_REVERSE;
      break;
  }
  if (attribute & 0x80) attrs |= A_BLINK;
  wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(glyph)), 0};
  cchar_t cc;
  const CursesLibrary& c = *t.curses;
  c.setcchar(&cc, text, attrs, pair, nullptr);
  // The move fails for a position outside the window, as on a terminal narrower than 80 columns;
  // adding the character anyway would overwrite whatever the cursor last stood on.
  if (c.wmove(c.standardScreen(), y, x) != ERR) c.wadd_wch(c.standardScreen(), &cc);
}

void followResize(Terminal& t) {
  if (!takeResize()) return;
  winsize ws{};
  if (ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    t.curses->resize_term(ws.ws_row, ws.ws_col);
  }
  // Done even when the size could not be read: the display is repainted from scratch, and the
  // emptied shadow makes renderScreen hand over unchanged cells again.
  t.curses->clearok(t.curses->currentScreen(), TRUE);
  std::fill(t.shadow.begin(), t.shadow.end(), kNeverDrawn);
}
}  // namespace

namespace terminal_state {

// Pair 0 is curses' own default, so numbering starts at 1. Sixteen foregrounds on eight
// backgrounds use pairs 1 to 128, and eight on eight use 1 to 64, hence the strict comparisons
// with 128 and 64. A terminal that meets neither stays monochrome.
void setUpColours(Terminal& t) {
  t.colours = ColourModel::kMonochrome;
  const CursesLibrary& c = *t.curses;
  if (!c.has_colors() || c.start_color() != OK) return;
  if (c.colours() >= 16 && c.colourPairs() > 128) {
    t.colours = ColourModel::kSixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        // The low three bits are remapped and the bright bit kept: PC bright red 12 becomes
        // COLOR_RED (1) + 8 = 9.
        auto fore = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
        c.init_pair(static_cast<short>(1 + bg * 16 + fg), fore, kCursesColour[bg]);
      }
    }
  } else if (c.colours() >= 8 && c.colourPairs() > 64) {
    t.colours = ColourModel::kEight;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        c.init_pair(static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
      }
    }
  }
}

// Trailing blanks and empty rows are dropped.
std::string lastScreenText(const Terminal& t) {
  // Space, NUL and FFh look empty, but on a coloured background they are still visible, so bits
  // 4-6 of the attribute must be zero too.
  auto blank = [](std::uint16_t cell) {
    auto c = cell & 0xFF;
    return (c == 0x20 || c == 0 || c == 0xFF) && (cell & 0x7000) == 0;
  };
  int used_rows = t.rows;
  auto row_blank = [&](int r) {
    for (int x = 0; x < kColumns; ++x) {
      if (!blank(t.last[static_cast<std::size_t>(r * kColumns + x)])) return false;
    }
    return true;
  };
  while (used_rows > 0 && row_blank(used_rows - 1)) --used_rows;
  std::string out;
  for (int r = 0; r < used_rows; ++r) {
    int width = kColumns;
    while (width > 0 && blank(t.last[static_cast<std::size_t>(r * kColumns + width - 1)])) {
      --width;
    }
    // Matches no attribute, so each row's first cell writes its colours; they are needed again
    // because the previous row ended with a reset.
    int current = -1;
    for (int x = 0; x < width; ++x) {
      const std::uint16_t cell = t.last[static_cast<std::size_t>(r * kColumns + x)];
      int attribute = static_cast<int>(cell >> 8) & 0xFF;
      if (attribute != current) {
        current = attribute;
        int fg = kAnsiColour[attribute & 7];
        // The leading 0 clears what the previous run set, blink included. Attribute 1Fh, for
        // example, gives ESC[0;97;44m.
        out += "\x1b[0;";
        out += (attribute & 8) ? "9" : "3";
        out += static_cast<char>('0' + fg);
        out += ";4";
        out += static_cast<char>('0' + kAnsiColour[(attribute >> 4) & 7]);
        if (attribute & 0x80) out += ";5";
        out += 'm';
      }
      appendUtf8(out, cp437ToUnicode(static_cast<std::uint8_t>(cell & 0xFF)));
    }
    // The reset comes before the line break so that a coloured background does not run on into the
    // next line.
    out += "\x1b[0m\r\n";
  }
  return out;
}

}  // namespace terminal_state

using namespace terminal_state;

// The first screen row to show: 0 while the terminal has room for the
// whole screen; otherwise the view follows the cursor's row, so the line
// being typed stays in sight.
int viewTop(int screen_rows, int terminal_rows, int cursor_row, int previous) {
  if (terminal_rows <= 0 || terminal_rows >= screen_rows) return 0;
  // With 25 screen rows on a 20-row terminal, the cursor at row 24 moves top from 0 to 4 (rows 5
  // to 24 show). Going back to row 10 leaves it at 4, and row 3 brings it to 2.
  int top = previous;
  if (cursor_row - 1 < top) top = cursor_row - 1;
  if (cursor_row > top + terminal_rows) top = cursor_row - terminal_rows;
  return std::clamp(top, 0, screen_rows - terminal_rows);
}

void renderScreen(const ScreenImage& image) {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) {
    monitor->sendFrame(image);
    return;
  }
  Terminal& t = term();
  if (!t.open) return;
  const CursesLibrary& c = *t.curses;
  std::size_t count = static_cast<std::size_t>(image.rows) * kColumns;
  // An image with fewer cells than its rows need is not drawn, since the loops below would read
  // past its end.
  if (image.cells.size() < count) return;
  // The shadow is indexed by screen cell, so another row count starts it afresh. kNeverDrawn is
  // wider than 16 bits and so equals no real cell.
  if (t.rows != image.rows || t.shadow.size() != count) {
    t.rows = image.rows;
    t.shadow.assign(count, kNeverDrawn);
    c.clearok(c.currentScreen(), TRUE);
  }
  followResize(t);
  // Keeps the whole image, rows out of view included, for lastScreenText, which reads t.rows * 80
  // cells from it.
  t.last.assign(image.cells.begin(), image.cells.begin() + static_cast<std::ptrdiff_t>(count));
  const int top = viewTop(image.rows, c.lines(), image.cursor_row, t.view_top);
  // After a scroll each terminal row shows a different screen row, so the shadow no longer tells
  // what stands there.
  if (top != t.view_top) {
    t.view_top = top;
    std::fill(t.shadow.begin(), t.shadow.end(), kNeverDrawn);
  }
  const int shown_rows = std::min(image.rows - top, std::max(c.lines(), 1));
  for (int y = 0; y < shown_rows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const auto i = static_cast<std::size_t>((top + y) * kColumns + x);
      const std::uint16_t cell = image.cells[i];
      if (t.shadow[i] == cell) continue;
      t.shadow[i] = cell;
      drawCell(t, y, x, cell);
    }
  }
  int visibility = image.cursor_visible ? 1 : 0;
  if (visibility != t.cursor_visibility) {
    c.curs_set(visibility);
    t.cursor_visibility = visibility;
  }
  // Placed after the drawing, which moved the cursor about. The image counts from 1 and curses
  // from 0, and the clamps keep the position inside the part shown.
  int y = std::clamp(image.cursor_row - top, 1, std::max(1, shown_rows)) - 1;
  int x = std::clamp(image.cursor_column, 1, std::max(1, std::min(kColumns, c.columns()))) - 1;
  c.wmove(c.standardScreen(), y, x);
  c.wnoutrefresh(c.standardScreen());
  c.doupdate();
}

int terminalRows() {
  const Terminal& t = term();
  if (!t.open) return 0;
  winsize ws{};
  // The kernel is asked first because curses learns of a new size at the next drawing, in
  // followResize.
  if (ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  const int lines = t.curses->lines();
  return lines > 0 ? lines : 0;
}

void ringBell() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) monitor->sendBell();
  if (term().open) term().curses->beep();
}

}  // namespace host
