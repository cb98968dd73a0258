// Text that callers put into the roster, the log and the node files, on the
// screens that show it to other callers and to the sysop: the artist list,
// the request screen, the registration screen and the bulletin. Whatever
// colour codes, tokens, pauses or control bytes it holds, none of them acts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/request.h"
#include "app/request_log.h"
#include "app/roster.h"
#include "app/roster_screens.h"
#include "door_session.h"
#include "doorkit/door_state.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "term/colour_codes.h"
#include "term/display_file.h"

namespace {

using app_test::artist;
using app_test::request;

// What the caller received, taken apart: the escape sequences in order,
// and the text without them.
struct Received {
  std::vector<std::string> sequences;
  std::string text;
};
Received takenApart(std::string_view bytes) {
  Received r;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      r.text.push_back(bytes[i]);
      continue;
    }
    std::size_t end = i + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7E)) ++end;
    r.sequences.emplace_back(bytes.substr(i, end + 1 - i));
    i = end;
  }
  return r;
}

// A caller's text for a field shown `width` characters wide (the field's
// capacity where the screen shows it whole).
using Field = std::function<std::string(std::size_t width)>;

// Each code as a caller may leave it in a field. "@" ending the column is
// a text cut by the column right after an "@", which the screen's next
// colour code would otherwise take as the start of a token.
struct Code {
  const char* name;
  Field field;
};
const Code kCodes[] = {
    {"clear token", [](std::size_t) { return std::string("Zed @CLS@ x"); }},
    {"colour code", [](std::size_t) { return std::string("Hue @X4F red"); }},
    {"bright colour code", [](std::size_t) { return std::string("@X1EGrp"); }},
    {"lower-case code and token", [](std::size_t) { return std::string("@x4f @name:a9@"); }},
    {"pause byte", [](std::size_t) { return std::string("Wait\x01 here"); }},
    {"escape sequence", [](std::size_t) { return std::string("\x1b[2J\x1b[0;34;41m"); }},
    {"\"@\" ending the column",
     [](std::size_t width) { return std::string(width - 1, 'a') + "@X4F"; }},
};

// A stand-in of plain letters for a caller's text: shown as many
// characters wide, so the screen is laid out the same.
Field standInFor(const Field& field) {
  return
      [field](std::size_t width) { return std::string(kit::shownText(field(width)).size(), 'x'); };
}

// A screen that shows callers' texts, each made by `field` for the width
// it is shown in; `shown` are the texts as the screen must show them.
struct Screen {
  const char* name;
  const char* keys;  // what the caller types on it
  void (*show)(const Field& field);
  std::vector<std::string> (*shown)(const Field& field);
};

std::string whole(std::string_view stored) { return kit::shownText(stored); }

const Screen kScreens[] = {
    {"artist list", "",
     [](const Field& f) {
       // Newest first: the caller's artist is entry 01, its group followed
       // by entry 02.
       app::ArtistList list;
       list.pushFront(artist("Last"));
       list.pushFront(artist(f(15), f(15)));
       app::listArtists(list);
     },
     [](const Field& f) {
       return std::vector<std::string>{"01. " + kit::shownText(f(15), 15) + " " +
                                       kit::shownText(f(15), 15) + "  02. Last"};
     }},
    {"request screen", "\r\r",  // no title, no details
     [](const Field& f) {
       app::RequestRecord r;
       app::composeRequest(artist(f(30), f(40), f(55)), r);
     },
     [](const Field& f) {
       const app::ArtistRecord a = artist(f(30), f(40), f(55));
       return std::vector<std::string>{
           "Requesting an ascii from " + whole(a.name()) + " " + whole(a.group()) + " .",
           whole(a.name()) + " says: '" + whole(a.quote()) + "'."};
     }},
    {"registration", "\r\r",  // no group, no quote: refused
     [](const Field& f) {
       app::appState().appDoorInfo.setCallerName(f(30));
       app::registerArtist(app::appState().roster);
     },
     [](const Field& f) {
       return std::vector<std::string>{"Artist's Name .......: " +
                                       whole(records::DoorInfo::NameText(f(30)))};
     }},
    {"bulletin", "",
     [](const Field& f) {
       app::logRequest(app_test::kDoorDirectory, request(f(18), f(18), f(33)));
       kit::showDisplayFile("Brackvel.Bul");
     },
     [](const Field& f) {
       return std::vector<std::string>{"| " + kit::shownText(f(18), 18) + " | " +
                                       kit::shownText(f(18), 18) + " | " +
                                       kit::shownText(f(33), 33) + " |"};
     }},
};

class CallerTextTest : public app_test::DoorSession {
 protected:
  // What one screen left: what the caller received, and the local screen.
  struct Shown {
    std::string sent;
    std::string characters;  // every cell's character, rows one after the other
    std::vector<std::uint8_t> attributes;
    bool keys_left = false;  // the keys typed after the screen's own are still there
  };

