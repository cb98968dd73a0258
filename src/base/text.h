// Text helpers shared by every layer of the door.
//
// Each has a one-line contract; the tests hold a table of cases for each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Every letter a-z becomes A-Z; all other bytes (code page 437 included) stay.
std::string upperCase(std::string_view text);

// Leading blanks, an optional "+" or "-", then decimal digits or "$" and
// hexadecimal digits (either case). Signed 32-bit; empty text, any other
// character or an overflow gives no value.
std::optional<std::int32_t> textToNumber(std::string_view text);

// Decimal text without leading zeros or blanks, "-" when negative.
std::string numberText(std::int32_t n);

// The text cut to its first n characters, or padded with blanks to n.
std::string fitText(std::string_view text, std::size_t n);

// Decimal text with a "0" in front when it has one digit: 7 -> "07".
std::string twoDigits(std::uint16_t n);

// The text between single quotes, as a message shows a value: 'abc'.
std::string quoted(std::string_view text);

// Left-aligned in a width of at most 50 (a larger width counts as 50):
// cut or padded with blanks on the right.
std::string padRight(std::string_view text, std::size_t width);

// Right-aligned in a width of at most 50, blanks before it; a longer text
// gives its first width characters.
std::string padLeft(std::string_view text, std::size_t width);

}  // namespace base
