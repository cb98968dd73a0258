#define NCURSES_WIDECHAR 1
#include "host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "host/cp437.h"
#include "host/keys.h"
#include "host/monitor.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/terminal_modes.h"

namespace host {

namespace {
using Clock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a function-key sequence.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);
constexpr std::uint32_t kNeverDrawn = 0xFFFFFFFF;
constexpr int kColumns = 80;  // the screen image is always 80 cells wide
// Bytes read from the terminal at a time (each gives a key at most).
constexpr std::size_t kTerminalReadBytes = 32;

// PC colour number (blue 1, green 2, cyan 3, red 4, ...) to curses colour.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// The same as the ANSI colour index of SGR 30+i, for the last screen.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the crash path needs, kept in plain globals it can use without
// allocating or locking. (The modes come back with every held terminal's.)
volatile sig_atomic_t g_modes_changed = 0;
int g_signal_out_fd = -1;
char g_reset_text[128];
std::size_t g_reset_length = 0;
// The monitor's socket file, for the crash path to remove.
volatile sig_atomic_t g_monitor_listening = 0;
char g_monitor_path[PATH_MAX];

enum class ColourModel { kMonochrome, kEight, kSixteen };

struct Terminal {
  bool open = false;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int in_fd = -1;
  int out_fd = -1;
  int own_fd = -1;  // a tty opened by path
  bool input_closed = false;
  bool alternate_screen = false;
  HeldModes saved;  // the modes found, given back at the end
  ColourModel colours = ColourModel::kMonochrome;
  std::vector<std::uint32_t> shadow;  // cells as last drawn, by screen cell
  std::vector<std::uint16_t> last;    // the last screen image, for the normal screen at exit
  int rows = 0;
  int view_top = 0;  // the first screen row shown, when the terminal has fewer rows
  int cursor_visibility = -1;
  KeyDecoder decoder;
  std::deque<PcKey> keys;
  Clock::time_point last_byte{};
};

Terminal& term() {
  static Terminal t;
  return t;
}

// The monitor, when ARTDESK_CONSOLE is "monitor:PATH" and it listens.
std::unique_ptr<Monitor>& monitorSlot() {
  static std::unique_ptr<Monitor> m;
  return m;
}

bool usable(const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); }

void appendReset(const char* cap) {
  if (!usable(cap)) return;
  std::size_t n = std::strlen(cap);
  if (g_reset_length + n > sizeof g_reset_text) return;
  std::memcpy(g_reset_text + g_reset_length, cap, n);
  g_reset_length += n;
}

// ncursesw draws UTF-8 only under a UTF-8 character type; the sysop's
// terminal is taken to be one.
void chooseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

void setUpColours(Terminal& t) {
  t.colours = ColourModel::kMonochrome;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS > 128) {
    t.colours = ColourModel::kSixteen;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 16; ++fg) {
        auto fore = static_cast<short>(kCursesColour[fg & 7] + (fg & 8));
        init_pair(static_cast<short>(1 + bg * 16 + fg), fore, kCursesColour[bg]);
      }
    }
  } else if (COLORS >= 8 && COLOR_PAIRS > 64) {
    t.colours = ColourModel::kEight;
    for (int bg = 0; bg < 8; ++bg) {
      for (int fg = 0; fg < 8; ++fg) {
        init_pair(static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
      }
    }
  }
}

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
      if (bg != 0) attrs |= A_REVERSE;
      break;
  }
  if (attribute & 0x80) attrs |= A_BLINK;
  wchar_t text[2] = {static_cast<wchar_t>(cp437ToUnicode(glyph)), 0};
  cchar_t cc;
  setcchar(&cc, text, attrs, pair, nullptr);
  mvwadd_wch(stdscr, y, x, &cc);
}

void followResize(Terminal& t) {
  if (!takeResize()) return;
  winsize ws{};
  if (ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resize_term(ws.ws_row, ws.ws_col);
  }
  clearok(curscr, TRUE);
  std::fill(t.shadow.begin(), t.shadow.end(), kNeverDrawn);
}

void feedBytes(Terminal& t, const char* bytes, std::size_t n) {
  std::vector<PcKey> decoded;
  Clock::time_point now = Clock::now();
  if (t.decoder.pending() && now - t.last_byte >= kEscapeWait) t.decoder.timeOut(decoded);
  for (std::size_t i = 0; i < n; ++i) t.decoder.feed(bytes[i], decoded);
  t.last_byte = now;
  t.keys.insert(t.keys.end(), decoded.begin(), decoded.end());
}

