// Arbitrary bytes through the local ANSI interpreter, interpretChar.
//
// The first byte chooses the set-up: bit 0 shows the status bar, bit 1
// turns the local colours off (localColourOff), bit 2 takes the window
// from the next four bytes (left, top, right, bottom; one that does not fit
// leaves the whole screen, or the screen below the bar). Every other byte
// is fed to the interpreter.
//
// After every byte: the console's cursor inside the window, ansiState
// 0..2, ansiParameters only digits and ";" (at most ten of them) and empty
// outside a sequence; with local colours off the attribute never changes.
// At the end: no cell outside the window has changed.
#include "term/ansi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/console.h"
#include "fuzz_support.h"

namespace {

constexpr std::uint8_t kStatusBarFlag = 0x01;
constexpr std::uint8_t kColourOffFlag = 0x02;
constexpr std::uint8_t kWindowFlag = 0x04;
constexpr std::uint8_t kInSequence = 2;

bool onlyParameterChars(const base::CountedString<10>& p) {
  for (char c : p.view()) {
    if (!((c >= '0' && c <= '9') || c == ';')) return false;
  }
  return true;
}

bool insideWindow(const dos::Window& w, int column, int row) {
  return column >= w.left && column <= w.right && row >= w.top && row <= w.bottom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  fuzz::freshCall((flags & kStatusBarFlag) != 0);
  kit::DoorState& s = kit::doorState();
  s.nodeConfig.setLocalColourOff((flags & kColourOffFlag) != 0);
  if ((flags & kWindowFlag) != 0) {
    const int left = in.byte();
    const int top = in.byte();
    const int right = in.byte();
    const int bottom = in.byte();
    dos::setWindow(left, top, right, bottom);
  }
  const dos::Window w = dos::currentWindow();
  const std::vector<std::uint16_t> before = fuzz::screenCells();
  const std::uint8_t attribute = dos::textAttribute();

  for (char c : in.rest()) {
    kit::interpretChar(c);
    fuzz::check(dos::cursorColumn() >= 1 && dos::cursorColumn() <= w.right - w.left + 1,
                "cursor column inside the window");
    fuzz::check(dos::cursorRow() >= 1 && dos::cursorRow() <= w.bottom - w.top + 1,
                "cursor row inside the window");
    fuzz::check(s.ansiState <= 2, "ansiState 0..2");
    fuzz::check(s.ansiParameters.length() <= 10, "at most ten parameter characters");
    fuzz::check(onlyParameterChars(s.ansiParameters), "parameters are digits and ';' only");
    fuzz::check(s.ansiState == kInSequence || s.ansiParameters.empty(),
                "no parameters outside a sequence");
    if (s.nodeConfig.localColourOff()) {
      fuzz::check(dos::textAttribute() == attribute, "local colours off keep the attribute");
    }
  }

  const std::vector<std::uint16_t> after = fuzz::screenCells();
  for (int row = 1; row <= dos::screenRows(); ++row) {
    for (int column = 1; column <= fuzz::kColumns; ++column) {
      if (insideWindow(w, column, row)) continue;
      const auto i = static_cast<std::size_t>((row - 1) * fuzz::kColumns + column - 1);
      fuzz::check(before[i] == after[i], "no cell outside the window changes");
    }
  }
  return 0;
}
