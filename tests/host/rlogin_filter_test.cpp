// The rlogin filter over a scripted line, on a simulated clock: window-size
// messages are taken out wherever and however they arrive, and every other
// byte, FFh included, reaches the door in order.
#include "host/rlogin_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/scripted_line.h"

namespace host {
namespace {

using test_support::ScriptedLine;

std::int64_t g_now_us = 1'000'000;
std::int64_t simulatedClock() { return g_now_us; }

// A window-size message: the marker, then rows, columns, x and y pixels.
std::string windowMessage(std::uint16_t rows, std::uint16_t columns, std::uint16_t x = 0,
                          std::uint16_t y = 0) {
  std::string m = "\xff\xffss";
  for (std::uint16_t v : {rows, columns, x, y}) {
    m.push_back(static_cast<char>(v >> 8));
    m.push_back(static_cast<char>(v & 0xFF));
  }
  return m;
}

struct Rlogin {
  Rlogin() {
    g_now_us = 1'000'000;
    auto owned = std::make_unique<ScriptedLine>();
    line = owned.get();
    filter = std::make_unique<RloginFilter>(std::move(owned), &simulatedClock);
  }
  // What the UART would take now: a pump, then every byte ready.
  std::string take() {
    filter->pump();
    std::string out;
    while (auto b = filter->receive()) out.push_back(static_cast<char>(b->value));
    return out;
  }
  ScriptedLine* line = nullptr;
  std::unique_ptr<RloginFilter> filter;
};

// Each row feeds its pieces one read at a time (the door takes what is
// there after each) with no time passing, and must give exactly the typed
// bytes.
TEST(RloginFilter, WindowMessagesLeaveTheStreamAndTheRestPassesInOrder) {
  const std::string m = windowMessage(24, 80);
  std::vector<std::string> byte_by_byte;
  for (char c : m + "k") byte_by_byte.emplace_back(1, c);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string typed;
  } cases[] = {
      {"typing alone", {"5\r"}, "5\r"},
      {"a resize between two keys", {"1" + m + "\r"}, "1\r"},
      {"a resize in the middle of a word",
       {"hel" + windowMessage(50, 132, 1056, 800) + "lo"},
       "hello"},
      {"the marker's bytes in three reads", {"a\xff", "\xff", "ss" + m.substr(4) + "b"}, "ab"},
      {"the sizes in two reads", {m.substr(0, 7), m.substr(7) + "x"}, "x"},
      {"every byte a read of its own", byte_by_byte, "k"},
      {"sizes that look like a marker are sizes", {"\xff\xffss\xff\xffss\xff\xffss", "q"}, "q"},
      {"two resizes back to back", {m + windowMessage(25, 80) + "y"}, "y"},
      {"a resize alone", {m}, ""},
      {"FFh before a key is data (CP437's no-break space)",
       {"\xff"
        "a"},
       "\xff"
       "a"},
      {"FF FF and a key is data",
       {"\xff\xff"
        "a"},
       "\xff\xff"
       "a"},
      {"FF FF s and a key is data", {"\xff\xffsa"}, "\xff\xffsa"},
      {"FF FF s FF: the first three are data",
       {"\xff\xffs\xff"
        "b"},
       "\xff\xffs\xff"
       "b"},
      {"FF FF FF: one FFh of data, then a marker",
       {"\xff\xff\xff" + m.substr(2) + "z"},
       "\xff"
       "z"},
      {"FF FF FF FF: two FFh of data, then a marker",
       {"\xff\xff", "\xff\xff", m.substr(2) + "z"},
       "\xff\xff"
       "z"},
      {"FF FF s, then a marker", {"\xff\xffs" + m + "z"}, "\xff\xffsz"},
      {"FF FF s S is data: the marker is lower case", {"\xff\xffsS"}, "\xff\xffsS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rlogin r;
    std::string got;
    for (const std::string& piece : c.pieces) {
      r.line->feed(piece);
      got += r.take();
    }
    EXPECT_EQ(got, c.typed);
    EXPECT_EQ(r.line->unreadBytes(), 0u);
  }
}

// Enter reaches the door as CR however the client sends it: a lone LF
// (plink's raw tty), CR LF, or CR alone. Each row's pieces are reads of
// their own, so a CR LF split across two reads is one Enter too.
TEST(RloginFilter, EnterIsCrHoweverTheClientSendsIt) {
  const std::string m = windowMessage(24, 80);
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string typed;
  } cases[] = {
      {"a lone LF", {"5\n"}, "5\r"},
      {"CR LF", {"5\r\n"}, "5\r"},
      {"CR alone", {"5\r"}, "5\r"},
      {"CR at the end of one read, its LF in the next", {"5\r", "\n"}, "5\r"},
      {"the LF after a pause of three reads", {"5\r", "", "", "\nq"}, "5\rq"},
      {"two lone LFs are two Enters", {"\n\n"}, "\r\r"},
      {"CR LF LF: the second LF is an Enter of its own", {"\r\n\n"}, "\r\r"},
      {"CR CR LF: two Enters", {"\r\r\n"}, "\r\r"},
      {"LF CR: two Enters", {"\n\r"}, "\r\r"},
      {"a line typed with LFs", {"Ann\n", "Cat", "\n"}, "Ann\rCat\r"},
      {"a resize between CR and LF does not part them", {"\r" + m + "\n"}, "\r"},
      {"a resize before a lone LF", {"a" + m, "\n"}, "a\r"},
      {"a key between CR and LF", {"\rx\n"}, "\rx\r"},
      {"an LF in a window message is a size", {windowMessage(10, 10), "\n"}, "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rlogin r;
    std::string got;
    for (const std::string& piece : c.pieces) {
      r.line->feed(piece);
      got += r.take();
    }
    EXPECT_EQ(got, c.typed);
    EXPECT_EQ(r.line->unreadBytes(), 0u);
  }
}

// A CR at the end of one connection does not eat the next caller's LF.
TEST(RloginFilter, ANewConnectionStartsWithoutACr) {
  Rlogin r;
  r.line->feed("\r");
  EXPECT_EQ(r.take(), "\r");
  r.line->dropCarrier();
  r.filter->pump();
  r.line->setModemInputs({true, true, true, false});
  r.line->feed("\n");
  EXPECT_EQ(r.take(), "\r");
}

// Bytes that may begin a marker wait for the next byte, but only so long:
// then they are the caller's keys. A whole marker's sizes are waited for
// however long they take.
TEST(RloginFilter, HeldBytesBecomeDataWhenNothingFollowsInTime) {
  struct Case {
    const char* name;
    std::string first;
    std::string after_pause;
    std::int64_t pause_us;
    std::string before_pause;  // what the door has before the pause ends
    bool held;                 // bytes wait for the pause's end (a wake-up is due)
    std::string in_all;
  } cases[] = {
      {"a lone FFh", "\xff", "", RloginFilter::kHoldUs, "", true, "\xff"},
      {"FF FF s", "\xff\xffs", "", RloginFilter::kHoldUs, "", true, "\xff\xffs"},
      {"FF FF and the rest of a marker too late", "\xff\xff", "ss12345678", RloginFilter::kHoldUs,
       "", true, "\xff\xffss12345678"},
      {"FF FF and the rest in time", "\xff\xff", "ss12345678k", RloginFilter::kHoldUs - 1, "", true,
       "k"},
      {"a marker, and its sizes much later", "\xff\xffss", "12345678k", 60'000'000, "", false, "k"},
      {"a key before the FFh is not held", "a\xff", "", RloginFilter::kHoldUs, "a", true, "a\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rlogin r;
    r.line->feed(c.first);
    std::string got = r.take();
    EXPECT_EQ(got, c.before_pause);
    EXPECT_EQ(r.filter->nextDeadlineUs() != 0, c.held) << "the idle wait wakes for held bytes";
    g_now_us += c.pause_us;
    r.line->feed(c.after_pause);
    got += r.take();
    EXPECT_EQ(got, c.in_all);
  }
}

TEST(RloginFilter, AHoldEndsAtItsDeadlineAndAPumpSaysSo) {
  Rlogin r;
  r.line->feed("\xff");
  EXPECT_EQ(r.take(), "");
  const std::int64_t deadline = r.filter->nextDeadlineUs();
  EXPECT_EQ(deadline, g_now_us + RloginFilter::kHoldUs);
  g_now_us = deadline - 1;
  EXPECT_EQ(r.take(), "");
  g_now_us = deadline;
  EXPECT_TRUE(r.filter->pump()) << "held bytes becoming data is activity";
  const auto b = r.filter->receive();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->value, 0xFF);
  EXPECT_EQ(r.filter->nextDeadlineUs(), 0) << "nothing held: no wake-up";
}

TEST(RloginFilter, LineErrorsStayWithTheirBytes) {
  Rlogin r;
  r.line->feed(0xFF, line_error::kParity);
  r.line->feed('a', line_error::kFraming);
  r.filter->pump();
  const auto first = r.filter->receive();
  const auto second = r.filter->receive();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->value, 0xFF);
  EXPECT_EQ(first->errors, line_error::kParity);
  EXPECT_EQ(second->value, 'a');
  EXPECT_EQ(second->errors, line_error::kFraming);
}

// A new connection on the line (a listener's caller after a hang-up) does
// not inherit half a marker from the last one.
TEST(RloginFilter, ANewConnectionStartsWithNothingHeld) {
  Rlogin r;
  r.line->feed("\xff\xffs");
  EXPECT_EQ(r.take(), "");
  r.line->dropCarrier();
  r.filter->pump();
  r.line->setModemInputs({true, true, true, false});
  r.line->feed("s12345678");
  EXPECT_EQ(r.take(), "s12345678");
}

TEST(RloginFilter, OutputPassesUntouched) {
  Rlogin r;
  r.filter->send(0xFF);
  r.filter->send(0xFF);
  r.filter->send('s');
  EXPECT_EQ(r.line->takeSent(), "\xff\xffs");
}

}  // namespace
}  // namespace host
