// Colour-coded text from arbitrary bytes, through sendColourText.
//
// The first byte chooses the call: bit 0 shows the status bar (the door's
// window then starts at row 3), bit 1 makes it a remote call over a fake
// caller's line instead of a local one. The rest is cut into texts, each a
// length byte and that many bytes, sent one after another: once in ANSI
// mode and once, from the same start, in ASCII mode.
//
// The pause character (byte 1) waits for Enter or space: before each text
// as many Enters as it holds bytes 1 are typed on the local keyboard (one
// inside a token is no pause), and those left over are taken afterwards;
// both modes must have left the same number.
//
// After every text, in both modes: the console's cursor inside its window,
// localColumn in 1..80 and localRow inside the window's rows, charsShown
// at most the text's length, the bar's two rows untouched, lastBackground
// empty, " " or a background digit. In ASCII mode the attribute and
// lastBackground never change, and the caller receives no ESC but the
// text's own and the clear sequence (which a clear token sends in both
// modes). Between the two modes the screen's characters and the cursor
// bookkeeping agree text by text: colour codes change attributes only.
//
// The output reads each text through colourPieces, so the pieces are
// checked too: their sources put together are the text, and the output's
// work matches them: charsShown counts the characters of the text and token
// pieces and one for each literal "@" (as a byte), and every pause piece
// took one Enter.
//
// Then each text goes out again as a caller's text (sendCallerText): the
// caller receives exactly shownText of it, no pause waits, and charsShown
// counts the shown characters. The shown text holds no control byte, and
// inertText of it reads back as plain text and literal "@"s alone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/console.h"
#include "fuzz_support.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "term/colour_codes.h"
#include "term/output.h"

