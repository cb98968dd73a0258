/*
 * Checks the CP437 conversions in both directions: byte to glyph, glyph back to byte, code point
 * to and from UTF-8, and whole texts turned into UTF-8 or into a form fit for display. Fixed
 * tables pin chosen values, while loops over all 256 bytes prove the general rules. The last sweep
 * reads displayText's output back through a small decoder and control test defined here, so it
 * does not lean on the decoder under test.
 */
#include "host/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace host {
namespace {

TEST(Cp437, GlyphsAsUnicode) {
  // Bytes below 20h have pictures here, not control codes: 0Dh is a note, not a carriage return.
  // 00h is blank like 20h.
  struct Case {
    std::uint8_t byte;
    char32_t code_point;
  } cases[] = {
      {0x00, U' '}, {0x01, U'☺'}, {0x07, U'•'}, {0x0D, U'♪'}, {0x1B, U'←'}, {0x1F, U'▼'},
      {0x20, U' '}, {0x41, U'A'}, {0x7E, U'~'}, {0x7F, U'⌂'}, {0x80, U'Ç'}, {0x9E, U'₧'},
      {0xB0, U'░'}, {0xB3, U'│'}, {0xC4, U'─'}, {0xC9, U'╔'}, {0xCE, U'╬'}, {0xDA, U'┌'},
      {0xDB, U'█'}, {0xDF, U'▀'}, {0xE1, U'ß'}, {0xF9, U'∙'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437ToUnicode(c.byte), c.code_point) << std::hex << int{c.byte};
  }
}

TEST(Cp437, HighHalfRoundTripsAndIsOneToOne) {
  std::set<char32_t> seen;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int b = 0; b < 256; ++b) seen.insert(cp437ToUnicode(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u) << "only 00h and 20h share a glyph";
  for (int b = 0x80; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(unicodeToCp437(cp437ToUnicode(byte)), byte) << std::hex << b;
  }
  // The reverse lookup answers for the high half alone: 'A' has a glyph at 41h yet gives none, so
  // a caller must handle ASCII itself.
  EXPECT_EQ(unicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'☺'), std::nullopt) << "control pictures never become keys";
  EXPECT_EQ(unicodeToCp437(U'A'), std::nullopt);
}

// The renderer draws every screen cell, a spy's frame included, as this
// glyph: no cell byte can become a control on the sysop's terminal.
TEST(Cp437, EveryGlyphIsPrintable) {
  for (int b = 0; b < 256; ++b) {
    const char32_t cp = cp437ToUnicode(static_cast<std::uint8_t>(b));
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) << std::hex << b;
  }
}

TEST(Cp437, Utf8Forms) {
  std::string s;
  appendUtf8(s, U'A');
  appendUtf8(s, U'é');
  appendUtf8(s, U'■');
  appendUtf8(s, U'\U0001F600');
  EXPECT_EQ(s, "A\xc3\xa9\xe2\x96\xa0\xf0\x9f\x98\x80");
}

// Every code point's UTF-8 form reads back as it, and what is not a
// well-formed sequence reads as none.
TEST(Cp437, Utf8SequencesReadBack) {
  for (const char32_t code : {U'A', U'\u00FC', U'\u2591', U'\U0001F600', U'\U0010FFFF'}) {
    // The leading "x" puts the sequence at offset 1, so a length counted from the start of the
    // text would fail.
    std::string text = "x";
    host::appendUtf8(text, code);
    const host::Utf8Char c = host::decodeUtf8At(text, 1);
    EXPECT_EQ(c.code, code);
    EXPECT_EQ(c.length, text.size() - 1);
  }
  struct Row {
    const char* name;
    std::string_view text;
  };
  // Length 0 means refused. The overlong rows would both decode to 2Fh, and F4 90 80 80 to
  // 110000h, one past the last code point.
  const Row refused[] = {
      {"a lone continuation byte", "\x80"},
      {"an overlong slash", "\xC0\xAF"},
      {"an overlong three-byte form", "\xE0\x80\xAF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80"},
      {"cut off", "\xE2\x96"},
      {"a lead byte then ASCII", "\xC3("},
      {"past the end", ""},
  };
  for (const Row& row : refused) {
    EXPECT_EQ(host::decodeUtf8At(row.text, 0).length, 0u) << row.name;
  }
}

TEST(Cp437, TextToUtf8KeepsControlsAndConvertsTheHighHalf) {
  EXPECT_EQ(cp437TextToUtf8("\xFE Invalid\r\n\x1b[0m\x82"),
            "\xe2\x96\xa0 Invalid\r\n\x1b[0m\xc3\xa9");
  EXPECT_EQ(cp437TextToUtf8(""), "");
}

// The code points of a UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string out;
  // The step is the sequence's length, added at the end of the body; an empty text gives an empty
  // result, not none.
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // Stray continuation bytes also fall through to length 2; the next test refuses them, and its
    // bound keeps the reads below inside the text.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
      return std::nullopt;
    }
    // The mask drops the lead byte's length bits: 1Fh, 0Fh or 07h for two, three or four bytes. E2
    // 96 A0 starts as 2, becomes 96h, then 25A0h.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

TEST(Cp437, DisplayTextEscapesControlsAndDecodesLetters) {
  struct Case {
    const char* name;
    std::string stored;
    std::string utf8;
    std::string ascii;
  } cases[] = {
      {"plain ASCII, backslash kept", "C:\\BBS ok", "C:\\BBS ok", "C:\\BBS ok"},
      {"CP437 letters", "Caf\x82 Crew", "Caf\u00e9 Crew", "Caf\\x82 Crew"},
      {"a screen clear", "\x1b[2J", "\\x1B[2J", "\\x1B[2J"},
      {"an OSC title ended by BEL", "\x1b]0;t\x07", "\\x1B]0;t\\x07", "\\x1B]0;t\\x07"},
      {"CSI in UTF-8 (C2 9B) is two CP437 signs",
       "\xC2\x9B"
       "2J",
       "\u252c\u00a2"
       "2J",
       "\\xC2\\x9B2J"},
      {"a lone 9Bh",
       "\x9B"
       "31m",
       "\u00a2"
       "31m",
       "\\x9B31m"},
      {"NUL, DEL and FFh", std::string("a\0\x7F\xFF", 4), "a\\x00\\x7F\u00a0", "a\\x00\\x7F\\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(displayText(c.stored, DisplayCharset::kUtf8), c.utf8) << c.name;
    EXPECT_EQ(displayText(c.stored, DisplayCharset::kAscii), c.ascii) << c.name;
  }
}

// Each byte is shown on its own, so checking every single byte checks
// every text: no result holds a control character, and kAscii is 7-bit.
TEST(Cp437, NoByteShowsAsAControl) {
  for (int b = 0; b < 256; ++b) {
    // The count-and-fill constructor keeps 00h as a one-byte text; a C string would end there.
    const std::string stored(1, static_cast<char>(b));
    const auto utf8 = decodeUtf8(displayText(stored, DisplayCharset::kUtf8));
    ASSERT_TRUE(utf8.has_value()) << std::hex << b;
    for (const char32_t cp : *utf8) EXPECT_FALSE(isControl(cp)) << std::hex << b;
    for (const char c : displayText(stored, DisplayCharset::kAscii)) {
      const auto out = static_cast<std::uint8_t>(c);
      EXPECT_TRUE(out >= 0x20 && out < 0x7F) << std::hex << b;
    }
  }
}

}  // namespace
}  // namespace host