// Reads from the terminal only once every key decoded before is taken, and
// then a small block at most, so a flood of typing (or a paste) waits in
// the kernel instead of in memory.
void readInput(Terminal& t) {
  if (t.input_closed || !t.keys.empty()) return;
  pollfd p{t.in_fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  char buffer[kTerminalReadBytes];
  ssize_t n = read(t.in_fd, buffer, sizeof buffer);
  if (n > 0) {
    feedBytes(t, buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    t.input_closed = true;  // the sysop's terminal is gone; the door goes on headless
  }
}

// The last screen as text with colours, for the terminal's normal screen
// once the full-screen mode is left: trailing blanks and empty rows dropped.
std::string lastScreenText(const Terminal& t) {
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
    int current = -1;
    for (int x = 0; x < width; ++x) {
      const std::uint16_t cell = t.last[static_cast<std::size_t>(r * kColumns + x)];
      int attribute = static_cast<int>(cell >> 8) & 0xFF;
      if (attribute != current) {
        current = attribute;
        int fg = kAnsiColour[attribute & 7];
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
    out += "\x1b[0m\r\n";
  }
  return out;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void closeFiles(Terminal& t) {
  if (t.out != nullptr) std::fclose(t.out);
  if (t.in != nullptr) std::fclose(t.in);
  if (t.own_fd >= 0) close(t.own_fd);
  t.out = t.in = nullptr;
  t.own_fd = -1;
}

void restoreAtExit() { restoreTerminal(); }

void restoreAtExitOnce() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(restoreAtExit);
}

bool openMonitor(const std::string& path) {
  std::unique_ptr<Monitor>& monitor = monitorSlot();
  if (monitor) return true;
  std::string error;
  monitor = Monitor::open(path, error);
  if (!monitor) {
    static bool said = false;  // a BBS's log needs it once
    if (!said && !stderrIsCallerLine()) {
      writeStderr(
          visibleText("ARTDESK_CONSOLE=monitor:" + path + ": " + error + "; running headless") +
          "\n");
    }
    said = true;
    return false;
  }
  const std::string& absolute = monitor->path();
  g_monitor_listening = absolute.size() < sizeof g_monitor_path ? 1 : 0;
  if (g_monitor_listening != 0) std::memcpy(g_monitor_path, absolute.c_str(), absolute.size() + 1);
  restoreAtExitOnce();
  return true;
}
}  // namespace

bool openTerminal(std::string_view setting, bool stdio_taken) {
  Terminal& t = term();
  if (t.open) return true;
  if (setting.starts_with("monitor:")) {
    return openMonitor(std::string(setting.substr(std::string_view("monitor:").size())));
  }
  if (setting == "none") return false;
  if (setting == "auto" || setting == "stdio") {
    if ((setting == "auto" && stdio_taken) || !isatty(0) || !isatty(1)) return false;
    t.in_fd = 0;
    t.out_fd = 1;
  } else {
    std::string path(setting);
    t.own_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.own_fd < 0) return false;
    if (!isatty(t.own_fd)) {
      closeFiles(t);
      return false;
    }
    t.in_fd = t.out_fd = t.own_fd;
  }
  std::string not_held;
  std::optional<HeldModes> found = HeldModes::hold(t.in_fd, not_held);
  if (!found) {
    closeFiles(t);
    return false;
  }
  t.saved = std::move(*found);
  chooseUtf8Locale();
  t.out = fdopen(dup(t.out_fd), "w");
  t.in = fdopen(dup(t.in_fd), "r");
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0') name = "xterm";
  if (t.out != nullptr && t.in != nullptr) t.screen = newterm(name, t.out, t.in);
  if (t.screen == nullptr) {
    t.saved.giveBack();
    closeFiles(t);
    return false;
  }
  set_term(t.screen);
  raw();
  noecho();
  nonl();
  keypad(stdscr, FALSE);  // the bytes are decoded here, not by curses
  meta(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  scrollok(stdscr, FALSE);
  setUpColours(t);

  // curses runs in the terminal's full-screen mode; once it is left, the last
  // screen is printed on the normal screen so it stays readable there.
  t.alternate_screen = usable(tigetstr("smcup")) && usable(tigetstr("rmcup"));
  g_reset_length = 0;
  appendReset(tigetstr("sgr0"));
  appendReset(tigetstr("cnorm"));
  appendReset(tigetstr("rmcup"));
  g_signal_out_fd = t.out_fd;
  g_modes_changed = 1;

  t.shadow.clear();
  t.last.clear();
  t.rows = 0;
  t.view_top = 0;
  t.cursor_visibility = -1;
  t.input_closed = false;
  t.open = true;
  restoreAtExitOnce();
  return true;
}

std::string terminalPathProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : errorText(errno);
  if (!S_ISCHR(st.st_mode)) return "is not a character device";
  return "";
}

bool terminalWatched() {
  const std::unique_ptr<Monitor>& monitor = monitorSlot();
  return term().open || (monitor && monitor->attached());
}

bool stderrOnSysopTerminal() {
  const Terminal& t = term();
  if (!t.open) return false;
  struct stat err {
  }, out{};
  return fstat(STDERR_FILENO, &err) == 0 && fstat(t.out_fd, &out) == 0 && S_ISCHR(err.st_mode) &&
         S_ISCHR(out.st_mode) && err.st_rdev == out.st_rdev;
}

bool terminalNeedsFullFrame() {
  const std::unique_ptr<Monitor>& monitor = monitorSlot();
  return monitor && monitor->wantsFrame();
}

// The first screen row to show: 0 while the terminal has room for the
// whole screen; otherwise the view follows the cursor's row, so the line
// being typed stays in sight.
int viewTop(int screen_rows, int terminal_rows, int cursor_row, int previous) {
  if (terminal_rows <= 0 || terminal_rows >= screen_rows) return 0;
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
  std::size_t count = static_cast<std::size_t>(image.rows) * kColumns;
  if (image.cells.size() < count) return;
  if (t.rows != image.rows || t.shadow.size() != count) {
    t.rows = image.rows;
    t.shadow.assign(count, kNeverDrawn);
    clearok(curscr, TRUE);
  }
  followResize(t);
  t.last.assign(image.cells.begin(), image.cells.begin() + static_cast<std::ptrdiff_t>(count));
  const int top = viewTop(image.rows, LINES, image.cursor_row, t.view_top);
  if (top != t.view_top) {
    t.view_top = top;
    std::fill(t.shadow.begin(), t.shadow.end(), kNeverDrawn);
  }
  const int shown_rows = std::min(image.rows - top, std::max(LINES, 1));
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
    curs_set(visibility);
    t.cursor_visibility = visibility;
  }
  int y = std::clamp(image.cursor_row - top, 1, std::max(1, shown_rows)) - 1;
  int x = std::clamp(image.cursor_column, 1, std::max(1, std::min(kColumns, COLS))) - 1;
  wmove(stdscr, y, x);
  wnoutrefresh(stdscr);
  doupdate();
}

