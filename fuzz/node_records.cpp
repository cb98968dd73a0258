// Arbitrary node records through start-up, the status bar and shutdown.
//
// The input is the local cursor's column and row as the BBS left them (two
// bytes), then QVDOOR (1453 bytes), then CONFIG (10000 bytes), a short
// input zero-filled. Three fields are set so the call can run in-process:
// both directories name the scratch DOOR directory and the call is local
// (a remote call would bring up a port, and a missing file ends the
// program). startDoor then reads both files for node 1.
//
// After start-up: graphicsMode is "ANS" exactly when the terminal mode is,
// the window is rows 3.. with the bar shown and 1.. without, the console's
// cursor is inside it and the kit's cursor is the one the BBS left. Then
// every kind of bar is drawn: only cells of rows 1 and 2 change (a clock or
// flags redraw only its own fields), in the attribute the colours give
// (foreground + 16 x background, the name in the alert colour with blink
// while a page alert is on); the fixed labels stand where they belong
// whatever the record's texts, and the flag letters follow the flags.
// Shutdown writes QVDOOR back: byte for byte what was read, as no time
// passed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/call_clock.h"
#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "doorkit/status_bar.h"
#include "dos/console.h"
#include "dos/program.h"
#include "fuzz_support.h"
#include "records/node_files.h"

