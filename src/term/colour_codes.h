// The reading of colour-coded text: which bytes are colour codes, "@"
// tokens, pauses and plain characters. Pure: the output (sendColourText)
// and its fuzz target read text through it and act on the pieces.
//
//   colourPieces("@X1FHi@name:A20@\x01")
//   // {kColour bg 1 fg 15 "@X1F"}, {kText "Hi"}, {kToken "@NAME@" from "@name:A20@"},
//   // {kPause "\x01"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct ColourPiece {
  enum class Kind : std::uint8_t {
    kText,    // plain characters, shown as they are
    kColour,  // "@X" and up to two digits: background "0".."7", foreground "0".."9" "A".."F"
    kToken,   // an "@" token other than the clear token, shown as `token`
    kClear,   // the token "@CLS@" (in any letter case)
    kPause,   // the pause character, byte 1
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
std::vector<ColourPiece> colourPieces(std::string_view text);

}  // namespace kit
