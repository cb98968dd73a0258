#include "host/keys.h"

#include <array>
#include <charconv>
#include <optional>

#include "host/cp437.h"

namespace host {

namespace {
constexpr char kEsc = 0x1B;

// Scan codes of Alt-A .. Alt-Z: the PC keyboard's letter keys by row.
constexpr std::array<std::uint8_t, 26> kAltLetters = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,   // A..M
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};  // N..Z

PcKey ascii(std::uint8_t c) { return PcKey{c, 0}; }
PcKey extended(std::uint8_t s) { return PcKey{0, s}; }

bool isLetter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Modifier number of xterm's "CSI n ; m" form: m - 1 holds shift (1), alt
// (2) and ctrl (4). Ctrl wins over Alt, Alt over Shift: the PC has one scan
// code per function key and modifier.
enum class Modifier { kNone, kShift, kAlt, kCtrl };
Modifier modifierOf(int m) {
  if (m < 2) return Modifier::kNone;
  int bits = m - 1;
  if (bits & 4) return Modifier::kCtrl;
  if (bits & 2) return Modifier::kAlt;
  if (bits & 1) return Modifier::kShift;
  return Modifier::kNone;
}

// Function key n (1..12) with a modifier as its PC scan code.
std::uint8_t functionKey(int n, Modifier mod) {
  if (n <= 10) {
    std::uint8_t base = scan::kF1;
    if (mod == Modifier::kShift) base = scan::kShiftF1;
    if (mod == Modifier::kCtrl) base = scan::kCtrlF1;
    if (mod == Modifier::kAlt) base = scan::kAltF1;
    return static_cast<std::uint8_t>(base + n - 1);
  }
  std::uint8_t base = scan::kF11;
  if (mod == Modifier::kShift) base = scan::kShiftF11;
  if (mod == Modifier::kCtrl) base = scan::kCtrlF11;
  if (mod == Modifier::kAlt) base = scan::kAltF11;
  return static_cast<std::uint8_t>(base + n - 11);
}

// Cursor and editing keys by their final byte (ESC [ A, ESC O H, ...).
std::uint8_t cursorKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return scan::kUp;
    case 'B':
      return scan::kDown;
    case 'C':
      return scan::kRight;
    case 'D':
      return scan::kLeft;
    case 'H':
      return scan::kHome;
    case 'F':
      return scan::kEnd;
    default:
      return 0;
  }
}

// ESC [ n ~: the key by its number. The linux console sends Shift-F1..F8
// as 25~..34~ (its F13..F20); Shift-F9 and F10 have no sequence there.
std::optional<PcKey> tildeKey(int n, Modifier mod) {
  switch (n) {
    case 1:
    case 7:
      return extended(scan::kHome);
    case 2:
      return extended(scan::kIns);
    case 3:
      return extended(scan::kDel);
    case 4:
    case 8:
      return extended(scan::kEnd);
    case 5:
      return extended(scan::kPgUp);
    case 6:
      return extended(scan::kPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return extended(functionKey(n - 10, mod));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return extended(functionKey(n - 11, mod));
    case 23:
    case 24:
      return extended(functionKey(n - 12, mod));
    case 25:
    case 26:
      return extended(functionKey(n - 24, Modifier::kShift));
    case 28:
    case 29:
      return extended(functionKey(n - 25, Modifier::kShift));
    case 31:
    case 32:
    case 33:
    case 34:
      return extended(functionKey(n - 26, Modifier::kShift));
    default:
      return std::nullopt;
  }
}

// The numbers of "n;m": a missing one is 1.
std::array<int, 2> numbers(const std::string& params) {
  std::array<int, 2> v = {1, 1};
  std::size_t start = 0;
  for (int i = 0; i < 2 && start <= params.size(); ++i) {
    std::size_t end = params.find(';', start);
    if (end == std::string::npos) end = params.size();
    int n = 0;
    auto [ptr, ec] = std::from_chars(params.data() + start, params.data() + end, n);
    if (ec == std::errc() && ptr == params.data() + end) v[static_cast<std::size_t>(i)] = n;
    start = end + 1;
  }
  return v;
}
}  // namespace

std::uint8_t altLetterScan(char letter) {
  auto b = static_cast<std::uint8_t>(letter);
  if (!isLetter(b)) return 0;
  return kAltLetters[static_cast<std::size_t>((b | 0x20) - 'a')];
}

