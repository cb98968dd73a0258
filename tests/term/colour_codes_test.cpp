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
    case Kind::kLiteral:
      return "literal";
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
      // DLE "@" is a literal "@": it starts no code or token. A DLE before
      // anything else, or at the end, is plain text, and a token's closing
      // "@" is the token's, not a literal's.
      {"\x10@X07\x10@CLS@", {"literal", "text[X07]", "literal", "text[CLS@]"}},
      {"a\x10z\x10", {"text[a\x10z\x10]"}},
      {"\x10\x10@x", {"text[\x10]", "literal", "text[x]"}},
      {"@a\x10@b", {"token[@a\x10@]=@A\x10@", "text[b]"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(described(row.text), row.pieces) << "text: " << row.text;
  }
}

// The sources are the text cut into pieces, in order, none empty: nothing is
// lost or read twice, which the output's character count relies on.
TEST(ColourPieces, SourcesCoverTheText) {
  const std::string_view texts[] = {"@X1F@name:A@\x01@X", "x@@@y @ z@", "@cls@\x01\x01@X07tail@",
                                    "\x10@\x10\x10@@X"};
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

// A text from outside the door written into colour-coded text: what it
// shows (each control byte as \xNN, fitted to a width without parting an
// escape) and how it is written (each "@" as the literal DLE "@"). Read
// back, the written text holds only plain text and literals, which show
// exactly the shown text.
TEST(InertText, ShowsTheStoredTextAndNothingElse) {
  constexpr std::size_t kNoWidth = ~std::size_t{0};
  struct Row {
    std::string_view text;
    std::size_t width;
    std::string_view shown;
    std::string_view inert;
  };
  const Row rows[] = {
      {"Zed @CLS@ @X4F", kNoWidth, "Zed @CLS@ @X4F", "Zed \x10@CLS\x10@ \x10@X4F"},
      {"@X1EGrp@CLS@", kNoWidth, "@X1EGrp@CLS@", "\x10@X1EGrp\x10@CLS\x10@"},
      {"@name:A20 @@", kNoWidth, "@name:A20 @@", "\x10@name:A20 \x10@\x10@"},
      {"A\x01Z", kNoWidth, "A\\x01Z", "A\\x01Z"},
      {std::string_view("\x00\x1b\x1f\x7f", 4), kNoWidth, "\\x00\\x1B\\x1F\\x7F",
       "\\x00\\x1B\\x1F\\x7F"},
      {"\x10@", kNoWidth, "\\x10@", "\\x10\x10@"},
      {"Caf\x82 \xdb\xff", kNoWidth, "Caf\x82 \xdb\xff", "Caf\x82 \xdb\xff"},
      // Fitted: cut or padded; an "@" that ends the column is still inert.
      {"Ann", 6, "Ann   ", "Ann   "},
      {"Zed @CLS@", 7, "Zed @CL", "Zed \x10@CL"},
      {"Exactly eighteen @", 18, "Exactly eighteen @", "Exactly eighteen \x10@"},
      {"Title @CLS@ @X5E and more", 15, "Title @CLS@ @X5", "Title \x10@CLS\x10@ \x10@X5"},
      // An escape that does not fit whole leaves blanks.
      {"ab\x1b[2J", 4, "ab  ", "ab  "},
      {"ab\x1b[2J", 6, "ab\\x1B", "ab\\x1B"},
      {"ab\x01yz", 5, "ab   ", "ab   "},
      {"", 3, "   ", "   "},
  };
  for (const Row& row : rows) {
    const bool fitted = row.width != kNoWidth;
    const std::string shown = fitted ? shownText(row.text, row.width) : shownText(row.text);
    const std::string inert = fitted ? inertText(row.text, row.width) : inertText(row.text);
    EXPECT_EQ(shown, row.shown) << "text: " << row.text << " width " << row.width;
    EXPECT_EQ(inert, row.inert) << "text: " << row.text << " width " << row.width;
    std::string read_back;
    for (const ColourPiece& p : colourPieces(inert)) {
      EXPECT_TRUE(p.kind == Kind::kText || p.kind == Kind::kLiteral) << describe(p);
      read_back += p.kind == Kind::kLiteral ? "@" : std::string(p.source);
    }
    EXPECT_EQ(read_back, shown) << "text: " << row.text;
  }
}

}  // namespace
}  // namespace kit
