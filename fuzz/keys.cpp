// Arbitrary bytes from the sysop's terminal into host::KeyDecoder.
//
// The first byte names a marker: wherever the marker comes in the rest,
// the decoder gets its time-out instead of a byte (so an input can end a
// sequence anywhere); every other byte is fed.
//
// Every key delivered is either a character (ASCII code not 0, scan code 0;
// never LF or DEL, which arrive as Enter and Backspace) or an extended key
// (ASCII code 0) whose scan code is one of the keys the decoder knows. A
// byte gives at most two keys, a time-out at most one and leaves nothing
// pending, and a printable character typed with nothing pending is exactly
// that key.
#include "host/keys.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

// The PC scan codes of the extended keys, listed from the keyboard rather
// than from the decoder's tables.
constexpr std::array<bool, 256> knownScanCodes() {
  std::array<bool, 256> known{};
  const auto mark = [&known](int first, int last) {
    for (int s = first; s <= last; ++s) known[static_cast<std::size_t>(s)] = true;
  };
  mark(15, 15);    // Shift-Tab
  mark(16, 25);    // Alt-Q .. Alt-P, the top letter row
  mark(30, 38);    // Alt-A .. Alt-L
  mark(44, 50);    // Alt-Z .. Alt-M
  mark(59, 68);    // F1..F10
  mark(71, 73);    // Home, Up, PgUp
  mark(75, 75);    // Left
  mark(77, 77);    // Right
  mark(79, 83);    // End, Down, PgDn, Ins, Del
  mark(84, 113);   // Shift-, Ctrl-, Alt-F1..F10
  mark(133, 140);  // F11, F12, and with Shift, Ctrl, Alt
  return known;
}
constexpr std::array<bool, 256> kKnownScan = knownScanCodes();

void checkKeys(const std::vector<host::PcKey>& keys, std::size_t from) {
  for (std::size_t i = from; i < keys.size(); ++i) {
    const host::PcKey k = keys[i];
    if (k.ascii != 0) {
      fuzz::check(k.scan == 0, "a character has no scan code");
      fuzz::check(k.ascii != 0x0A && k.ascii != 0x7F, "LF and DEL never come as themselves");
    } else {
      fuzz::check(kKnownScan[k.scan], "an extended key has a known scan code");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t marker = in.byte();
  host::KeyDecoder decoder;
  std::vector<host::PcKey> keys;
  while (!in.empty()) {
    const std::uint8_t b = in.byte();
    const std::size_t before = keys.size();
    if (b == marker) {
      decoder.timeOut(keys);
      fuzz::check(!decoder.pending(), "nothing pending after a time-out");
      fuzz::check(keys.size() - before <= 1, "a time-out gives at most one key");
    } else {
      const bool was_pending = decoder.pending();
      decoder.feed(static_cast<char>(b), keys);
      fuzz::check(keys.size() - before <= 2, "a byte gives at most two keys");
      if (!was_pending && b >= 0x20 && b < 0x7F) {
        fuzz::check(keys.size() == before + 1 && keys.back() == host::PcKey{b, 0},
                    "a printable character alone is that key");
      }
    }
    checkKeys(keys, before);
  }
  return 0;
}
