/*
 * Converts one byte at a time on top of another line. Sending expands a byte on the spot and keeps
 * nothing; receiving pulls inner bytes until a character is whole. The half-built sequence lives
 * in members, so when the inner line runs dry in mid-sequence the next receive() carries on from
 * there.
 */
#include "host/utf8_filter.h"

#include <string>
#include <utility>

#include "host/cp437.h"

namespace host {

Utf8Filter::Utf8Filter(std::unique_ptr<Line> inner) : ForwardingLine(std::move(inner)) {}

void Utf8Filter::send(std::uint8_t byte) {
  if (byte < 0x80) {
    inner().send(byte);
    return;
  }
  std::string encoded;
  appendUtf8(encoded, cp437ToUnicode(byte));
  for (char c : encoded) inner().send(static_cast<std::uint8_t>(c));
}

bool Utf8Filter::start(std::uint8_t lead) {
  errors_ = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    code_point_ = lead & 0x1Fu;
    continuations_left_ = 1;
    smallest_ = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    code_point_ = lead & 0x0Fu;
    continuations_left_ = 2;
    smallest_ = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    code_point_ = lead & 0x07u;
    continuations_left_ = 3;
    smallest_ = 0x10000;
  } else {
    continuations_left_ = 0;  // a continuation byte, C0h, C1h or F5h up
    return false;
  }
  return true;
}

std::optional<ReceivedByte> Utf8Filter::receive() {
  while (std::optional<ReceivedByte> in = inner().receive()) {
    const std::uint8_t b = in->value;
    if (continuations_left_ > 0 && (b & 0xC0) == 0x80) {
      // Each continuation adds six bits: E2 96 88 goes from 2h to 96h to 2588h. E0 80 80 comes to
      // 0, below the 800h of a three-byte form, and is dropped.
      code_point_ = (code_point_ << 6) | (b & 0x3Fu);
      errors_ |= in->errors;
      if (--continuations_left_ > 0) continue;
      const char32_t c = code_point_;
      if (c < smallest_ || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) continue;
      return ReceivedByte{unicodeToCp437(c).value_or(std::uint8_t{'?'}), errors_};
    }
    // Anything but a continuation ends a sequence cut short (dropped), and
    // is taken on its own.
    continuations_left_ = 0;
    if (b < 0x80) return in;
    // start() clears errors_, so the lead byte's own errors can only be stored after it.
    if (start(b)) errors_ = in->errors;
  }
  return std::nullopt;
}

}  // namespace host
