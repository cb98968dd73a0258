/*
 * Stateless conversions between texts and numbers, and fixed-width layout of texts; each function
 * reads its arguments and returns a new value. Parsing is one pass over the text that gives up at
 * the first character or digit that does not fit. Right padding goes through fitText, which has no
 * width limit of its own; both padding functions apply the shared limit before they cut or fill.
 */
#include "base/text.h"

#include <algorithm>

namespace base {

namespace {
constexpr std::size_t kPadLimit = 50;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<std::int32_t> textToNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  }
  // Blanks, a sign or "$" without a digit after them end here, and so does empty text.
  if (i == text.size()) return std::nullopt;
  // Accumulate the magnitude in 64 bits; the limit allows -2147483648.
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // The range check after each digit keeps the next multiplication far inside 64 bits, however
    // long the text is.
    value = value * (hex ? 16 : 10) + digit;
    // Hexadecimal texts may spell a negative number through the sign bit
    // ($FFFFFFFF is -1), as a 32-bit register would hold it.
    if (hex ? value > 0xFFFFFFFFLL : value > limit) return std::nullopt;
  }
  if (hex) {
    auto bits = static_cast<std::uint32_t>(value);
    auto v = static_cast<std::int32_t>(bits);
    if (negative) {
      // The lowest value has no positive 32-bit counterpart, so "-$80000000" gives no value, while
      // "-$FFFFFFFF" negates -1 and gives 1.
      if (v == INT32_MIN) return std::nullopt;
      return -v;
    }
    return v;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::string numberText(std::int32_t n) { return std::to_string(n); }

std::string fitText(std::string_view text, std::size_t n) {
  std::string out(text.substr(0, std::min(n, text.size())));
  out.resize(n, ' ');
  return out;
}

std::string twoDigits(std::uint16_t n) {
  std::string s = std::to_string(n);
  return s.size() == 1 ? "0" + s : s;
}

std::string padRight(std::string_view text, std::size_t width) {
  return fitText(text, std::min(width, kPadLimit));
}

std::string padLeft(std::string_view text, std::size_t width) {
  width = std::min(width, kPadLimit);
  // Returning here also keeps the unsigned subtraction below from wrapping; "12345" in width 3
  // gives "123".
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

// Built by appending: gcc 12's -O3 takes "'" + std::string for an overlap.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

}  // namespace base