namespace {

constexpr std::uint8_t kStatusBarFlag = 0x01;
constexpr std::uint8_t kRemoteFlag = 0x02;
constexpr char kPauseChar = 1;
constexpr char kEsc = 27;

// What a text left behind that does not depend on colour.
struct Outcome {
  std::string characters;  // the low byte of every cell
  std::uint8_t column = 0;
  std::uint8_t row = 0;
  std::uint8_t shown = 0;
  std::size_t enters_left = 0;  // Enters no pause took
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// What the caller received, without the clear sequences that a clear
// token sends in both modes.
std::string withoutClears(std::string_view sent) {
  constexpr std::string_view kClear = "\x1b[2J";
  std::string rest;
  for (std::size_t i = 0; i < sent.size();) {
    if (sent.substr(i, kClear.size()) == kClear) {
      i += kClear.size();
    } else {
      rest.push_back(sent[i++]);
    }
  }
  return rest;
}

// What the pieces of a text say the output does: the characters it counts,
// the pauses it waits in. Checks that the pieces cover the text.
struct PieceCounts {
  std::size_t shown = 0;
  std::size_t pauses = 0;
};
PieceCounts countPieces(std::string_view text) {
  using Kind = kit::ColourPiece::Kind;
  PieceCounts counts;
  std::size_t covered = 0;
  for (const kit::ColourPiece& p : kit::colourPieces(text)) {
    fuzz::check(!p.source.empty() && p.source.data() == text.data() + covered,
                "each piece starts where the one before ended");
    covered += p.source.size();
    if (p.kind == Kind::kText) counts.shown += p.source.size();
    if (p.kind == Kind::kToken) counts.shown += p.token.size();
    if (p.kind == Kind::kLiteral) {
      fuzz::check(p.source == "\x10@", "a literal is DLE and \"@\"");
      ++counts.shown;
    }
    if (p.kind == Kind::kPause) ++counts.pauses;
    if (p.kind == Kind::kColour) {
      fuzz::check(p.source.size() <= 4 && (p.source[1] == 'X' || p.source[1] == 'x'),
                  "a colour code is \"@X\" and at most two bytes");
    }
    if (p.kind == Kind::kToken || p.kind == Kind::kClear) {
      fuzz::check(p.source[0] == '@' && p.token.size() <= p.source.size(),
                  "a token is no longer than its source");
    }
  }
  fuzz::check(covered == text.size(), "the pieces cover the text");
  return counts;
}

bool validBackground(const base::CountedString<1>& b) {
  return b.empty() || b[0] == ' ' || (b[0] >= '0' && b[0] <= '7');
}

std::vector<Outcome> run(const std::vector<std::string_view>& texts, bool ansi,
                         std::uint8_t flags) {
  const bool bar = (flags & kStatusBarFlag) != 0;
  fuzz::freshCall(bar);
  kit::DoorState& s = kit::doorState();
  s.graphicsMode.assign(ansi ? "ANS" : "ASC");
  std::optional<test_support::FakeCallerLine> line;
  if ((flags & kRemoteFlag) != 0) {
    line.emplace();
    s.port = &line->port;
    s.doorInfo.setLocalMode(false);
  }
  const std::vector<std::uint16_t> start = fuzz::screenCells();
  const std::uint8_t attribute = dos::textAttribute();

  std::vector<Outcome> outcomes;
  for (std::string_view text : texts) {
    const auto pauses = static_cast<std::size_t>(std::count(text.begin(), text.end(), kPauseChar));
    test_support::pushLocalKeys(std::string(pauses, '\r'));
    const std::size_t sent_before = line ? line->sent.size() : 0;

    kit::sendColourText(text);
    const PieceCounts counts = countPieces(text);

    const std::string left = fuzz::localKeysLeft();
    fuzz::check(left == std::string(left.size(), '\r'), "only the Enters typed are left");
    fuzz::checkKitCursor();
    fuzz::check(s.charsShown <= text.size(), "charsShown at most the text's length");
    fuzz::check(s.charsShown == static_cast<std::uint8_t>(counts.shown),
                "charsShown counts the text and token pieces");
    fuzz::check(left.size() + counts.pauses == pauses, "each pause piece takes one Enter");
    if (bar) fuzz::check(fuzz::sameRows(start, fuzz::screenCells(), 1, 2), "bar rows untouched");
    fuzz::check(validBackground(s.lastBackground), "lastBackground empty, blank or 0..7");
    if (!ansi) {
      fuzz::check(dos::textAttribute() == attribute, "ASCII mode keeps the attribute");
      fuzz::check(s.lastBackground.empty(), "ASCII mode sends no background");
      if (line) {
        const std::string sent = withoutClears(std::string_view(line->sent).substr(sent_before));
        fuzz::check(std::count(sent.begin(), sent.end(), kEsc) <=
                        std::count(text.begin(), text.end(), kEsc),
                    "an ASCII caller gets no ESC but the text's and the clears'");
      }
    }

    // The same bytes as a caller's text: on the line exactly as shown,
    // whatever codes, pauses or controls they hold.
    const std::size_t caller_before = line ? line->sent.size() : 0;
    test_support::pushLocalKeys(std::string(pauses, '\r'));
    kit::sendCallerText(text);
    fuzz::check(fuzz::localKeysLeft().size() == pauses, "a caller's text takes no Enter");
    fuzz::check(s.charsShown == static_cast<std::uint8_t>(kit::shownText(text).size()),
                "a caller's text counts its shown characters");
    if (line) {
      fuzz::check(std::string_view(line->sent).substr(caller_before) == kit::shownText(text),
                  "a caller's text goes out as shown");
    }
    fuzz::checkKitCursor();

    Outcome o;
    for (std::uint16_t c : pc::textCells()) o.characters.push_back(static_cast<char>(c & 0xFF));
    o.column = s.localColumn;
    o.row = s.localRow;
    o.shown = s.charsShown;
    o.enters_left = left.size();
    outcomes.push_back(std::move(o));
  }
  s.port = nullptr;
  return outcomes;
}

// The inert form of a text reads as plain text and literal "@"s that show
// shownText, which holds no control byte; fitted, it keeps its width.
void checkInert(std::string_view text) {
  using Kind = kit::ColourPiece::Kind;
  const std::string shown = kit::shownText(text);
  fuzz::check(
      std::none_of(shown.begin(), shown.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
      "the shown text holds no control byte");
  const std::string inert = kit::inertText(text);
  std::string read_back;
  for (const kit::ColourPiece& p : kit::colourPieces(inert)) {
    fuzz::check(p.kind == Kind::kText || p.kind == Kind::kLiteral,
                "an inert text is plain text and literals");
    read_back.append(p.kind == Kind::kLiteral ? p.source.substr(1) : p.source);
  }
  fuzz::check(read_back == shown, "an inert text shows its shown text");
  const std::size_t width = text.size() / 2;
  const std::string fitted = kit::shownText(text, width);
  fuzz::check(fitted.size() == width &&
                  shown.starts_with(fitted.substr(0, fitted.find_last_not_of(' ') + 1)),
              "a fitted text is a start of the shown text, padded to its width");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  std::vector<std::string_view> texts;
  while (!in.empty()) texts.push_back(in.take(in.byte()));
  for (std::string_view text : texts) checkInert(text);

  const std::vector<Outcome> ansi = run(texts, true, flags);
  const std::vector<Outcome> ascii = run(texts, false, flags);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    fuzz::check(ansi[i].characters == ascii[i].characters, "same characters in ANSI and ASCII");
    fuzz::check(ansi[i] == ascii[i], "same cursor, charsShown and pauses in ANSI and ASCII");
  }
  return 0;
}
