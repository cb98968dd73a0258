#include "server/caller_text.h"

#include <cstdint>
#include <cstdio>

#include "host/cp437.h"

namespace tools {

std::optional<std::string> cp437FromUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) return std::nullopt;
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The length of the sequence and the bits its lead byte carries.
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return std::nullopt;  // a continuation byte, or a lead byte of no valid sequence
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      code = (code << 6) | (next & 0x3F);
    }
    const char32_t shortest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < shortest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return std::nullopt;
    }
    // C1 controls have no glyph, and neither has anything else the set lacks.
    const auto glyph = host::unicodeToCp437(code);
    if (!glyph || *glyph < 0x80) return std::nullopt;
    out += static_cast<char>(*glyph);
    i += length;
  }
  return out;
}

std::variant<std::string, NameFault> callerNameFromUtf8(std::string_view text) {
  const auto name = cp437FromUtf8(withoutOuterBlanks(text));
  if (!name) return NameFault::kNotShowable;
  if (name->empty()) return NameFault::kEmpty;
  if (name->size() > kCallerNameCharacters) return NameFault::kTooLong;
  return *name;
}

std::string_view withoutOuterBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string byteName(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

}  // namespace tools
