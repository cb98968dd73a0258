/*
 * Draws text into the video memory of the current machine, inside a window that bounds wrapping,
 * scrolling and clearing. The cursor is not stored here: each operation reads the hardware cursor,
 * clamps it into the window, works in absolute positions from 1 and sets it again where it moved.
 * Only the functions that report or move the cursor convert to window-relative numbers.
 * consoleStart has to size the video memory before anything is drawn, and it registers the poll
 * handler that brings changes to the sysop's screen until consoleShutdown removes it.
 */
#include "dos/console.h"

#include <algorithm>

#include "dos/sysop_screen.h"
#include "dos/video_bios.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/poll.h"
#include "pc/video_memory.h"

namespace dos {

namespace {
constexpr int kDefaultRows = 25;

constexpr char kBell = 7, kBackspace = 8, kLineFeed = 10, kReturn = 13;

struct Console {
  Window window{1, 1, pc::kTextColumns, kDefaultRows};
  std::uint8_t attribute = 0x07;
  int poll_id = 0;
  bool started = false;
};
[[gnu::always_inline]] inline Console& console() { return pc::currentMachine().part<Console>(); }
// A space with the current attribute in the high byte: attribute 07h gives 0720h. Cleared and
// scrolled-in cells thus take the colour in force at that moment.
std::uint16_t blankCell() { return static_cast<std::uint16_t>(console().attribute << 8 | 0x20); }

// Takes absolute positions from 1 and checks no bounds. Column 1 of row 2 is index 80.
std::uint16_t& cellAt(std::span<std::uint16_t> cells, int column, int row) {
  return cells[static_cast<std::size_t>((row - 1) * pc::kTextColumns + column - 1)];
}

// The window as far as it lies on the screen (the screen may have been set
// up again with fewer rows since the window was set).
Window areaOf(const Console& c) {
  Window w = c.window;
  w.bottom = std::min(w.bottom, pc::videoRows());
  w.top = std::min(w.top, w.bottom);
  return w;
}
Window area() { return areaOf(console()); }

// The cursor, absolute, kept inside the window (the BIOS may have put it
// anywhere on the screen).
struct Position {
  int column, row;
};
Position cursorIn(const Window& w) {
  HardwareCursor hw = hardwareCursor();
  return {std::clamp(hw.column, w.left, w.right), std::clamp(hw.row, w.top, w.bottom)};
}

Position cursor() { return cursorIn(area()); }

// Both ends are included.
void fillRow(std::span<std::uint16_t> cells, int row, int from, int to) {
  std::uint16_t blank = blankCell();
  for (int x = from; x <= to; ++x) cellAt(cells, x, row) = blank;
}

// As rows count from 1 and cells from 0, y * 80 is the start of row y + 1, which is copied onto
// row y. Going from the top down reads each row before it is overwritten. Columns outside the
// window stay put, and a window of one row is just blanked.
void scrollWindowUp(const Window& w) {
  auto cells = pc::mutableTextCells();
  for (int y = w.top; y < w.bottom; ++y) {
    auto from = cells.begin() + (y * pc::kTextColumns + w.left - 1);
    std::copy(from, from + (w.right - w.left + 1), from - pc::kTextColumns);
  }
  fillRow(cells, w.bottom, w.left, w.right);
}

// Changes only the caller's copy of the position; the caller sets the hardware cursor. On the last
// row the position stays and the text moves instead.
void lineFeed(Position& p, const Window& w) {
  if (p.row < w.bottom) {
    ++p.row;
  } else {
    scrollWindowUp(w);
  }
}

}  // namespace

void consoleStart() {
  Console& c = console();
  // Handlers go in before the terminal opens, so curses installs none.
  host::installSignalHandlers();
  pc::resetVideoMemory(openSysopScreen());
  // Read after resetVideoMemory, so the window covers the rows the screen has now.
  c.window = {1, 1, pc::kTextColumns, pc::videoRows()};
  c.attribute = 0x07;
  setHardwareCursor(1, 1);
  // A poll_id of 0 means no handler is registered, so a second start does not add another.
  if (c.poll_id == 0) c.poll_id = pc::addPollHandler(renderSysopScreenIfDue);
  c.started = true;
  renderSysopScreen();
}

void consoleShutdown() {
  Console& c = console();
  // The handler goes before the screen is closed, so that no later poll draws on a closed screen.
  if (c.poll_id != 0) {
    pc::removePollHandler(c.poll_id);
    c.poll_id = 0;
  }
  c.started = false;
  closeSysopScreen();
}

int screenRows() { return pc::videoRows(); }

void setWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > pc::kTextColumns || bottom > pc::videoRows() || left > right ||
      top > bottom) {
    return;
  }
  console().window = {left, top, right, bottom};
  setHardwareCursor(left, top);
}

// Gives the window as it was set, even when the screen now has fewer rows; drawing uses the
// clipped area instead.
Window currentWindow() { return console().window; }

void writeChar(char ch) {
  // The console's state is fetched once: this runs for every character.
  const Console& c = console();
  const Window w = areaOf(c);
  Position p = cursorIn(w);
  switch (ch) {
    case kBell:
      host::ringBell();
      return;
    case kBackspace:
      if (p.column > w.left) --p.column;
      break;
    case kLineFeed:
      lineFeed(p, w);
      break;
    case kReturn:
      p.column = w.left;
      break;
    default:
      // Each cell takes two bytes, so column 80 of row 25 lies at offset 3998. The cast to an
      // unsigned byte keeps characters from 80h up from spilling sign bits into the attribute.
      pc::pokeVideo(pc::kColourSegment,
                    static_cast<std::uint32_t>(((p.row - 1) * pc::kTextColumns + p.column - 1) * 2),
                    static_cast<std::uint16_t>(c.attribute << 8 | static_cast<std::uint8_t>(ch)));
      // The wrap happens right after the last column is drawn, not before the next character, so
      // filling the window's bottom right cell scrolls it at once.
      if (++p.column > w.right) {
        p.column = w.left;
        lineFeed(p, w);
      }
      break;
  }
  setHardwareCursor(p.column, p.row);
}

void writeText(std::string_view text) {
  for (char ch : text) writeChar(ch);
}

// Text that exactly fills the row has wrapped already, so the line end then leaves an empty row
// below it.
void writeLine(std::string_view text) {
  writeText(text);
  writeChar(kReturn);
  writeChar(kLineFeed);
}

int cursorColumn() { return cursor().column - area().left + 1; }
int cursorRow() { return cursor().row - area().top + 1; }

void moveCursor(int column, int row) {
  const Window w = area();
  if (column < 1 || row < 1 || column > w.right - w.left + 1 || row > w.bottom - w.top + 1) return;
  // The inverse of cursorColumn and cursorRow: in a window whose left edge is 11, column 5 is
  // screen column 15.
  setHardwareCursor(w.left + column - 1, w.top + row - 1);
}

void clearWindow() {
  const Window w = area();
  auto cells = pc::mutableTextCells();
  for (int y = w.top; y <= w.bottom; ++y) fillRow(cells, y, w.left, w.right);
  setHardwareCursor(w.left, w.top);
}

// Clears from the cursor's own cell to the window's right edge, not the screen's, and leaves the
// cursor where it is.
void clearToEndOfLine() {
  Position p = cursor();
  fillRow(pc::mutableTextCells(), p.row, p.column, area().right);
}

std::uint8_t textAttribute() { return console().attribute; }
void setTextAttribute(std::uint8_t attribute) { console().attribute = attribute; }

}  // namespace dos