void KeyDecoder::feed(char byte, std::vector<PcKey>& out) {
  auto b = static_cast<std::uint8_t>(byte);
  switch (mode_) {
    case Mode::kGround:
      ground(b, out);
      return;
    case Mode::kEsc:
      if (b == '[') {
        mode_ = Mode::kCsi;
        params_.clear();
      } else if (b == 'O') {
        mode_ = Mode::kSs3;
        params_.clear();
      } else if (b == kEsc) {
        out.push_back(ascii(kEsc));  // the first ESC was a lone Esc
      } else if (isLetter(b)) {
        out.push_back(extended(altLetterScan(byte)));
        mode_ = Mode::kGround;
      } else {
        out.push_back(ascii(kEsc));
        mode_ = Mode::kGround;
        ground(b, out);
      }
      return;
    case Mode::kSs3:
      if ((b >= '0' && b <= '9') || b == ';') {
        params_.push_back(byte);
      } else if (b >= 'P' && b <= 'S') {
        mode_ = Mode::kGround;
        out.push_back(extended(functionKey(b - 'P' + 1, modifierOf(numbers(params_)[0]))));
      } else if (cursorKey(byte) != 0) {
        mode_ = Mode::kGround;
        out.push_back(extended(cursorKey(byte)));
      } else if (b == 'M') {  // keypad Enter in application mode
        mode_ = Mode::kGround;
        out.push_back(ascii(13));
      } else {
        // Not a key sequence after all: ESC O was Alt-O.
        mode_ = Mode::kGround;
        out.push_back(extended(altLetterScan('O')));
        ground(b, out);
      }
      return;
    case Mode::kCsi:
      if (b == '[' && params_.empty()) {
        mode_ = Mode::kLinuxF;
      } else if (b >= 0x40 && b <= 0x7E) {
        mode_ = Mode::kGround;
        finishCsi(byte, out);
      } else if (b >= 0x20 && b < 0x40) {
        if (params_.size() < 16) params_.push_back(byte);
      } else {
        // A control byte cuts the sequence off; it counts on its own.
        mode_ = Mode::kGround;
        ground(b, out);
      }
      return;
    case Mode::kLinuxF:
      mode_ = Mode::kGround;
      if (b >= 'A' && b <= 'E') {
        out.push_back(extended(functionKey(b - 'A' + 1, Modifier::kNone)));
      } else if (b < 0x20 || b == 0x7F) {
        ground(b, out);
      }
      return;
    case Mode::kUtf8:
      if ((b & 0xC0) != 0x80) {
        // Not a continuation. A lead byte with nothing after it was a letter
        // with the meta bit (Alt); a cut-off character is dropped.
        mode_ = Mode::kGround;
        if (!continuation_seen_) {
          std::uint8_t meta = altLetterScan(static_cast<char>(lead_ & 0x7F));
          if (meta != 0) out.push_back(extended(meta));
        }
        ground(b, out);
        return;
      }
      continuation_seen_ = true;
      code_point_ = (code_point_ << 6) | (b & 0x3Fu);
      if (--continuation_left_ == 0) {
        mode_ = Mode::kGround;
        if (auto cp = unicodeToCp437(code_point_)) out.push_back(ascii(*cp));
      }
      return;
  }
}

void KeyDecoder::ground(std::uint8_t b, std::vector<PcKey>& out) {
  bool cr = after_cr_;
  after_cr_ = false;
  if (b == kEsc) {
    mode_ = Mode::kEsc;
  } else if (b == 13) {
    out.push_back(ascii(13));
    after_cr_ = true;
  } else if (b == 10) {
    if (!cr) out.push_back(ascii(13));
  } else if (b == 0x7F) {
    out.push_back(ascii(8));
  } else if (b == 0) {
    // Ctrl-Space / Ctrl-@: a 0 byte would read as the start of an extended key.
  } else if (b < 0x80) {
    out.push_back(ascii(b));
  } else if (b >= 0xC0 && b <= 0xF7) {
    mode_ = Mode::kUtf8;
    lead_ = b;
    continuation_seen_ = false;
    if (b < 0xE0) {
      code_point_ = b & 0x1Fu;
      continuation_left_ = 1;
    } else if (b < 0xF0) {
      code_point_ = b & 0x0Fu;
      continuation_left_ = 2;
    } else {
      code_point_ = b & 0x07u;
      continuation_left_ = 3;
    }
  } else if (std::uint8_t meta = altLetterScan(static_cast<char>(b & 0x7F)); meta != 0) {
    out.push_back(extended(meta));  // F8h-FAh: meta-x, meta-y, meta-z
  }
  // A stray continuation byte (80h-BFh) is dropped.
}

void KeyDecoder::finishCsi(char final_byte, std::vector<PcKey>& out) {
  auto [first, second] = numbers(params_);
  Modifier mod = modifierOf(second);
  if (final_byte == '~') {
    if (auto key = tildeKey(first, mod)) out.push_back(*key);
  } else if (final_byte >= 'P' && final_byte <= 'S') {  // ESC [ 1 ; 2 P: Shift-F1
    out.push_back(extended(functionKey(final_byte - 'P' + 1, mod)));
  } else if (std::uint8_t key = cursorKey(final_byte); key != 0) {
    out.push_back(extended(key));  // a modifier on a cursor key is not told apart
  } else if (final_byte == 'Z') {
    out.push_back(extended(scan::kShiftTab));
  }
  // Any other sequence (terminal replies, keypad 5) is no key.
}

void KeyDecoder::timeOut(std::vector<PcKey>& out) {
  switch (mode_) {
    case Mode::kEsc:
      out.push_back(ascii(kEsc));
      break;
    case Mode::kSs3:
      if (params_.empty()) out.push_back(extended(altLetterScan('O')));
      break;
    case Mode::kUtf8:
      if (!continuation_seen_) {
        std::uint8_t meta = altLetterScan(static_cast<char>(lead_ & 0x7F));
        if (meta != 0) out.push_back(extended(meta));
      }
      break;
    default:
      break;
  }
  mode_ = Mode::kGround;
}

}  // namespace host
