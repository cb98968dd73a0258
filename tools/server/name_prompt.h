// The line a caller types at a door server's "Your name: " prompt, and the
// prompt itself on a line whose bytes are raw (rlogin's, after the
// handshake). Pure: bytes from the caller in, bytes to send out; the
// server's reading loop keeps the clock and the bounds.
//
// NameLine takes the caller's data bytes (telnet commands already taken
// out) in the character set of the caller's terminal and keeps the line
// in CP437, as the node files hold a name:
// - UTF-8: every character the PC set can show is a key of the name, and
//   is echoed in UTF-8. CP437: printable ASCII only; bytes 80h-9Fh are
//   the 8-bit controls a terminal sends, and the rest is no key.
// - BS and DEL erase the last character ("\b \b"); CR or LF ends the line.
// - An escape sequence is dropped whole, never in part: ESC with its
//   intermediates (20h-2Fh) and final byte (30h-7Eh); CSI (ESC [ or 9Bh)
//   with its parameters and intermediates (20h-3Fh) through its final byte
//   (40h-7Eh); the control strings OSC, DCS, SOS, PM and APC (ESC ], ESC P,
//   ESC X, ESC ^, ESC _, or 9Dh, 90h, 98h, 9Eh, 9Fh) through BEL or ST (ESC
//   \ or 9Ch). An 8-bit control (80h-9Fh; in UTF-8, U+0080-U+009F or such
//   a byte outside any sequence) counts as ESC and the byte 40h below it.
//   Inside a sequence other controls are ignored, CAN and SUB abandon it,
//   ESC (or an 8-bit control) starts a new one, and any byte with no place
//   in it ends it and goes with it; CR and LF end the line even there, so a
//   caller never gets stuck in a sequence. Any other control is dropped.
// - At most 30 characters from the first that is no blank, 60 in all:
//   the keys past those are not taken (and not echoed).
//
//   tools::NameLine line(/*utf8=*/false);
//   std::string echo;
//   for (char c : std::string("\x1b[31mRed\x07\x9b" "2J")) line.take(c, &echo);
//   line.text() == "Red" && echo == "Red"
//
// RawNameDialog asks on a raw line: "Your name: ", the line as NameLine
// takes it, always echoed (an rlogin client echoes nothing itself), an
// empty line (or blanks) asks again. The rlogin client's window-size
// messages (FF FF 73 73 and 8 bytes) are taken out wherever they fall.
// Its interface is TelnetNameDialog's (start, take, done, name,
// lineEndPending), so the server reads both the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

inline constexpr std::string_view kNamePrompt = "Your name: ";

class NameLine {
 public:
  explicit NameLine(bool utf8) : utf8_(utf8) {}
  // Takes one byte from the caller, appending its echo to `echo` unless
  // that is null; true when the byte ended the line (CR or LF).
  bool take(std::uint8_t byte, std::string* echo);
  // The line typed so far, in CP437.
  const std::string& text() const { return text_; }
  // A fresh line; a sequence or character half typed is forgotten.
  void clear();

 private:
  enum class Escape : std::uint8_t { kNone, kEsc, kEscIntermediate, kCsi, kString, kStringEsc };
  static constexpr std::size_t kMaxBytes = 60;

  bool character(char32_t c, std::string* echo);
  void afterEsc(char32_t c);
  void key(char32_t c, std::string* echo);

  bool utf8_;
  // A UTF-8 sequence being decoded: the bytes still to come, the bits so
  // far and the least code point its length may hold.
  int need_ = 0;
  char32_t code_ = 0;
  char32_t least_ = 0;
  Escape escape_ = Escape::kNone;
  std::string text_;
};

class RawNameDialog {
 public:
  explicit RawNameDialog(bool utf8) : line_(utf8) {}

  // The prompt.
  std::string start() { return std::string(kNamePrompt); }
  // Takes bytes from the caller, appending what is to go out to `out`, and
  // answers how many it took: all, unless the name ended with bytes to
  // spare (the caller's first keys for the door). As for TelnetNameDialog,
  // the LF or NUL right behind the CR that ended the name is taken too.
  std::size_t take(std::string_view in, std::string& out);

  bool done() const { return done_; }
  const std::string& name() const { return name_; }
  bool lineEndPending() const { return done_ && after_cr_; }

 private:
  static constexpr std::uint8_t kMarker[4] = {0xFF, 0xFF, 0x73, 0x73};
  static constexpr int kSizeBytes = 8;

  void data(std::uint8_t b, std::string& out);

  NameLine line_;
  std::uint8_t held_[4] = {};  // bytes that may begin a window-size marker
  std::size_t held_count_ = 0;
  int size_left_ = 0;  // bytes of a window-size message still to skip
  bool after_cr_ = false;
  bool done_ = false;
  std::string name_;
};

}  // namespace tools
