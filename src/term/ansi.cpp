/*
 * Draws a byte stream on the local console through a three-state machine kept in DoorState.
 * interpretChar prints plain text and follows ESC and "[" into a sequence, whose bytes then go to
 * dispatchSequence. That collects parameter characters until a final byte arrives, carries out the
 * command and returns to text through endSequence. Commands read their parameters with
 * nextParameter, which removes what it returns, so the order of the reads matters.
 */
#include "term/ansi.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "doorkit/door_state.h"
#include "dos/console.h"

namespace kit {

namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr std::size_t kMaxParameterChars = 10;

// Moves are clamped to a 25 x 80 screen whatever the window; a target that
// is still outside the window is ignored by the console.
constexpr int kClampRows = 25;
constexpr int kClampColumns = 80;

enum AnsiState : std::uint8_t { kText = 0, kAfterEsc = 1, kInSequence = 2 };

// Attribute byte: bits 0-2 foreground, bit 3 intensity, bits 4-6 background,
// bit 7 blink.
constexpr std::uint8_t kForeground = 0x07;
constexpr std::uint8_t kIntensity = 0x08;
constexpr std::uint8_t kBackground = 0x70;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kPlainAttribute = 0x07;

// ANSI colour index 0..7 to PC colour number.
constexpr std::array<std::uint8_t, 8> kPcColour = {0, 4, 2, 6, 1, 5, 3, 7};

// The cursor and colour commands use a parameter's low 8 bits.
std::uint8_t low8(std::int16_t v) { return static_cast<std::uint8_t>(v); }

// The low 8 bits are taken before the zero test, so a missing count, 0 and 256 all move by one.
int countOrOne() {
  int n = low8(nextParameter());
  return n == 0 ? 1 : n;
}

void clearScreen() {
  DoorState& s = doorState();
  dos::clearWindow();
  s.localColumn = 1;
  s.localRow = s.doorInfo.statusBarShown() ? 3 : 1;
  s.linesShown = 0;
}

// Folds one rendition value into the attribute and returns it unchanged for an unknown value.
// Value 7 swaps the colours, keeps blink and loses intensity: 0x1E becomes 0x61. Value 31 looks up
// PC colour 4, turning 0x07 into 0x04.
std::uint8_t applyRendition(std::uint8_t a, std::uint8_t v) {
  if (v == 0) return kPlainAttribute;
  if (v == 1) return a | kIntensity;
  if (v == 5) return a | kBlink;
  if (v == 7) {
    a = static_cast<std::uint8_t>(a & ~kIntensity);
    std::uint8_t fg = a & kForeground;
    std::uint8_t bg = (a & kBackground) >> 4;
    return static_cast<std::uint8_t>((a & kBlink) | (fg << 4) | bg);
  }
  if (v >= 30 && v <= 37) {
    return static_cast<std::uint8_t>((a & ~kForeground) | kPcColour[v - 30]);
  }
  if (v >= 40 && v <= 47) {
    return static_cast<std::uint8_t>((a & ~kBackground) | (kPcColour[v - 40] << 4));
  }
  return a;
}

bool isParameterChar(char c) { return (c >= '0' && c <= '9') || c == ';'; }

}  // namespace

void endSequence() {
  DoorState& s = doorState();
  s.ansiState = kText;
  s.ansiParameters.clear();
}

std::int16_t nextParameter() {
  auto& params = doorState().ansiParameters;
  const std::string_view text = params.view();
  const std::size_t stop = std::min(text.find(';'), text.size());
  // Only digits reach the collected text, so the part before the stop is a
  // decimal number or empty; at most ten digits fit, a number too large for
  // 16 bits keeps its low 16 bits.
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < stop; ++i) {
    // Ten digits can overflow 32 bits, but unsigned wrap-around leaves the low 16 bits correct,
    // and only those are returned.
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  // Taking the last parameter empties the text, which is what ends the loops in dispatchSequence.
  if (stop == text.size()) {
    params.clear();
  } else {
    params.assign(text.substr(stop + 1));
  }
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

void dispatchSequence(char c) {
  DoorState& s = doorState();
  if (isParameterChar(c)) {
    // Characters beyond the limit are dropped without ending the sequence, so its final byte is
    // still recognised.
    if (s.ansiParameters.length() < kMaxParameterChars) s.ansiParameters.push_back(c);
    return;
  }
  switch (c) {
    case 'H':
    case 'f': {
      // Row comes first in the text, while moveCursor takes the column first. Missing values read
      // as 0 and clamp to 1, so a bare H goes to the top left corner.
      int row = low8(nextParameter());
      int column = low8(nextParameter());
      row = std::clamp(row, 1, kClampRows);
      column = std::clamp(column, 1, kClampColumns);
      dos::moveCursor(column, row);
      break;
    }
    case 'A': {
      const int n = countOrOne();
      dos::moveCursor(dos::cursorColumn(), std::max(dos::cursorRow() - n, 1));
      break;
    }
    case 'B': {
      const int n = countOrOne();
      dos::moveCursor(dos::cursorColumn(), std::min(dos::cursorRow() + n, kClampRows));
      break;
    }
    case 'C': {
      const int n = countOrOne();
      dos::moveCursor(std::min(dos::cursorColumn() + n, kClampColumns), dos::cursorRow());
      break;
    }
    case 'D': {
      const int n = countOrOne();
      dos::moveCursor(std::max(dos::cursorColumn() - n, 1), dos::cursorRow());
      break;
    }
    case 'J':
      while (!s.ansiParameters.empty()) {
        if (nextParameter() == 2) clearScreen();
      }
      break;
    case 'K':
      dos::clearToEndOfLine();
      break;
    case 'm':
      if (s.nodeConfig.localColourOff()) break;
      // Parameters build on each other from left to right: "0;1;33" starting at 0x1F gives 0x07,
      // 0x0F, then 0x0E.
      while (!s.ansiParameters.empty()) {
        dos::setTextAttribute(applyRendition(dos::textAttribute(), low8(nextParameter())));
      }
      break;
    case 's':
      s.savedColumn = static_cast<std::uint8_t>(dos::cursorColumn());
      s.savedRow = static_cast<std::uint8_t>(dos::cursorRow());
      break;
    case 'u':
      dos::moveCursor(s.savedColumn, s.savedRow);
      break;
    default:
      break;  // unknown final byte: the sequence is abandoned
  }
  // Reached after every final byte, known or not, so parameters a command left unread cannot leak
  // into the next sequence.
  endSequence();
}

void interpretChar(char c) {
  DoorState& s = doorState();
  switch (s.ansiState) {
    case kText:
      if (c == kEsc) {
        s.ansiState = kAfterEsc;
      } else if (c == kFormFeed) {
        clearScreen();
      } else {
        dos::writeChar(c);
      }
      break;
    case kAfterEsc:
      if (c == '[') {
        s.ansiState = kInSequence;
        s.ansiParameters.clear();
      } else {
        s.ansiState = kText;
      }
      break;
    case kInSequence:
      dispatchSequence(c);
      break;
    default:
      endSequence();
      break;
  }
}

}  // namespace kit
