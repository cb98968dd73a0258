// The telnet filter over a scripted line: what the caller's client sends is
// fed in, what the filter and the door send is read back.
#include "host/telnet_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scripted_line.h"

namespace host {
namespace {

using test_support::ScriptedLine;

// The bytes of a literal, NULs included.
template <std::size_t N>
std::string bin(const char (&text)[N]) {
  // N counts the NUL that ends the literal, so N - 1 keeps just the bytes written. The length has
  // to be passed: a string built from the pointer alone would stop at the first NUL, and
  // bin("a\0b") would give "a" instead of three bytes.
  return std::string(text, N - 1);
}

// Compared as one string, so the tests fix the order of the four requests as well as their bytes.
const std::string kOffer =
    bin("\xff\xfb\x01"    // WILL ECHO
        "\xff\xfb\x03"    // WILL SUPPRESS-GO-AHEAD
        "\xff\xfd\x00"    // DO BINARY
        "\xff\xfb\x00");  // WILL BINARY

// A filter over a connected scripted line, its offer already taken.
struct Telnet {
  Telnet() {
    auto owned = std::make_unique<ScriptedLine>();
    // The pointer has to be read before the move, which leaves owned null. From then on it is
    // borrowed, and the tests use it only while filter exists.
    line = owned.get();
    filter = std::make_unique<TelnetFilter>(std::move(owned));
    // Nothing was pumped, so the constructor alone must have sent the offer. Taking it here leaves
    // later takeSent() calls with only what the test itself caused.
    offer = line->takeSent();
  }
  // Stops at the first empty receive(), so a command in mid-stream must not look like the end of
  // input: for a, IAC NOP, b one call has to collect both letters.
  std::string receiveAll() {
    std::string out;
    while (auto b = filter->receive()) out.push_back(static_cast<char>(b->value));
    return out;
  }
  // Does not pump, so a CR sent last may still be held in the filter on return.
  void sendText(const std::string& text) {
    for (char c : text) filter->send(static_cast<std::uint8_t>(c));
  }
  ScriptedLine* line = nullptr;
  std::unique_ptr<TelnetFilter> filter;
  std::string offer;
};

TEST(TelnetFilter, OffersWhenCarrierComesUp) {
  auto owned = std::make_unique<ScriptedLine>();
  ScriptedLine* line = owned.get();
  line->dropCarrier();  // a listen line before its caller
  TelnetFilter filter(std::move(owned));
  filter.pump();
  EXPECT_EQ(line->takeSent(), "") << "no one to offer to yet";

  line->setModemInputs({true, true, true, false});
  filter.pump();
  EXPECT_EQ(line->takeSent(), kOffer);
  filter.pump();
  EXPECT_EQ(line->takeSent(), "") << "offered once per connection";

  line->dropCarrier();
  // Gives the filter a call during which the carrier is down, before it comes back.
  filter.pump();
  line->setModemInputs({true, true, true, false});
  // With no pump since the carrier returned, send() itself has to notice the new connection and
  // put the offer ahead of the byte.
  filter.send('A');
  EXPECT_EQ(line->takeSent(), kOffer + "A") << "a new connection, offered before the first byte";
}

TEST(TelnetFilter, ConnectedLineGetsTheOfferAtOnce) {
  Telnet t;
  EXPECT_EQ(t.offer, kOffer);
}

TEST(TelnetFilter, OutgoingFfIsDoubled) {
  Telnet t;
  // The literal is split because a hex escape takes every hex digit that follows: \xffB would be
  // read as one escape too large for a char. The tables below split theirs for the same reason.
  t.sendText(
      "A\xff"
      "B\xff\xff");
  // Each FFh is doubled on its own, also within a run: five bytes in, with three FFh, make eight
  // out.
  EXPECT_EQ(t.line->takeSent(),
            "A\xff\xff"
            "B\xff\xff\xff\xff");
}

TEST(TelnetFilter, IncomingCommandsNeverReachTheDoor) {
  struct Case {
    const char* name;
    std::string in;
    std::string data;
  } cases[] = {
      {"IAC IAC is a data FFh",
       "a\xff\xff"
       "b",
       "a\xff"
       "b"},
      {"NOP",
       "a\xff\xf1"
       "b",
       "ab"},
      {"GA",
       "a\xff\xf9"
       "b",
       "ab"},
      {"AYT",
       "a\xff\xf6"
       "b",
       "ab"},
      {"break",
       "a\xff\xf3"
       "b",
       "ab"},
      {"a command takes no data byte", "\xff\xf1\xff\xff", "\xff"},
      {"DO takes its option",
       bin("a\xff\xfd\x18"
           "b"),
       "ab"},
      {"WILL takes its option even when it is FFh",
       "a\xff\xfb\xff"
       "b",
       "ab"},
      {"DONT",
       bin("a\xff\xfe\x05"
           "b"),
       "ab"},
      {"WONT",
       bin("a\xff\xfc\x05"
           "b"),
       "ab"},
      {"subnegotiation",
       bin("a\xff\xfa\x18\x00xterm\xff\xf0"
           "b"),
       "ab"},
      {"subnegotiation with IAC IAC inside",
       "a\xff\xfa\x1f\xff\xff\x50\xff\xf0"
       "b",
       "ab"},
      {"SE alone inside a subnegotiation is data",
       "a\xff\xfa\x18\xf0\xff\xf0"
       "b",
       "ab"},
      {"CR NUL is CR", bin("a\r\0b"), "a\rb"},
      {"CR LF stays", "a\r\nb", "a\r\nb"},
      {"NUL alone stays", bin("a\0b"), bin("a\0b")},
      {"CR CR NUL", bin("\r\r\0"), "\r\r"},
  };
  for (const auto& c : cases) {
    // A new filter for each row, so no half-read command or option state carries over. Replies
    // that requests such as DO draw are not looked at here.
    Telnet t;
    t.line->feed(c.in);
    EXPECT_EQ(t.receiveAll(), c.data) << c.name;
  }
}

TEST(TelnetFilter, CommandsSplitAcrossReads) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    std::string data;
  } cases[] = {
      {"a long subnegotiation", bin("a\xff\xfa\x1f\x00\x50") + std::string(5000, 'x'),
       bin("\x00\x18\xff\xf0"
           "b"),
       "ab"},
      {"IAC at the end of a read", "a\xff",
       "\xff"
       "b",
       "a\xff"
       "b"},
      {"IAC SE split", "a\xff\xfa\x18\xff",
       "\xf0"
       "b",
       "ab"},
      {"option byte in the next read", "a\xff\xfd",
       bin("\x18"
           "b"),
       "ab"},
      {"CR, then NUL in the next read", "a\r", bin("\0b"), "a\rb"},
  };
  for (const auto& c : cases) {
    Telnet t;
    t.line->feed(c.first);
    // Draining between the feeds makes the filter keep its place in a command across an empty
    // receive(). With FFh at the end of the first read, only "a" can come out until the second FFh
    // makes the pair a data byte.
    std::string got = t.receiveAll();
    t.line->feed(c.second);
    got += t.receiveAll();
    // Only the joined result counts, so a CR may come out in either read as long as the NUL after
    // it vanishes.
    EXPECT_EQ(got, c.data) << c.name;
  }
}

