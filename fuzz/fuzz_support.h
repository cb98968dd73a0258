// Support shared by the fuzz targets: checks that abort, a reader over the
// fuzzer's bytes, and a call of the door kit on a headless console.
//
// check() aborts with its message when the condition is false, in every
// build type (assert vanishes under NDEBUG), so libFuzzer reports the
// input as a crash and keeps it.
//
// startKit() runs once per process: the headless console at 25 rows, the
// port interface with its stub entries, the display-file device, drive C:
// on a fresh temporary directory holding DOOR\ (where an end of the call
// writes QVDOOR), and a line on COM4 that keeps the keyboard test from
// sleeping. A fuzz run polls for keys without pause; the idle wait would
// otherwise block for 100 ms at a time once 64 polls brought nothing.
// freshCall() then starts every input from the same place: no local keys,
// a screen filled with a known pattern, a fresh DoorState of a local call
// with an hour left, the window below the status bar or the whole screen,
// and a tick counter that stands still.
//
// The console installs its own handlers for crash and ending signals (they
// restore the sysop's terminal); startKit puts libFuzzer's back, so a
// crash, a failed check or the end of a timed run is still libFuzzer's.
//
//   fuzz::startKit();
//   fuzz::freshCall(/*status_bar=*/true);
//   kit::sendColourText("@X1FHi");
//   fuzz::checkKitCursor();
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "host/line.h"
#include "pc/machine.h"
#include "pc/video_memory.h"
#include "serial/port_ops.h"
#include "support/manual_ticks.h"
#include "term/display_file.h"

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// The fuzzer's bytes, taken from the front; a used-up input gives zeros.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}
  bool empty() const { return pos_ >= bytes_.size(); }
  std::size_t left() const { return bytes_.size() - pos_; }
  std::uint8_t byte() { return empty() ? 0 : static_cast<std::uint8_t>(bytes_[pos_++]); }
  // Up to n bytes.
  std::string_view take(std::size_t n) {
    const std::string_view part = bytes_.substr(pos_, n);
    pos_ += part.size();
    return part;
  }
  std::string_view rest() { return take(left()); }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A line that always has a deadline due, so the keyboard test never blocks
// in the idle wait. It carries nothing.
class AlwaysDueLine final : public host::Line {
 public:
  bool pump() override { return false; }
  std::optional<host::ReceivedByte> receive() override { return std::nullopt; }
  void send(std::uint8_t) override {}
  void setModemControl(bool, bool) override {}
  host::ModemInputs modemInputs() override { return {}; }
  void setSettings(const host::LineSettings&) override {}
  void setBreak(bool) override {}
  void hangUp() override {}
  std::int64_t nextDeadlineUs() const override { return 1; }
};

// The temporary directory behind drive C:, made once and removed at exit.
// libFuzzer ends a timed run or a crash with _Exit, which leaves it behind:
// scripts/fuzz runs the targets under a TMPDIR of its own and removes that.
inline const std::filesystem::path& scratchDirectory() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "artdesk-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr, "a temporary directory");
    std::filesystem::create_directories(std::filesystem::path(pattern) / "DOOR");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDirectory(), ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline test_support::ManualTicks& standingTicks() {
  static test_support::ManualTicks ticks{1000};
  return ticks;
}

inline void startKit() {
  static const bool started = [] {
    setenv("ARTDESK_CONSOLE", "none", 1);
    unsetenv("ARTDESK_ROWS");
    setenv("ARTDESK_DRIVE_C", scratchDirectory().c_str(), 1);
    constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGINT, SIGTERM};
    struct sigaction fuzzer_handlers[std::size(kSignals)] = {};
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], nullptr, &fuzzer_handlers[i]);
    }
    dos::consoleStart();
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      sigaction(kSignals[i], &fuzzer_handlers[i], nullptr);
    }
    serial::initPortInterface();
    kit::bindSharedTextDevice();
    static AlwaysDueLine awake;
    pc::currentBoard().attachComPort(4, awake);
    return true;
  }();
  (void)started;
}

// Takes the keys still waiting on the local keyboard.
inline std::string localKeysLeft() {
  std::string left;
  while (dos::keyPressed()) left.push_back(dos::readKey());
  return left;
}

inline constexpr int kColumns = 80;

inline std::uint16_t cell(int column, int row) {
  return pc::textCells()[static_cast<std::size_t>((row - 1) * kColumns + column - 1)];
}

// Every cell a different character and attribute, so a write of anything
// (a blank included) shows as a change.
inline void fillScreenWithPattern() {
  std::span<std::uint16_t> cells = pc::mutableTextCells();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cells[i] = static_cast<std::uint16_t>(((0x10 + i % 0x6F) << 8) | ('!' + i % 90));
  }
}

inline std::vector<std::uint16_t> screenCells() {
  const auto cells = pc::textCells();
  return {cells.begin(), cells.end()};
}

// Rows first..last (absolute) of two screens agree.
inline bool sameRows(const std::vector<std::uint16_t>& a, const std::vector<std::uint16_t>& b,
                     int first, int last) {
  for (int row = first; row <= last; ++row) {
    for (int column = 1; column <= kColumns; ++column) {
      const auto i = static_cast<std::size_t>((row - 1) * kColumns + column - 1);
      if (a[i] != b[i]) return false;
    }
  }
  return true;
}

inline void freshCall(bool status_bar) {
  startKit();
  localKeysLeft();
  kit::DoorState& s = kit::doorState();
  if (s.captureFile.isOpen()) s.captureFile.close();
  const int rows = dos::screenRows();
  pc::resetVideoMemory(rows);
  fillScreenWithPattern();
  s = kit::DoorState{};
  s.doorInfo.setSecondsLeft(3600);
  s.doorInfo.setLocalMode(true);
  s.doorInfo.setStatusBarShown(status_bar);
  s.bottomRow = static_cast<std::uint8_t>(rows);
  s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = 1000;
  standingTicks().set(1000);
  test_support::useTime(&standingTicks());
  dos::setTextAttribute(0x07);
  dos::setWindow(1, status_bar ? 3 : 1, kColumns, rows);
  s.localColumn = 1;
  s.localRow = status_bar ? 3 : 1;
}

// The console's cursor inside its window, and the kit's own cursor
// bookkeeping inside the door's part of the screen.
inline void checkKitCursor() {
  const dos::Window w = dos::currentWindow();
  check(dos::cursorColumn() >= 1 && dos::cursorColumn() <= w.right - w.left + 1,
        "console cursor column inside the window");
  check(dos::cursorRow() >= 1 && dos::cursorRow() <= w.bottom - w.top + 1,
        "console cursor row inside the window");
  const kit::DoorState& s = kit::doorState();
  check(s.localColumn >= 1 && s.localColumn <= kColumns, "localColumn in 1..80");
  const int top = s.doorInfo.statusBarShown() ? 3 : 1;
  check(s.localRow >= top && s.localRow <= s.bottomRow, "localRow within the window's rows");
}

}  // namespace fuzz
