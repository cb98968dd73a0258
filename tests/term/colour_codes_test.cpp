#include "term/colour_codes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {
namespace {

using Kind = ColourPiece::Kind;

// A piece as the table writes it: kind, source, and the kind's own fields.
std::string describe(const ColourPiece& p) {
  const auto value = [](const std::optional<std::uint8_t>& v) {
    return v ? std::to_string(*v) : std::string("-");
  };
  switch (p.kind) {
    case Kind::kText:
      return "text[" + std::string(p.source) + "]";
    case Kind::kColour:
      return "colour[" + std::string(p.source) + "]" + value(p.background) + "/" +
             value(p.foreground);
    case Kind::kToken:
      return "token[" + std::string(p.source) + "]=" + p.token;
    case Kind::kClear:
      return "clear[" + std::string(p.source) + "]";
    case Kind::kPause:
      return "pause";
  }
  return "?";
}

std::vector<std::string> described(std::string_view text) {
  std::vector<std::string> out;
  for (const ColourPiece& p : colourPieces(text)) out.push_back(describe(p));
  return out;
}

TEST(ColourPieces, ReadsCodesTokensPausesAndText) {
  struct Row {
    std::string_view text;
    std::vector<std::string> pieces;
  };
  const Row rows[] = {
      {"", {}},
      {"plain", {"text[plain]"}},
      {"@X1FHi@X07", {"colour[@X1F]1/15", "text[Hi]", "colour[@X07]0/7"}},
      // Lower-case x is a code too; lower-case hex digits and a background
      // past 7 are no digits, yet the code still takes its four bytes.
      {"@x8aZ", {"colour[@x8a]-/-", "text[Z]"}},
      {"@XZ7", {"colour[@XZ7]-/7"}},
      // A code cut short by the text's end keeps what it has.
      {"@X", {"colour[@X]-/-"}},
      {"@X3", {"colour[@X3]3/-"}},
      // A lone "@" at the end is plain text; "@@" is a token of its own.
      {"a@", {"text[a@]"}},
      {"@@b", {"token[@@]=@@", "text[b]"}},
      // Tokens end at the next "@" or blank (which they keep), or the end.
      {"@name@ x", {"token[@name@]=@NAME@", "text[ x]"}},
      {"@time left", {"token[@time ]=@TIME ", "text[left]"}},
      {"@tail", {"token[@tail]=@TAIL"}},
      // ":A" or ":B" (either case) cuts the token at its first ":".
      {"@NAME:A20@!", {"token[@NAME:A20@]=@NAME@", "text[!]"}},
      {"@a:x:b3@", {"token[@a:x:b3@]=@A@"}},
      {"@w:c9@", {"token[@w:c9@]=@W:C9@"}},
      {"@cls@@CLS@", {"clear[@cls@]", "clear[@CLS@]"}},
      {"@CLS:A@", {"clear[@CLS:A@]"}},
      {"@CLS", {"token[@CLS]=@CLS"}},
      {"\x01", {"pause"}},
      {"a\x01\x01"
       "b",
       {"text[a]", "pause", "pause", "text[b]"}},
      // A pause inside a token is part of the token.
      {"@a\x01@", {"token[@a\x01@]=@A\x01@"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(described(row.text), row.pieces) << "text: " << row.text;
  }
}

// The sources are the text cut into pieces, in order, none empty: nothing is
// lost or read twice, which the output's character count relies on.
TEST(ColourPieces, SourcesCoverTheText) {
  const std::string_view texts[] = {"@X1F@name:A@\x01@X", "x@@@y @ z@", "@cls@\x01\x01@X07tail@"};
  for (std::string_view text : texts) {
    std::string joined;
    for (const ColourPiece& p : colourPieces(text)) {
      EXPECT_FALSE(p.source.empty()) << text;
      EXPECT_EQ(p.source.data(), text.data() + joined.size()) << text;
      joined += p.source;
    }
    EXPECT_EQ(joined, text);
  }
}

}  // namespace
}  // namespace kit
