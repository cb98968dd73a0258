#include "dos/console.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>

#include "base/text.h"
#include "dos/program.h"
#include "dos/video_bios.h"
#include "host/fs.h"
#include "host/idle.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/poll.h"
#include "pc/video_memory.h"

namespace dos {

namespace {
using Clock = std::chrono::steady_clock;
// While output flows the sysop's screen is redrawn at most this often.
constexpr auto kRenderInterval = std::chrono::milliseconds(15);
constexpr int kDefaultRows = 25;

constexpr char kBell = 7, kBackspace = 8, kLineFeed = 10, kReturn = 13;

struct Console {
  Window window{1, 1, pc::kTextColumns, kDefaultRows};
  std::uint8_t attribute = 0x07;
  std::deque<char> keys;  // typed bytes, an extended key as 0 and its scan code
  int poll_id = 0;
  bool started = false;
  Clock::time_point last_render{};
  std::uint64_t rendered_generation = ~std::uint64_t{0};
  HardwareCursor rendered_cursor{0, 0, false};
  std::string dump_path;  // ARTDESK_SCREEN_DUMP; empty: no dump
};
Console& console() {
  static Console c;
  return c;
}

std::uint16_t blankCell() { return static_cast<std::uint16_t>(console().attribute << 8 | 0x20); }

std::uint16_t& cellAt(std::span<std::uint16_t> cells, int column, int row) {
  return cells[static_cast<std::size_t>((row - 1) * pc::kTextColumns + column - 1)];
}

// The window as far as it lies on the screen (the screen may have been set
// up again with fewer rows since the window was set).
Window area() {
  Window w = console().window;
  w.bottom = std::min(w.bottom, pc::videoRows());
  w.top = std::min(w.top, w.bottom);
  return w;
}

// The cursor, absolute, kept inside the window (the BIOS may have put it
// anywhere on the screen).
struct Position {
  int column, row;
};
Position cursor() {
  const Window w = area();
  HardwareCursor hw = hardwareCursor();
  return {std::clamp(hw.column, w.left, w.right), std::clamp(hw.row, w.top, w.bottom)};
}

void fillRow(std::span<std::uint16_t> cells, int row, int from, int to) {
  std::uint16_t blank = blankCell();
  for (int x = from; x <= to; ++x) cellAt(cells, x, row) = blank;
}

void scrollWindowUp() {
  const Window w = area();
  auto cells = pc::mutableTextCells();
  for (int y = w.top; y < w.bottom; ++y) {
    auto from = cells.begin() + (y * pc::kTextColumns + w.left - 1);
    std::copy(from, from + (w.right - w.left + 1), from - pc::kTextColumns);
  }
  fillRow(cells, w.bottom, w.left, w.right);
}

void lineFeed(Position& p) {
  if (p.row < area().bottom) {
    ++p.row;
  } else {
    scrollWindowUp();
  }
}

// For tests: the screen's rows as text (CP437 bytes, trailing blanks cut,
// "\n" between rows) replace the dump file whole, through a temporary file
// and a rename, so a reader never sees half a screen. Errors are ignored.
void dumpScreen(const std::string& path, std::span<const std::uint16_t> cells, int rows) {
  std::string text;
  for (int row = 0; row < rows; ++row) {
    std::string line(pc::kTextColumns, ' ');
    for (int column = 0; column < pc::kTextColumns; ++column) {
      const auto ch = static_cast<char>(
          cells[static_cast<std::size_t>(row * pc::kTextColumns + column)] & 0xFF);
      if (ch != '\0') line[static_cast<std::size_t>(column)] = ch;  // NUL shows as a blank
    }
    line.erase(line.find_last_not_of(' ') + 1);
    if (row > 0) text += '\n';
    text += line;
  }
  const std::string temporary = path + ".tmp";
  int fd = -1;
  if (host::createTruncate(temporary, fd) != 0) return;
  std::size_t written = 0;
  const int write_error = host::writeFd(fd, text.data(), text.size(), written);
  if (host::closeFd(fd) == 0 && write_error == 0) host::renamePath(temporary, path);
}

void render() {
  Console& c = console();
  const bool watched = host::terminalWatched();
  if (!watched && c.dump_path.empty()) return;
  HardwareCursor hw = hardwareCursor();
  host::ScreenImage image;
  image.cells = pc::textCells();
  image.rows = pc::videoRows();
  image.cursor_column = hw.column;
  image.cursor_row = hw.row;
  image.cursor_visible = hw.visible;
  if (watched) host::renderScreen(image);
  if (!c.dump_path.empty()) dumpScreen(c.dump_path, image.cells, image.rows);
  c.last_render = Clock::now();
  c.rendered_generation = pc::videoGeneration();
  c.rendered_cursor = hw;
}

bool screenChanged() {
  const Console& c = console();
  HardwareCursor hw = hardwareCursor();
  return c.rendered_generation != pc::videoGeneration() || hw.column != c.rendered_cursor.column ||
         hw.row != c.rendered_cursor.row || hw.visible != c.rendered_cursor.visible;
}

void renderWhenDue() {
  if (screenChanged() && Clock::now() - console().last_render >= kRenderInterval) render();
}

// Moves keys from the sysop's terminal into the queue.
void takeTerminalKeys() {
  while (auto key = host::pollTerminalKey()) {
    if (key->ascii != 0) {
      console().keys.push_back(static_cast<char>(key->ascii));
    } else {
      console().keys.push_back('\0');
      console().keys.push_back(static_cast<char>(key->scan));
    }
  }
}

int rowsSetting() {
  auto rows = base::textToNumber(environment("ARTDESK_ROWS"));
  return rows && *rows >= 1 && *rows <= 100 ? static_cast<int>(*rows) : kDefaultRows;
}
}  // namespace

void consoleStart() {
  Console& c = console();
  pc::resetVideoMemory(rowsSetting());
  c.window = {1, 1, pc::kTextColumns, pc::videoRows()};
  c.attribute = 0x07;
  c.dump_path = environment("ARTDESK_SCREEN_DUMP");
  setHardwareCursor(1, 1);
  // Handlers go in before the terminal opens, so curses installs none.
  host::installSignalHandlers();
  // No COM port is mapped to stdio yet, so auto may take the process's terminal.
  std::string setting = environment("ARTDESK_CONSOLE");
  host::openTerminal(setting.empty() ? "auto" : setting, false);
  if (c.poll_id == 0) c.poll_id = pc::addPollHandler(renderWhenDue);
  c.started = true;
  render();
}

void consoleShutdown() {
  Console& c = console();
  if (c.poll_id != 0) {
    pc::removePollHandler(c.poll_id);
    c.poll_id = 0;
  }
  if (c.started) render();
  c.started = false;
  host::restoreTerminal();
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

Window currentWindow() { return console().window; }

void writeChar(char ch) {
  const Window w = area();
  Position p = cursor();
  switch (ch) {
    case kBell:
      host::ringBell();
      return;
    case kBackspace:
      if (p.column > w.left) --p.column;
      break;
    case kLineFeed:
      lineFeed(p);
      break;
    case kReturn:
      p.column = w.left;
      break;
    default:
      pc::pokeVideo(
          pc::kColourSegment,
          static_cast<std::uint32_t>(((p.row - 1) * pc::kTextColumns + p.column - 1) * 2),
          static_cast<std::uint16_t>(console().attribute << 8 | static_cast<std::uint8_t>(ch)));
      if (++p.column > w.right) {
        p.column = w.left;
        lineFeed(p);
      }
      break;
  }
  setHardwareCursor(p.column, p.row);
}

void writeText(std::string_view text) {
  for (char ch : text) writeChar(ch);
}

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
  setHardwareCursor(w.left + column - 1, w.top + row - 1);
}

void clearWindow() {
  const Window w = area();
  auto cells = pc::mutableTextCells();
  for (int y = w.top; y <= w.bottom; ++y) fillRow(cells, y, w.left, w.right);
  setHardwareCursor(w.left, w.top);
}

void clearToEndOfLine() {
  Position p = cursor();
  fillRow(pc::mutableTextCells(), p.row, p.column, area().right);
}

std::uint8_t textAttribute() { return console().attribute; }
void setTextAttribute(std::uint8_t attribute) { console().attribute = attribute; }

bool keyPressed() {
  Console& c = console();
  pc::pollPoint();
  // An ending signal leaves the program the normal way, here and not inside
  // a poll handler, so the exit steps' own poll points still pump the lines.
  if (int sig = host::takeEndingSignal(); sig != 0) exitProgram(128 + sig);
  takeTerminalKeys();
  if (c.keys.empty() && host::countIdlePoll()) {
    if (screenChanged()) render();
    host::idleWait(host::kIdleWaitMs);
    takeTerminalKeys();
  }
  if (c.keys.empty()) return false;
  host::noteActivity();
  return true;
}

char readKey() {
  while (!keyPressed()) {
  }
  char key = console().keys.front();
  console().keys.pop_front();
  return key;
}

void pushLocalKeys(std::string_view keys) {
  console().keys.insert(console().keys.end(), keys.begin(), keys.end());
}

}  // namespace dos
