#include "dos/sysop_screen.h"

#include <algorithm>
#include <optional>
#include <string>

#include "dos/program.h"
#include "dos/settings.h"
#include "dos/video_bios.h"
#include "host/fs.h"
#include "host/process.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/video_memory.h"

namespace dos {

namespace {

constexpr int kDefaultRows = 25;
constexpr std::int64_t kRenderIntervalUs =
    std::chrono::duration_cast<std::chrono::microseconds>(kRenderInterval).count();

struct SysopScreen {
  bool open = false;
  std::int64_t last_render_us = 0;
  std::uint64_t rendered_generation = ~std::uint64_t{0};
  HardwareCursor rendered_cursor{0, 0, false};
  std::string dump_path;  // ARTDESK_SCREEN_DUMP; empty: no dump
};
SysopScreen& screen() { return pc::currentMachine().part<SysopScreen>(); }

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

int rowsSetting() {
  std::string problem;
  const std::optional<int> rows = parseRowsSetting(environment("ARTDESK_ROWS"), problem);
  // A bad setting has ended start-up already (checkSettings); a test
  // program that skips the check gets the default.
  if (!rows) return kDefaultRows;
  if (*rows > 0) return *rows;
  // Unset: the screen is as tall as the sysop's terminal, so its last row,
  // where the prompts and every scrolled line land, is the row the sysop sees.
  const int terminal_rows = host::terminalRows();
  if (terminal_rows <= 0) return kDefaultRows;
  return std::clamp(terminal_rows, kMinRows, kMaxRows);
}

// What host::openTerminal is given: the setting, with a monitor's %n made
// the node number. Without a node number to put there no monitor opens;
// the door kit then ends the program with its screen for a bad node.
std::string terminalSetting() {
  const std::string text = environment("ARTDESK_CONSOLE");
  std::string problem;
  const std::optional<ConsoleSetting> console = parseConsoleSetting(text, problem);
  if (!console) return text;  // unchecked (a test program): host decides
  if (console->kind != ConsoleSetting::Kind::kMonitor) return text.empty() ? "auto" : text;
  const std::optional<std::string> path = monitorPathForNode(console->path, nodeNumberArgument());
  return path ? "monitor:" + *path : "none";
}

}  // namespace

int openSysopScreen() {
  SysopScreen& s = screen();
  s.dump_path = environment("ARTDESK_SCREEN_DUMP");
  // auto takes the process's terminal only when no COM port's line is stdio.
  host::openTerminal(terminalSetting(), pc::currentBoard().stdioTaken());
  s.open = true;
  s.rendered_generation = ~std::uint64_t{0};
  return rowsSetting();
}

bool sysopScreenChanged() {
  const SysopScreen& s = screen();
  const HardwareCursor hw = hardwareCursor();
  // A spy that just attached to the monitor has not seen the screen at all.
  if (host::terminalNeedsFullFrame()) return true;
  return s.rendered_generation != pc::videoGeneration() || hw.column != s.rendered_cursor.column ||
         hw.row != s.rendered_cursor.row || hw.visible != s.rendered_cursor.visible;
}

void renderSysopScreen() {
  SysopScreen& s = screen();
  const bool watched = host::terminalWatched();
  if (!s.open || (!watched && s.dump_path.empty())) return;
  const HardwareCursor hw = hardwareCursor();
  host::ScreenImage image;
  image.cells = pc::textCells();
  image.rows = pc::videoRows();
  image.cursor_column = hw.column;
  image.cursor_row = hw.row;
  image.cursor_visible = hw.visible;
  if (watched) host::renderScreen(image);
  if (!s.dump_path.empty()) dumpScreen(s.dump_path, image.cells, image.rows);
  s.last_render_us = host::monotonicMicroseconds();
  s.rendered_generation = pc::videoGeneration();
  s.rendered_cursor = hw;
}

void renderSysopScreenIfDue() {
  if (!sysopScreenChanged()) return;
  if (host::monotonicMicroseconds() - screen().last_render_us >= kRenderIntervalUs) {
    renderSysopScreen();
  }
}

std::int64_t sysopScreenDeadlineUs() {
  const SysopScreen& s = screen();
  if (!s.open || (!host::terminalWatched() && s.dump_path.empty()) || !sysopScreenChanged()) {
    return 0;
  }
  return s.last_render_us + kRenderIntervalUs;
}

void closeSysopScreen() {
  SysopScreen& s = screen();
  if (s.open) renderSysopScreen();
  s.open = false;
  host::restoreTerminal();
}

}  // namespace dos