namespace {

using kit::BarKind;

constexpr int kBarRows = 2;
constexpr std::uint8_t kBlink = 0x80;

void writeFile(const std::filesystem::path& path, base::ConstBytes bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  fuzz::check(f != nullptr, "a node file can be written");
  fuzz::check(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "whole node file");
  std::fclose(f);
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string rowText(int row, int column, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(static_cast<char>(fuzz::cell(column + static_cast<int>(i), row) & 0xFF));
  }
  return text;
}

// Cells of the screen that changed from `before`, as (column, row) tests.
template <typename MayChange>
void checkOnlyChanged(const std::vector<std::uint16_t>& before, MayChange may_change,
                      const char* what) {
  const std::vector<std::uint16_t> after = fuzz::screenCells();
  for (int row = 1; row <= dos::screenRows(); ++row) {
    for (int column = 1; column <= fuzz::kColumns; ++column) {
      const auto i = static_cast<std::size_t>((row - 1) * fuzz::kColumns + column - 1);
      if (before[i] != after[i]) fuzz::check(row <= kBarRows && may_change(column, row), what);
    }
  }
}

void checkBarCells(std::uint8_t character, std::uint8_t attribute) {
  for (int row = 1; row <= kBarRows; ++row) {
    for (int column = 1; column <= fuzz::kColumns; ++column) {
      fuzz::check(fuzz::cell(column, row) == ((attribute << 8) | character), "a blank bar cell");
    }
  }
}

char flagLetter(char upper, bool on) { return on ? upper : static_cast<char>(upper + 32); }

void checkFullBar(std::uint8_t bar_attribute) {
  const kit::DoorState& s = kit::doorState();
  const kit::NodeConfig& c = s.nodeConfig;
  const auto alert =
      static_cast<std::uint8_t>(c.barAlertForeground() + kBlink + 16 * c.barBackground());
  for (int row = 1; row <= kBarRows; ++row) {
    for (int column = 1; column <= fuzz::kColumns; ++column) {
      const bool name = row == 1 && column <= 28;
      const std::uint8_t expected = name && s.doorInfo.pageAlert() ? alert : bar_attribute;
      fuzz::check((fuzz::cell(column, row) >> 8) == expected, "bar attribute from the colours");
    }
  }
  fuzz::check(rowText(1, 30, 8) == "SecLvl:[" && rowText(1, 41, 1) == "]", "security label");
  fuzz::check(rowText(1, 43, 6) == "Left: ", "time label");
  fuzz::check(rowText(2, 30, 8) == "CnfAxs:[" && rowText(2, 41, 1) == "]", "conference label");
  fuzz::check(rowText(2, 43, 3) == "UL:" && rowText(2, 62, 3) == "DL:", "transfer labels");
  std::string flags = "Flags:[";
  flags.push_back(flagLetter('A', s.graphicsMode == "ANS"));
  flags.push_back(flagLetter('S', s.doorInfo.flagS()));
  flags.push_back(flagLetter('C', s.doorInfo.flagC()));
  flags.push_back(flagLetter('Q', s.doorInfo.captureOn()));
  flags.push_back(flagLetter('F', s.doorInfo.flagF()));
  flags.append("-]");
  fuzz::check(rowText(1, 61, flags.size()) == flags, "flags field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int column = in.byte();
  const int row = in.byte();
  kit::DoorInfo info;
  const std::string_view info_bytes = in.take(info.bytes.size());
  std::copy(info_bytes.begin(), info_bytes.end(), info.bytes.begin());
  kit::NodeConfig config;
  const std::string_view config_bytes = in.take(config.bytes.size());
  std::copy(config_bytes.begin(), config_bytes.end(), config.bytes.begin());
  config.setDoorDirectory("C:\\DOOR");
  config.setCaptureDirectory("C:\\DOOR");
  info.setLocalMode(true);

  fuzz::freshCall(false);
  const std::filesystem::path& root = fuzz::scratchDirectory();
  writeFile(root / "CONFIG.1", config.span());
  writeFile(root / "DOOR" / "QVDOOR.1", info.span());
  setenv("SYSTEM", "C:\\", 1);
  static char program[] = "artdesk";
  static char node[] = "1";
  static char* argv[] = {program, node, nullptr};
  dos::setCommandLine(2, argv);
  dos::moveCursor(column, row);
  const int bbs_column = dos::cursorColumn();
  const int bbs_row = dos::cursorRow();

  kit::startDoor();

  kit::DoorState& s = kit::doorState();
  const bool bar = s.doorInfo.statusBarShown();
  fuzz::check(s.nodeConfig.bytes == config.bytes && s.doorInfo.bytes == info.bytes,
              "the records read are the files' bytes");
  fuzz::check(s.graphicsMode == (info.terminalMode() == "ANS" ? "ANS" : "ASC"),
              "graphicsMode from the terminal mode");
  const dos::Window w = dos::currentWindow();
  fuzz::check(w.left == 1 && w.right == 80 && w.top == (bar ? 3 : 1) && w.bottom == s.bottomRow &&
                  s.bottomRow == dos::screenRows(),
              "the door's window");
  fuzz::check(s.localColumn == bbs_column && s.localRow == bbs_row, "the BBS's cursor recorded");
  fuzz::check(dos::cursorColumn() >= 1 && dos::cursorColumn() <= 80 && dos::cursorRow() >= 1 &&
                  dos::cursorRow() <= w.bottom - w.top + 1,
              "console cursor inside the window");

  const auto attribute =
      static_cast<std::uint8_t>(s.nodeConfig.barForeground() + 16 * s.nodeConfig.barBackground());
  std::vector<std::uint16_t> before = fuzz::screenCells();
  kit::drawStatusBar(BarKind::BarPaint);
  checkOnlyChanged(
      before, [](int, int) { return true; }, "paint touches only the bar");
  checkBarCells(' ', attribute);

  before = fuzz::screenCells();
  kit::drawStatusBar(BarKind::BarFull);
  checkOnlyChanged(
      before, [](int, int) { return true; }, "full bar touches only the bar");
  checkFullBar(attribute);

  before = fuzz::screenCells();
  kit::drawStatusBar(BarKind::BarClock);
  checkOnlyChanged(
      before, [](int c, int r) { return r == 1 && ((c >= 43 && c <= 59) || (c >= 76 && c <= 80)); },
      "the clock redraws only time and memory");

  before = fuzz::screenCells();
  kit::drawStatusBar(BarKind::BarFlags);
  checkOnlyChanged(
      before, [](int c, int r) { return r == 1 && c >= 61 && c <= 74; },
      "the flags redraw only the flags");
  checkFullBar(attribute);

  before = fuzz::screenCells();
  kit::drawStatusBar(BarKind::BarErase);
  checkOnlyChanged(
      before, [](int, int) { return true; }, "erase touches only the bar");
  checkBarCells(' ', 0);

  fuzz::check(kit::timeLeft() == info.secondsLeft(), "no time passed");
  kit::endDoor(kit::CallEnd::Quit);
  const std::vector<std::uint8_t> written = readFile(root / "DOOR" / "QVDOOR.1");
  // Every byte as it was read, but a time below 0 goes back as 0.
  kit::DoorInfo expected = info;
  expected.setSecondsLeft(std::max<std::int32_t>(0, info.secondsLeft()));
  fuzz::check(written == std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end()),
              "QVDOOR goes back as it was read");
  return 0;
}
