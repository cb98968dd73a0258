#include "term/colour_codes.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace kit {

namespace {

constexpr char kPauseChar = 1;
constexpr char kLiteralMark = 0x10;  // DLE, "data link escape": the "@" after it is plain
constexpr char kCodeChar = '@';
constexpr std::string_view kClearToken = "@CLS@";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::size_t kEscapeLength = 4;  // \xNN

bool controlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// One byte as a screen shows it: itself, or \xNN for a control byte.
std::string_view shownByte(const char& c, std::array<char, kEscapeLength>& escape) {
  if (!controlByte(c)) return {&c, 1};
  const auto byte = static_cast<unsigned char>(c);
  escape = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  return {escape.data(), escape.size()};
}

std::string escapedCodes(std::string_view shown) {
  std::string out;
  out.reserve(shown.size());
  for (char c : shown) {
    if (c == kCodeChar) out.push_back(kLiteralMark);
    out.push_back(c);
  }
  return out;
}

std::optional<std::uint8_t> backgroundValue(char c) {
  if (c >= '0' && c <= '7') return static_cast<std::uint8_t>(c - '0');
  return std::nullopt;
}

std::optional<std::uint8_t> foregroundValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// An "@" token from its "@" on: up to and including the next "@" or blank,
// or to the end of the text.
std::size_t tokenLength(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  while (end < text.size()) {
    const char c = text[end++];
    if (c == '@' || c == ' ') break;
  }
  return end - at;
}

// The token as shown: upper-cased, and one holding ":A" or ":B" cut at its
// first ":" and closed with "@" (@NAME:A20 reads as @NAME@).
std::string shownToken(std::string_view source) {
  std::string token = base::upperCase(source);
  if (token.find(":A") != std::string::npos || token.find(":B") != std::string::npos) {
    token.resize(token.find(':'));
    token.push_back('@');
  }
  return token;
}

}  // namespace

std::vector<ColourPiece> colourPieces(std::string_view text) {
  using Kind = ColourPiece::Kind;
  std::vector<ColourPiece> pieces;
  // Each code, literal and pause is a piece and may end a plain one before
  // it: room for all of them at once, so no piece is moved.
  const auto marks = std::count_if(text.begin(), text.end(), [](char c) {
    return c == kCodeChar || c == kPauseChar || c == kLiteralMark;
  });
  pieces.reserve(2 * static_cast<std::size_t>(marks) + 1);
  std::size_t text_start = 0;  // where the plain characters before i begin
  const auto endText = [&](std::size_t at) {
    if (at <= text_start) return;
    ColourPiece piece;
    piece.source = text.substr(text_start, at - text_start);
    pieces.push_back(std::move(piece));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool code_start = c == kCodeChar && i + 1 < text.size();
    const bool literal = c == kLiteralMark && i + 1 < text.size() && text[i + 1] == kCodeChar;
    if (!code_start && !literal && c != kPauseChar) {
      ++i;
      continue;
    }
    endText(i);
    ColourPiece piece;
    if (literal) {
      piece.kind = Kind::kLiteral;
      piece.source = text.substr(i, 2);
    } else if (code_start && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
      piece.kind = Kind::kColour;
      piece.source = text.substr(i, 4);
      if (piece.source.size() > 2) piece.background = backgroundValue(piece.source[2]);
      if (piece.source.size() > 3) piece.foreground = foregroundValue(piece.source[3]);
    } else if (code_start) {
      piece.source = text.substr(i, tokenLength(text, i));
      piece.token = shownToken(piece.source);
      piece.kind = piece.token == kClearToken ? Kind::kClear : Kind::kToken;
      if (piece.kind == Kind::kClear) piece.token.clear();
    } else {
      piece.kind = Kind::kPause;
      piece.source = text.substr(i, 1);
    }
    i += piece.source.size();
    text_start = i;
    pieces.push_back(std::move(piece));
  }
  endText(i);
  return pieces;
}

std::string shownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::array<char, kEscapeLength> escape{};
  for (const char& c : text) out.append(shownByte(c, escape));
  return out;
}

std::string shownText(std::string_view text, std::size_t width) {
  std::string out;
  out.reserve(width);
  std::array<char, kEscapeLength> escape{};
  for (const char& c : text) {
    const std::string_view shown = shownByte(c, escape);
    if (out.size() + shown.size() > width) break;
    out.append(shown);
  }
  out.resize(width, ' ');
  return out;
}

std::string inertText(std::string_view text) { return escapedCodes(shownText(text)); }

std::string inertText(std::string_view text, std::size_t width) {
  return escapedCodes(shownText(text, width));
}

}  // namespace kit
