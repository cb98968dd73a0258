/*
 * Pins down the text and record helpers with tables of inputs and exact results, mostly at their
 * limits. Numbers are read and written as 32-bit values, texts are cut or padded to a width, and
 * fields are stored at byte offsets in a fixed record. Text that is too long is cut without an
 * error.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace base {
namespace {

TEST(UpperCase, OnlyLettersAToZChange) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"c:\\bbs\\", "C:\\BBS\\"},
      {"Mixed 123 case!", "MIXED 123 CASE!"},
      // Code page 437 accented letters (0x81 u-umlaut) are not letters a-z.
      {"\x81z{", "\x81Z{"},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCase(c.in), c.out) << "input: " << c.in;
}

// An empty optional means the text is no number. Leading blanks are skipped, trailing ones are
// not. Hexadecimal may fill all 32 bits, so "$FFFFFFFF" is -1, but "$100000000" needs a 33rd bit
// and fails.
TEST(TextToNumber, TableOfTexts) {
  struct Case {
    const char* in;
    std::optional<std::int32_t> out;
  } cases[] = {
      {"1", 1},
      {"255", 255},
      {"   42", 42},
      {"+7", 7},
      {"-1", -1},
      {"0", 0},
      {"007", 7},
      {"$0A", 10},
      {"$ff", 255},
      {"$7FFFFFFF", 2147483647},
      {"$FFFFFFFF", -1},  // hex spells the 32-bit pattern
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},  // overflow
      {"-2147483649", std::nullopt},
      {"99999999999", std::nullopt},
      {"$100000000", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"abc", std::nullopt},
      {"12 ", std::nullopt},  // trailing blank is another character
      {"1.5", std::nullopt},
      {"$0G", std::nullopt},
      {"0x10", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(textToNumber(c.in), c.out) << "input: '" << c.in << "'";
}

TEST(NumberText, Table) {
  EXPECT_EQ(numberText(0), "0");
  EXPECT_EQ(numberText(123), "123");
  EXPECT_EQ(numberText(-61), "-61");
  // The one value whose positive counterpart does not fit in 32 bits, so negating it before
  // conversion would overflow.
  EXPECT_EQ(numberText(INT32_MIN), "-2147483648");
}

// fitText and the pads also cut, while twoDigits just adds a leading zero and lets 123 through
// whole. padLeft keeps the first characters when cutting: "abcdef" at 4 is "abcd", not "cdef".
TEST(FitAndPad, Table) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {fitText("abc", 5), "abc  "},
      {fitText("abcdef", 3), "abc"},
      {fitText("", 2), "  "},
      {fitText("abc", 0), ""},
      {twoDigits(7), "07"},
      {twoDigits(0), "00"},
      {twoDigits(12), "12"},
      {twoDigits(123), "123"},
      {padRight("ab", 4), "ab  "},
      {padRight("abcdef", 4), "abcd"},
      {padRight("x", 60), "x" + std::string(49, ' ')},  // width capped at 50
      {padLeft("ab", 4), "  ab"},
      {padLeft("abcdef", 4), "abcd"},
      {padLeft("x", 60), std::string(49, ' ') + "x"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "row " << i;
}

TEST(CountedString, StoringALongerTextCutsIt) {
  CountedString<3> s("ANSI");
  EXPECT_EQ(s.view(), "ANS");
  // Byte 0 of the image is the length after cutting, not the 4 of "ANSI".
  EXPECT_EQ(s.image()[0], 3);
  s.append("x");
  EXPECT_EQ(s.view(), "ANS");
  CountedString<5> t("ab");
  // Two of five places are taken, so "cde" fits and "fg" is dropped.
  t.append("cdefg");
  EXPECT_EQ(t.view(), "abcde");
  // The length is a single byte, which makes 255 the longest text.
  String255 big(std::string(300, 'q'));
  EXPECT_EQ(big.length(), 255u);
}

TEST(RecordFields, RoundTripsAtOffsetsLittleEndian) {
  // The fields lie without gaps: 0-3, 4-11, 12-17 (length byte and five characters), 18 and 19-20.
  // A write that is too wide would damage its neighbour.
  Record<40> r;
  putInt32(r.span(), 0, -2);
  putDouble(r.span(), 4, 123.4);
  putString<5>(r.span(), 12, "abcdefgh");
  putFlag(r.span(), 18, true);
  putUint16(r.span(), 19, 0x1234);
  // -2 is 0xFFFFFFFE, and its lowest byte comes first.
  EXPECT_EQ(r.bytes[0], 0xFE);
  EXPECT_EQ(r.bytes[3], 0xFF);
  EXPECT_EQ(getInt32(r.span(), 0), -2);
  EXPECT_EQ(getDouble(r.span(), 4), 123.4);
  EXPECT_EQ(r.bytes[12], 5);
  EXPECT_EQ((getString<5>(r.span(), 12).view()), "abcde");
  EXPECT_EQ(r.bytes[19], 0x34);
  EXPECT_EQ(getUint16(r.span(), 19), 0x1234);
  toggleFlag(r.span(), 18);
  EXPECT_FALSE(getFlag(r.span(), 18));
  // A stored length beyond the capacity reads as the capacity.
  r.bytes[30] = 200;
  // Trusting the stored 200 would read far past the end of the 40-byte record.
  EXPECT_EQ((getString<3>(r.span(), 30).length()), 3u);
}

}  // namespace
}  // namespace base