int terminalRows() {
  const Terminal& t = term();
  if (!t.open) return 0;
  winsize ws{};
  if (ioctl(t.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return LINES > 0 ? LINES : 0;
}

std::size_t terminalKeysWaiting() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->keysWaiting();
  return term().keys.size();
}

std::optional<PcKey> pollTerminalKey() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->pollKey();
  Terminal& t = term();
  if (!t.open) return std::nullopt;
  readInput(t);
  if (t.keys.empty() && t.decoder.pending() && Clock::now() - t.last_byte >= kEscapeWait) {
    std::vector<PcKey> decoded;
    t.decoder.timeOut(decoded);
    t.keys.insert(t.keys.end(), decoded.begin(), decoded.end());
  }
  if (t.keys.empty()) return std::nullopt;
  PcKey key = t.keys.front();
  t.keys.pop_front();
  return key;
}

void ringBell() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) monitor->sendBell();
  if (term().open) beep();
}

void restoreTerminal() {
  if (std::unique_ptr<Monitor>& monitor = monitorSlot()) {
    g_monitor_listening = 0;
    monitor->end("the door ended");
    monitor.reset();  // removes the socket file
  }
  Terminal& t = term();
  if (!t.open) return;
  t.open = false;
  endwin();
  g_modes_changed = 0;
  if (t.alternate_screen && !t.last.empty()) writeAll(t.out_fd, lastScreenText(t));
  t.saved.giveBack();
  delscreen(t.screen);
  t.screen = nullptr;
  closeFiles(t);
  t.keys.clear();
  t.decoder = KeyDecoder{};
}

std::array<WakeFd, 2> terminalWakeFds() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->wakeFds();
  const Terminal& t = term();
  return {WakeFd{t.open && !t.input_closed ? t.in_fd : -1, false}, WakeFd{}};
}

void restoreTerminalFromSignal() {
  if (g_monitor_listening != 0) {
    g_monitor_listening = 0;
    unlink(g_monitor_path);
  }
  if (g_modes_changed == 0) return;
  g_modes_changed = 0;
  ssize_t ignored = write(g_signal_out_fd, g_reset_text, g_reset_length);
  (void)ignored;
}

}  // namespace host
