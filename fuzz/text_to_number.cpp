// Arbitrary text through base::textToNumber.
//
// The answer must be the one a reference built on std::from_chars gives
// (leading blanks, a sign, decimal digits or "$" and hexadecimal digits;
// decimal within -2147483648..2147483647, hexadecimal up to FFFFFFFF read
// as the 32-bit register would hold it, negated after a "-"). Any value it
// gives must come back unchanged through numberText, and the first four
// bytes as a 32-bit number must come back through numberText and through
// its "$" hexadecimal spelling.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz_support.h"

namespace {

std::optional<std::int32_t> reference(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const bool hex = !text.empty() && text.front() == '$';
  if (hex) text.remove_prefix(1);
  // Unsigned from_chars takes no sign and no prefix: only digits are left.
  std::uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (hex) {
    if (magnitude > 0xFFFFFFFFu) return std::nullopt;
    const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    if (!negative) return bits;
    if (bits == std::numeric_limits<std::int32_t>::min()) return std::nullopt;
    return -bits;
  }
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  if (magnitude > limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(magnitude)
                                            : static_cast<std::int64_t>(magnitude));
}

std::string hexText(std::int32_t n) {
  char digits[16];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(n), 16);
  fuzz::check(error == std::errc(), "hexadecimal spelling");
  return "$" + std::string(digits, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> value = base::textToNumber(text);
  fuzz::check(value == reference(text), "textToNumber agrees with the reference");
  if (value) {
    fuzz::check(base::textToNumber(base::numberText(*value)) == value,
                "numberText of the value parses back to it");
  }

  std::uint32_t bits = 0;
  if (size > 0) std::memcpy(&bits, data, std::min<std::size_t>(size, sizeof bits));
  const auto n = static_cast<std::int32_t>(bits);
  fuzz::check(base::textToNumber(base::numberText(n)) == n, "numberText round trip");
  fuzz::check(base::textToNumber(hexText(n)) == n, "$hex round trip");
  return 0;
}