  Shown show(const Screen& screen, const Field& field) {
    kit::DoorState& s = kit::doorState();
    s.graphicsMode.assign("ANS");
    s.lastBackground.clear();
    s.captureFile.create("C:\\CAP.TXT");
    for (std::uint16_t& c : pc::mutableTextCells()) c = 0x0700 | '.';
    dos::setTextAttribute(0x07);
    dos::moveCursor(1, 1);
    s.localColumn = 1;
    s.localRow = 1;
    std::filesystem::remove(path("DOOR/Brackvel.Dat"));
    // Keys typed ahead after the screen's own: a pause would take one (and
    // the screen's reads then find Enters instead of waiting for ever).
    const std::string ahead = " " + std::string(8, '\r');
    type(screen.keys + ahead);
    screen.show(field);
    Shown out;
    out.keys_left = localKeysLeft() == ahead;
    out.sent = transcript();
    for (std::uint16_t c : pc::textCells()) {
      out.characters.push_back(static_cast<char>(c & 0xFF));
      out.attributes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
  }
};

// Each screen, each code: the caller receives the same escape sequences as
// with plain letters in the fields (no code of a field acts, nothing is
// cleared), the text shows the fields as stored, and the local screen has
// the same colours as with plain letters and the stored characters; no
// pause took a key.
TEST_F(CallerTextTest, NoCodeInACallersTextActsOnAnyScreen) {
  write("Brackvel.Bul", "");
  for (const Screen& screen : kScreens) {
    for (const Code& code : kCodes) {
      SCOPED_TRACE(std::string(screen.name) + ", " + code.name);
      const Shown plain = show(screen, standInFor(code.field));
      const Shown caller = show(screen, code.field);

      const Received got = takenApart(caller.sent);
      EXPECT_EQ(got.sequences, takenApart(plain.sent).sequences) << caller.sent;
      for (const std::string& text : screen.shown(code.field)) {
        EXPECT_NE(got.text.find(text), std::string::npos)
            << "the caller does not see: " << text << "\nin: " << got.text;
        EXPECT_NE(caller.characters.find(text), std::string::npos)
            << "the local screen does not show: " << text;
      }
      EXPECT_EQ(caller.attributes, plain.attributes) << "a field changed the local colours";
      EXPECT_EQ(caller.characters.substr(24 * 80), std::string(80, '.'))
          << "the screen was cleared";
      EXPECT_TRUE(caller.keys_left) << "a pause took a key typed ahead";
    }
  }
}

// The bulletin of requests whose fields hold every code, shown as the
// display file it is: each row gives the caller its fields as stored in
// their columns between the frame's colour sequences, and the local screen
// the same characters with the frame's colours (blue bars, cyan fields, the
// heading green on blue); nothing is cleared, no pause waits.
TEST_F(CallerTextTest, BulletinRowsKeepTheirColumnsAndTheFrameItsColours) {
  std::vector<app::RequestRecord> logged;
  for (const Code& code : kCodes) {
    logged.push_back(request(code.field(18), code.field(18), code.field(33)));
    app::logRequest(app_test::kDoorDirectory, logged.back());
  }
  kit::DoorState& s = kit::doorState();
  s.graphicsMode.assign("ANS");
  // Keys typed ahead: the display's Ctrl-C poll takes one a line from its
  // 10th line on, a pause would take one more.
  const std::size_t lines = logged.size() + 5;
  type(std::string(lines, ' '));

  kit::showDisplayFile("Brackvel.Bul");

  EXPECT_EQ(localKeysLeft().size(), 9u) << "a pause took a key typed ahead";
  const std::string sent = transcript();
  EXPECT_EQ(sent.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(sent.find("|\x1b[0;34;44m\x1b[32m Requested by"), std::string::npos)
      << "the heading's colours reach the caller";
  const auto bar = [](std::uint8_t attribute, std::size_t n) {
    return std::vector<std::uint8_t>(n, attribute);
  };
  std::vector<std::uint8_t> row_colours;
  for (const auto& [attribute, n] : {std::pair<std::uint8_t, std::size_t>{0x01, 1},
                                     {0x03, 19},
                                     {0x01, 2},
                                     {0x03, 19},
                                     {0x01, 2},
                                     {0x03, 35},
                                     {0x01, 1}}) {
    const std::vector<std::uint8_t> part = bar(attribute, n);
    row_colours.insert(row_colours.end(), part.begin(), part.end());
  }
  std::vector<std::uint8_t> heading_colours = bar(0x12, 79);
  heading_colours.front() = heading_colours.back() = 0x01;
  const auto coloursOf = [](int row) {
    std::vector<std::uint8_t> out;
    for (int column = 1; column <= 79; ++column) {
      out.push_back(static_cast<std::uint8_t>(test_support::cell(column, row) >> 8));
    }
    return out;
  };
  EXPECT_EQ(coloursOf(1), bar(0x01, 79)) << "the top line";
  EXPECT_EQ(coloursOf(2), heading_colours) << "the heading";
  for (std::size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE(kCodes[i].name);
    const app::RequestRecord& r = logged[i];
    const std::string requester = kit::shownText(r.requester(), 18);
    const std::string artist_name = kit::shownText(r.artist(), 18);
    const std::string title = kit::shownText(r.title(), 33);
    EXPECT_NE(sent.find("\r\n|\x1b[36m " + requester + "\x1b[34m |\x1b[36m " + artist_name +
                        "\x1b[34m |\x1b[36m " + title + " \x1b[34m|\r\n"),
              std::string::npos)
        << "the caller's row";
    const int row = 4 + static_cast<int>(i);
    EXPECT_EQ(test_support::screenText(row, 1, 80),
              "| " + requester + " | " + artist_name + " | " + title + " | ");
    EXPECT_EQ(coloursOf(row), row_colours);
  }
  EXPECT_EQ(test_support::screenText(4 + static_cast<int>(logged.size()), 1, 3), ")--");
}

}  // namespace
