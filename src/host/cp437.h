// The PC character set (code page 437) as Unicode, both ways.
//
// Every byte has a glyph: 01h-1Fh and 7Fh are the pictures a PC screen shows
// for them (01h is U+263A, 7Fh is U+2302), 00h shows as a blank and FEh is
// the small filled square U+25A0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

char32_t cp437ToUnicode(std::uint8_t byte);

// The CP437 byte of a typed character from 80h up, or nothing when the set
// has no such glyph. ASCII (below 80h) is not looked up here: typed ASCII is
// taken as it is, and the pictures of the control range never become keys.
std::optional<std::uint8_t> unicodeToCp437(char32_t code_point);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t code_point);

// CP437 text as UTF-8 text: bytes from 80h up become their glyphs (FEh the
// small square); bytes below 80h stay as they are, so line ends and other
// control characters keep their meaning. For text leaving the PC, such as
// the stderr copy of an exit message.
std::string cp437TextToUtf8(std::string_view text);

}  // namespace host
