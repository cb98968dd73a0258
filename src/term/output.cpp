#include "term/output.h"

#include <array>
#include <string>
#include <string_view>

#include "doorkit/door_state.h"
#include "dos/console.h"
#include "dos/video_bios.h"
#include "serial/port_ops.h"
#include "serial/port_routines.h"
#include "term/ansi.h"
#include "term/colour_codes.h"
#include "term/line_input.h"
#include "term/screen_writer.h"

namespace kit {

namespace {

constexpr std::size_t kTextCapacity = 255;
constexpr std::uint8_t kScreenColumns = 80;
constexpr std::uint8_t kWindowTopWithBar = 3;
constexpr std::uint8_t kBarRows = 2;

constexpr char kBackspace = 8;
constexpr char kLineFeed = 10;
constexpr char kReturn = 13;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kClearSequence = "\x1b[2J";

// A full transmit ring is waited for this long before each character
// (100 ticks of 18.2 a second, about 5.5 s).
constexpr std::uint16_t kDrainWaitTicks = 100;

// Video BIOS cursor services (interrupt 10h).
constexpr std::uint16_t kSetCursorShape = 0x0100;     // AH = 01h; CH start line, CL end line
constexpr std::uint16_t kSetCursorPosition = 0x0200;  // AH = 02h; BH page, DH row, DL column
constexpr std::uint16_t kHiddenCursorShape = 0x2000;  // CH bit 5 set: no cursor
constexpr std::uint16_t kUnderlineCursorShape = 0x0607;

// Attribute byte: bits 0-3 foreground, bits 4-6 background, bit 7 blink.
// A foreground change keeps the background and clears blink; a background
// change keeps the foreground and blink.
constexpr std::uint8_t kKeepOnForeground = 0x70;
constexpr std::uint8_t kKeepOnBackground = 0x8F;

// Background digits "0".."7" to the caller's sequence; the local colour is
// the digit's value.
constexpr std::array<std::string_view, 8> kBackgroundSequence = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};

// Foreground digits "0".."9", "A".."F" to the caller's sequence; the local
// colour is the digit's value 0..15.
constexpr std::array<std::string_view, 16> kForegroundSequence = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

std::string_view cut(std::string_view text) { return text.substr(0, kTextCapacity); }

bool ansiMode() { return doorState().graphicsMode == "ANS"; }

std::uint8_t windowTop() { return doorState().doorInfo.statusBarShown() ? kWindowTopWithBar : 1; }

void callVideoBios(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  dos::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  dos::videoBios(r);
}

void rawText(std::string_view text) {
  DoorState& s = doorState();
  // A remote call whose port is not up has nowhere to send to.
  if (!s.doorInfo.localMode() && s.port != nullptr) {
    // Room in the ring only grows while the handler sends and each putChar
    // takes at most one byte of it, so the room counted down from the last
    // look is never more than there is: the ring is asked again only when
    // that count reaches 0, exactly when a look for each character could
    // find it full.
    std::uint16_t room = 0;
    const auto put = [&](std::uint8_t byte) {
      serial::PortOps.putChar(s.port, byte);
      if (room > 0) --room;
    };
    for (char c : text) {
      if (room == 0) {
        room = serial::txFree(s.port);
        if (room == 0) {
          serial::drainOutput(s.port, kDrainWaitTicks);
          room = serial::txFree(s.port);
        }
      }
      if (c == kBackspace) {
        put(kBackspace);
        put(' ');
        put(kBackspace);
      } else {
        put(static_cast<std::uint8_t>(c));
      }
    }
  }
  if (s.doorInfo.captureOn()) s.captureFile.write(text);
}

void plainText(std::string_view text) {
  rawText(text);
  for (char c : text) interpretChar(c);
  DoorState& s = doorState();
  s.localColumn = static_cast<std::uint8_t>(dos::cursorColumn());
  s.localRow =
      static_cast<std::uint8_t>(dos::cursorRow() + (s.doorInfo.statusBarShown() ? kBarRows : 0));
}

// Scrolls the door's window up one line: a line end written with the
// console's cursor on the window's last row. The cursor is put there first,
// because during a colour-coded write it stays where the write began.
void scrollWindow() {
  const dos::Window w = dos::currentWindow();
  dos::moveCursor(1, w.bottom - w.top + 1);
  dos::writeText(kLineEnd);
}

void echo(std::string_view text) {
  rawText(text);
  DoorState& s = doorState();
  // Writing to the screen leaves the attribute as it is; a scroll is looked
  // at again below.
  std::uint8_t attribute = dos::textAttribute();
  const auto plain = [](char c) { return c != kLineFeed && c != kReturn && c != kBackspace; };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    std::size_t taken = 1;
    switch (c) {
      case kLineFeed:
        break;
      case kReturn:
        ++s.localRow;
        s.localColumn = 1;
        break;
      case kBackspace:
        // As on the caller's terminal, a backspace at column 1 stays there.
        if (s.localColumn > 1) --s.localColumn;
        writeAt(" ", s.localRow, s.localColumn, attribute);
        break;
      default:
        // Plain characters that stay on this row go in one write: the
        // checks below change nothing before the last of them.
        if (s.localRow <= s.bottomRow && s.localColumn < kScreenColumns) {
          const std::size_t room = kScreenColumns + 1u - s.localColumn;
          while (taken < room && i + taken < text.size() && plain(text[i + taken])) ++taken;
        }
        writeAt(text.substr(i, taken), s.localRow, s.localColumn, attribute);
        s.localColumn = static_cast<std::uint8_t>(s.localColumn + taken);
        break;
    }
    i += taken;
    if (s.localColumn > kScreenColumns) {
      s.localColumn = 1;
      ++s.localRow;
    }
    if (s.localRow > s.bottomRow) {
      s.localRow = s.bottomRow;
      s.localColumn = 1;
      scrollWindow();
      attribute = dos::textAttribute();
    }
  }
}