TEST(TelnetFilter, AnswersMinimallyAndNeverAnAnswer) {
  struct Case {
    const char* name;
    std::string in;
    // Excludes the opening offer, which the fixture has already taken.
    std::string answer;
  } cases[] = {
      {"DO ECHO answers our offer", "\xff\xfd\x01", ""},
      {"DONT ECHO refuses our offer", "\xff\xfe\x01", ""},
      {"WILL BINARY answers our DO", bin("\xff\xfb\x00"), ""},
      {"WONT BINARY refuses our DO", bin("\xff\xfc\x00"), ""},
      {"DO TERMINAL-TYPE is refused", "\xff\xfd\x18", "\xff\xfc\x18"},
      {"WILL NAWS is refused", "\xff\xfb\x1f", "\xff\xfe\x1f"},
      {"WILL SUPPRESS-GO-AHEAD from them is refused", "\xff\xfb\x03", "\xff\xfe\x03"},
      {"a refused request repeated is not answered again", "\xff\xfd\x18\xff\xfd\x18",
       "\xff\xfc\x18"},
      {"DONT for what is off is not answered", "\xff\xfe\x18", ""},
      {"WONT for what is off is not answered", "\xff\xfc\x1f", ""},
      {"a repeated agreement is not answered", "\xff\xfd\x01\xff\xfd\x01", ""},
      {"switching an agreed option off is acknowledged", "\xff\xfd\x03\xff\xfe\x03",
       "\xff\xfc\x03"},
      {"their agreed side switched off is acknowledged", bin("\xff\xfb\x00\xff\xfc\x00"),
       bin("\xff\xfe\x00")},
      {"asked again for an offer they refused: agreed", "\xff\xfe\x01\xff\xfd\x01", "\xff\xfb\x01"},
  };
  for (const auto& c : cases) {
    Telnet t;
    t.line->feed(c.in);
    // Reading is what takes the commands in, and since the rows hold nothing else, no data may
    // come out. The pump then lets out an answer still held.
    EXPECT_EQ(t.receiveAll(), "") << c.name;
    t.filter->pump();
    EXPECT_EQ(t.line->takeSent(), c.answer) << c.name;
  }
}

TEST(TelnetFilter, ABareCrGoesOutAsCrNulOnlyWhenBinaryIsRefused) {
  struct Case {
    const char* name;
    std::string answer;  // the client's answer to WILL BINARY
    std::string out;
    std::string sent;
  } cases[] = {
      {"binary agreed", bin("\xff\xfd\x00"), "a\rb\r\n", "a\rb\r\n"},
      {"binary refused", bin("\xff\xfe\x00"), "a\rb\r\n\r\r", bin("a\r\0b\r\n\r\0\r\0")},
      {"no answer yet", "", "a\rb", "a\rb"},
  };
  for (const auto& c : cases) {
    Telnet t;
    t.line->feed(c.answer);
    // The client's answer must be read before anything is sent, because the treatment of a CR
    // depends on it. What the negotiation itself sent is then discarded.
    t.receiveAll();
    t.line->takeSent();
    t.sendText(c.out);
    t.filter->pump();  // a CR still held goes out now
    // When binary is refused, the CR before b gains a NUL, the one before LF does not, and of the
    // last two the first is settled by the CR after it and the second by the pump.
    EXPECT_EQ(t.line->takeSent(), c.sent) << c.name;
  }
}

TEST(TelnetFilter, LineErrorsStayWithTheirDataByte) {
  Telnet t;
  t.line->feed(0x41, line_error::kParity);
  const auto b = t.filter->receive();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->value, 0x41);
  EXPECT_EQ(b->errors, line_error::kParity);
}

}  // namespace
}  // namespace host
