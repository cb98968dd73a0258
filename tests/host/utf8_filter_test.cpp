// The UTF-8 filter over a scripted line.
#include "host/utf8_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scripted_line.h"

namespace host {
namespace {

using test_support::ScriptedLine;

struct Utf8 {
  Utf8() {
    auto owned = std::make_unique<ScriptedLine>();
    // Read before the move empties owned; the filter holds the line afterwards.
    line = owned.get();
    filter = std::make_unique<Utf8Filter>(std::move(owned));
  }
  // Input that is dropped must not end the loop early: for a, a stray 80h, b, one call has to
  // return "ab".
  std::string receiveAll() {
    std::string out;
    while (auto b = filter->receive()) out.push_back(static_cast<char>(b->value));
    return out;
  }
  ScriptedLine* line = nullptr;
  std::unique_ptr<Utf8Filter> filter;
};

TEST(Utf8Filter, Cp437GoesOutAsUtf8AndControlsStayControls) {
  // Each row is one CP437 byte and its whole encoding. 82h is U+00E9 and leaves as two bytes, DBh
  // is U+2588 and leaves as three, while codes such as 07h pass as the control, not as the picture
  // CP437 draws for it.
  struct Case {
    const char* name;
    std::uint8_t byte;
    std::string sent;
  } cases[] = {
      {"ASCII", 'A', "A"},
      {"ESC", 0x1B, "\x1b"},
      {"CR", 0x0D, "\r"},
      {"BEL", 0x07, "\x07"},
      {"NUL", 0x00, std::string(1, '\0')},
      {"DEL", 0x7F, "\x7f"},
      {"e acute", 0x82, "\xc3\xa9"},
      {"full block", 0xDB, "\xe2\x96\x88"},
      {"double corner", 0xC9, "\xe2\x95\x94"},
      {"no-break space", 0xFF, "\xc2\xa0"},
  };
  for (const auto& c : cases) {
    Utf8 u;
    // No pump follows, so the complete sequence must leave within send().
    u.filter->send(c.byte);
    EXPECT_EQ(u.line->takeSent(), c.sent) << c.name;
  }
}

TEST(Utf8Filter, Utf8ComesInAsCp437) {
  struct Case {
    const char* name;
    std::string in;
    std::string got;
  } cases[] = {
      {"ASCII", "Az\r\x1b", "Az\r\x1b"},
      {"e acute", "\xc3\xa9", "\x82"},
      {"full block", "\xe2\x96\x88", "\xdb"},
      {"euro sign: not in CP437",
       "a\xe2\x82\xac"
       "b",
       "a?b"},
      {"emoji: not in CP437", "\xf0\x9f\x98\x80", "?"},
      {"smiley picture is no key", "\xe2\x98\xba", "?"},
      {"stray continuation",
       "a\x80"
       "b",
       "ab"},
      {"cut short by ASCII",
       "\xc3"
       "a",
       "a"},
      {"cut short by a new lead", "\xe2\x96\xc3\xa9", "\x82"},
      {"overlong slash",
       "\xc0\xaf"
       "a",
       "a"},
      {"overlong three bytes",
       "\xe0\x80\xaf"
       "a",
       "a"},
      {"surrogate",
       "\xed\xa0\x80"
       "a",
       "a"},
      {"past U+10FFFF",
       "\xf4\x90\x80\x80"
       "a",
       "a"},
      {"F5h never leads",
       "\xf5\x80\x80\x80"
       "a",
       "a"},
      {"FFh never leads",
       "\xff"
       "a",
       "a"},
  };
  // A well-formed character without a CP437 key gives one "?" however many bytes it took, while
  // malformed input gives nothing. In E2 96 C3 A9 the unfinished pair is dropped, and C3 still
  // starts a sequence of its own, giving 82h.
  for (const auto& c : cases) {
    Utf8 u;
    u.line->feed(c.in);
    EXPECT_EQ(u.receiveAll(), c.got) << c.name;
  }
}

TEST(Utf8Filter, ASequenceSplitAcrossReads) {
  Utf8 u;
  u.line->feed("a\xe2\x96");
  // The two bytes held back must neither show up nor delay the "a" before them.
  EXPECT_EQ(u.receiveAll(), "a");
  u.line->feed(
      "\x88"
      "b");
  EXPECT_EQ(u.receiveAll(),
            "\xdb"
            "b");
}

TEST(Utf8Filter, LineErrorsOfASequenceGoWithItsByte) {
  Utf8 u;
  // The lead byte is clean and only the second carries the error, so the flags cannot be taken
  // from the first byte alone.
  u.line->feed(0xC3, 0);
  u.line->feed(0xA9, line_error::kFraming);
  const auto b = u.filter->receive();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, 0x82);
  EXPECT_EQ(b->errors, line_error::kFraming);
}

}  // namespace
}  // namespace host
