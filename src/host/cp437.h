// The PC character set (code page 437) as Unicode, both ways.
//
// Every byte has a glyph: 01h-1Fh and 7Fh are the pictures a PC screen shows
// for them (01h is U+263A, 7Fh is U+2302), 00h shows as a blank and FEh is
// the small filled square U+25A0.
#pragma once

#include <cstddef>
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

// The character of the UTF-8 sequence at text[at] and its length in bytes,
// or a length of 0 when no well-formed sequence starts there (a lone
// continuation byte, a cut-off or overlong form, a surrogate, past
// U+10FFFF). An ASCII byte is a sequence of one.
//
//   decodeUtf8At("J\xC3\xBCrgen", 1) == {U'\u00FC', 2}
//   decodeUtf8At("\xC0\xAF", 0).length == 0   // overlong "/"
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 0;
};
Utf8Char decodeUtf8At(std::string_view text, std::size_t at);

// CP437 text as UTF-8 text: bytes from 80h up become their glyphs (FEh the
// small square); bytes below 80h stay as they are, so line ends and other
// control characters keep their meaning. For text leaving the PC, such as
// the stderr copy of an exit message.
std::string cp437TextToUtf8(std::string_view text);

// Stored CP437 text made fit to show a person (a terminal, a log): every
// control byte, 00h-1Fh and 7Fh, becomes the four characters \xNN (capital
// hex digits), so a text holding ESC [ 2 J or an OSC string shows as text
// and cannot act on the terminal. Bytes from 80h up are CP437 letters and
// signs (82h is é, 9Bh is ¢), never C1 controls: kUtf8 writes them as their
// glyphs in UTF-8, kAscii as \xNN too, so that the result is 7-bit.
// Whatever the input, neither result holds a C0 or C1 control character or
// DEL (as UTF-8, the C1 range is C2 80..C2 9F, which no glyph encodes to).
//
//   displayText("Caf\x82 \x1b[2J", DisplayCharset::kUtf8) == "Café \\x1B[2J"
//   displayText("Caf\x82", DisplayCharset::kAscii) == "Caf\\x82"
enum class DisplayCharset { kUtf8, kAscii };
std::string displayText(std::string_view text, DisplayCharset charset);

}  // namespace host