// A background value 0..7. The background sent last is not sent again.
void applyBackground(std::uint8_t value) {
  DoorState& s = doorState();
  const auto b = static_cast<char>('0' + value);
  if (!s.lastBackground.empty() && s.lastBackground[0] == b) return;
  s.lastBackground.assign(std::string_view(&b, 1));
  rawText(kBackgroundSequence[value]);
  dos::setTextAttribute(
      static_cast<std::uint8_t>((dos::textAttribute() & kKeepOnBackground) | (value << 4)));
}

// A foreground value 0..15.
void applyForeground(std::uint8_t value) {
  // A bright colour sets bold on the caller's terminal, which only the reset
  // in a background sequence takes off again: the next code must send one.
  if (value >= 8) doorState().lastBackground.assign(" ");
  dos::setTextAttribute(
      static_cast<std::uint8_t>((dos::textAttribute() & kKeepOnForeground) | value));
  rawText(kForegroundSequence[value]);
}

void clearScreen() {
  DoorState& s = doorState();
  dos::clearWindow();
  rawText(kClearSequence);
  s.localColumn = 1;
  s.localRow = windowTop();
  s.linesShown = 0;
}

// The characters counted by one colour-coded write. charsShown is kept up
// to date as the count grows, and put back after a pause, whose prompt is
// a colour-coded write of its own.
struct ShownCount {
  int count = 0;
  void add(std::size_t n) {
    count += static_cast<int>(n);
    store();
  }
  void store() const { doorState().charsShown = static_cast<std::uint8_t>(count); }
};

void colourCoded(std::string_view text, ShownCount& shown) {
  using Kind = ColourPiece::Kind;
  for (const ColourPiece& piece : colourPieces(text)) {
    switch (piece.kind) {
      case Kind::kText:
        // A run of plain characters is echoed as one text: what the caller
        // and the screen get is what echoing each character would give.
        echo(piece.source);
        shown.add(piece.source.size());
        break;
      case Kind::kColour:
        if (ansiMode()) {
          if (piece.background) applyBackground(*piece.background);
          if (piece.foreground) applyForeground(*piece.foreground);
        }
        break;
      case Kind::kToken:
        echo(piece.token);
        shown.add(piece.token.size());
        break;
      case Kind::kClear:
        clearScreen();
        break;
      case Kind::kLiteral:
        echo(piece.source.substr(1));
        shown.add(1);
        break;
      case Kind::kPause:
        showCursor();
        pausePrompt();
        hideCursor();
        shown.store();
        break;
    }
  }
}

void beginColourWrite() {
  hideCursor();
  doorState().charsShown = 0;
}

void endColourWrite() {
  const DoorState& s = doorState();
  placeCursor(s.localColumn, s.localRow);
  showCursor();
}

}  // namespace

void sendRaw(std::string_view text) { rawText(cut(text)); }

void sendText(std::string_view text) { plainText(cut(text)); }

// The line end is never cut off: a text of 254 or 255 characters still
// ends its line.
void sendLine(std::string_view text) {
  std::string line(cut(text));
  line.append(kLineEnd);
  plainText(line);
}

void sendColourText(std::string_view text) {
  beginColourWrite();
  ShownCount shown;
  colourCoded(cut(text), shown);
  endColourWrite();
}

// The text's codes and tokens end with the text, so a code or token cut
// short at its end cannot take the line end into it; the line end counts
// in charsShown like any other echoed character.
void sendColourLine(std::string_view text) {
  beginColourWrite();
  ShownCount shown;
  colourCoded(cut(text), shown);
  colourCoded(kLineEnd, shown);
  endColourWrite();
}

// The text is cut, not its inert form, which may be four times as long: a
// cut there could part an escape.
void sendCallerText(std::string_view text) {
  beginColourWrite();
  ShownCount shown;
  colourCoded(inertText(cut(text)), shown);
  endColourWrite();
}

void echoText(std::string_view text) { echo(cut(text)); }

void hideCursor() { callVideoBios(kSetCursorShape, 0, kHiddenCursorShape, 0); }

void showCursor() { callVideoBios(kSetCursorShape, 0, kUnderlineCursorShape, 0); }

void placeCursor(std::uint8_t column, std::uint8_t row) {
  const auto dx = static_cast<std::uint16_t>(((row - 1) & 0xFF) << 8 | ((column - 1) & 0xFF));
  callVideoBios(kSetCursorPosition, 0, 0, dx);
}

}  // namespace kit
