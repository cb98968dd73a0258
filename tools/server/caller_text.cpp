/*
 * Converts UTF-8 text from outside to CP437 one character at a time, refusing the whole text at
 * the first character that cannot be shown, and applies the rules for a caller's name on top of
 * that.
 */
#include "server/caller_text.h"

#include <cstdint>
#include <cstdio>

#include "host/cp437.h"

namespace tools {

std::optional<std::string> cp437FromUtf8(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const host::Utf8Char c = host::decodeUtf8At(text, i);
    if (c.length == 0) return std::nullopt;  // no well-formed sequence
    if (c.code < 0x80) {
      if (c.code < 0x20 || c.code == 0x7F) return std::nullopt;
      out += static_cast<char>(c.code);
      ++i;
      continue;
    }
    // C1 controls have no glyph, and neither has anything else the set lacks.
    const auto glyph = host::unicodeToCp437(c.code);
    // ASCII was dealt with above, so a glyph below 0x80 would turn another character into a
    // control or an ASCII byte.
    if (!glyph || *glyph < 0x80) return std::nullopt;
    out += static_cast<char>(*glyph);
    i += c.length;
  }
  return out;
}

std::variant<std::string, NameFault> callerNameFromUtf8(std::string_view text) {
  // After conversion one character is one byte, so the size compared below is a count of
  // characters.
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
