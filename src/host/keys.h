// Decoding of the bytes a terminal sends for key presses into PC keys.
//
// Pure: the caller feeds bytes as they arrive and calls `timeOut` when no
// byte followed an incomplete sequence for a short while (about 50 ms), which
// is how a lone Esc is told from the start of a function-key sequence.
//
//   KeyDecoder d;  std::vector<PcKey> keys;
//   for (char c : std::string_view("\x1b[15~")) d.feed(c, keys);  // F5: {0, 63}
//
// Understood: printable ASCII; UTF-8 characters that CP437 has (others are
// dropped); Enter (CR, LF, and CR LF as one), Backspace (08h and 7Fh), Tab,
// Ctrl-letters; Esc; Alt-letters (ESC + letter, or a letter with the meta
// bit); F1-F12 alone, with Shift, Ctrl or Alt, cursor and editing keys, as
// xterm and the linux console send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/terminal.h"

namespace host {

// PC scan codes of the extended keys the decoder delivers.
namespace scan {
constexpr std::uint8_t kShiftTab = 15;
constexpr std::uint8_t kF1 = 59;       // F1..F10 are 59..68
constexpr std::uint8_t kShiftF1 = 84;  // 84..93
constexpr std::uint8_t kCtrlF1 = 94;   // 94..103
constexpr std::uint8_t kAltF1 = 104;   // 104..113
constexpr std::uint8_t kF11 = 133, kF12 = 134;
constexpr std::uint8_t kShiftF11 = 135, kCtrlF11 = 137, kAltF11 = 139;  // F12: one more
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77;
constexpr std::uint8_t kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

// The scan code of Alt with a letter (either case), 0 for any other byte.
std::uint8_t altLetterScan(char letter);

class KeyDecoder {
 public:
  // Takes one byte from the terminal; keys it completes are appended to out.
  void feed(char byte, std::vector<PcKey>& out);
  // No byte came for a while: an incomplete sequence ends here (a lone ESC
  // is the Esc key, ESC O is Alt-O, a meta-bit letter is Alt, the rest of a
  // cut-off sequence is dropped).
  void timeOut(std::vector<PcKey>& out);
  // An incomplete sequence waits for more bytes (or the time-out).
  bool pending() const { return mode_ != Mode::kGround; }

 private:
  enum class Mode { kGround, kEsc, kSs3, kCsi, kLinuxF, kUtf8 };
  void ground(std::uint8_t b, std::vector<PcKey>& out);
  void finishCsi(char final_byte, std::vector<PcKey>& out);

  Mode mode_ = Mode::kGround;
  std::string params_;       // parameter bytes of ESC [ or ESC O
  std::uint8_t lead_ = 0;    // first byte of a UTF-8 character
  char32_t code_point_ = 0;  // bits collected so far
  int continuation_left_ = 0;
  bool continuation_seen_ = false;
  bool after_cr_ = false;  // the last key was a CR: an LF now is its pair
};

}  // namespace host
