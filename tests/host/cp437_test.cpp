#include "host/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace host {
namespace {

TEST(Cp437, GlyphsAsUnicode) {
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
  for (int b = 0; b < 256; ++b) seen.insert(cp437ToUnicode(static_cast<std::uint8_t>(b)));
  EXPECT_EQ(seen.size(), 255u) << "only 00h and 20h share a glyph";
  for (int b = 0x80; b < 256; ++b) {
    auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(unicodeToCp437(cp437ToUnicode(byte)), byte) << std::hex << b;
  }
  EXPECT_EQ(unicodeToCp437(U'€'), std::nullopt);
  EXPECT_EQ(unicodeToCp437(U'☺'), std::nullopt) << "control pictures never become keys";
  EXPECT_EQ(unicodeToCp437(U'A'), std::nullopt);
}

TEST(Cp437, Utf8Forms) {
  std::string s;
  appendUtf8(s, U'A');
  appendUtf8(s, U'é');
  appendUtf8(s, U'■');
  appendUtf8(s, U'\U0001F600');
  EXPECT_EQ(s, "A\xc3\xa9\xe2\x96\xa0\xf0\x9f\x98\x80");
}

TEST(Cp437, TextToUtf8KeepsControlsAndConvertsTheHighHalf) {
  EXPECT_EQ(cp437TextToUtf8("\xFE Invalid\r\n\x1b[0m\x82"),
            "\xe2\x96\xa0 Invalid\r\n\x1b[0m\xc3\xa9");
  EXPECT_EQ(cp437TextToUtf8(""), "");
}

}  // namespace
}  // namespace host
