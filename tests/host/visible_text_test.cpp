// visibleText: a setting or a Linux path shown on a terminal keeps its
// UTF-8 text and can never act on the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/process.h"

namespace {

// Runs host::visibleText over a table of strings and compares each result with the exact text
// expected. Well-formed UTF-8 comes back byte for byte, while a control or malformed sequence
// turns into \x and two uppercase hex digits for each of its bytes, so C2h 9Bh becomes \xC2\x9B.
TEST(VisibleTextTest, ControlsAndBytesThatAreNotUtf8ShowAsEscapes) {
  struct Row {
    const char* what;
    // A std::string carries its own length, which lets the NUL row hold three bytes; a plain C
    // string would end after the 'a'.
    std::string text;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"plain ASCII", "/srv/bbs 1..100 %n", "/srv/bbs 1..100 %n"},
      {"UTF-8 kept", "caf\xC3\xA9 \xE2\x96\xA0 \xF0\x9F\x8E\xA8",
       "caf\xC3\xA9 \xE2\x96\xA0 \xF0\x9F\x8E\xA8"},
      {"an escape sequence", "a\x1B[2Jb", "a\\x1B[2Jb"},
      {"line ends and tab", "a\r\n\tb", "a\\x0D\\x0A\\x09b"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7F", "a\\x7F"},
      {"C1 control U+009B (CSI)",
       "a\xC2\x9B"
       "2J",
       "a\\xC2\\x9B2J"},
      {"U+00A0 is no control", "a\xC2\xA0", "a\xC2\xA0"},
      {"a lone continuation byte", "a\x80", "a\\x80"},
      {"a CP437 byte", "a\xFE", "a\\xFE"},
      {"cut short at the end", "a\xE2\x96", "a\\xE2\\x96"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"overlong in three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
  };
  for (const Row& row : rows) EXPECT_EQ(host::visibleText(row.text), row.shown) << row.what;
}

}  // namespace
