// The reading of colour-coded text: which bytes are colour codes, "@"
// tokens, pauses and plain characters. Pure: the output (sendColourText)
// and its fuzz target read text through it and act on the pieces.
//
//   colourPieces("@X1FHi@name:A20@\x01")
//   // {kColour bg 1 fg 15 "@X1F"}, {kText "Hi"}, {kToken "@NAME@" from "@name:A20@"},
//   // {kPause "\x01"}
//
// And the writing of text from outside the door (a caller's name, group,
// quote or title; the node files' names) into colour-coded text, so that
// it shows as the characters it holds and none of its codes acts:
//
//   "@X03" + inertText("Zed @CLS@", 7) + "@X01|"
//   // shows "Zed @CL|": the "@" goes out as the literal DLE "@"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct ColourPiece {
  enum class Kind : std::uint8_t {
    kText,     // plain characters, shown as they are
    kColour,   // "@X" and up to two digits: background "0".."7", foreground "0".."9" "A".."F"
    kToken,    // an "@" token other than the clear token, shown as `token`
    kClear,    // the token "@CLS@" (in any letter case)
    kPause,    // the pause character, byte 1
    kLiteral,  // the literal "@": DLE (10h) and "@", shown as "@"
  };
  Kind kind = Kind::kText;
  std::string_view source;  // the bytes of the text this piece was read from
  std::string token;        // kToken: upper-cased, cut at ":" when it holds ":A" or ":B"
  // kColour: the digits' values; nothing when the code ends before its
  // digit or the byte there is no such digit.
  std::optional<std::uint8_t> background;
  std::optional<std::uint8_t> foreground;
  friend bool operator==(const ColourPiece&, const ColourPiece&) = default;
};

// The pieces of one text, in order; their sources put together are the
// text. A code or token never reaches past the text's end: "@X1" is a code
// with a background only, "@NAME" a token, a lone "@" at the end plain text.
// DLE (10h) right before an "@" makes the pair a literal "@"; any other DLE
// is a plain character. Neither the door's own texts nor the sample display
// files hold that pair; a display file would need a DLE glyph (a right
// triangle) right before an "@" to read differently.
std::vector<ColourPiece> colourPieces(std::string_view text);

// Text from outside the door as a screen is to show it: each control byte,
// 00h-1Fh and 7Fh (the pause character among them), as the four characters
// \xNN (capital hex digits), every other byte as it is. With a width: cut
// or padded with blanks to that many characters, where an escape that does
// not fit whole gives blanks (the column keeps its width).
//
//   shownText("Zed\x01") == "Zed\\x01"
//   shownText("ab\x1b[2J", 4) == "ab  "
std::string shownText(std::string_view text);
std::string shownText(std::string_view text, std::size_t width);

// shownText written as colour-coded text that shows exactly that and does
// nothing else: every "@" is written as the literal DLE "@" (no colour
// code, token or clear can start), and the shown text holds no pause or
// other control byte. So a field fitted to its column keeps the column
// inside colour-coded text, a bulletin row for instance.
//
//   inertText("@X4F") == "\x10@X4F"
//   inertText("Ann@", 5) == "Ann\x10@ "
std::string inertText(std::string_view text);
std::string inertText(std::string_view text, std::size_t width);

}  // namespace kit
