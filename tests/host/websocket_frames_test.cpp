// The WebSocket frame reader and writer as pure code: client frames (made
// by the tests' own peer, support/websocket_peer.h) fed a byte at a time,
// and the events they give; every refusal with its close code and the
// byte it comes at; server frames read back by the tests' peer.
#include "host/websocket_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/websocket_peer.h"

namespace host::websocket {
namespace {

using namespace std::string_literals;
using test_support::clientClose;
using test_support::clientFrame;
using Kind = Event::Kind;

// One event flattened to plain values so a row can state what it expects. The defaulted comparison
// covers all four members, so a row that leaves out text or code still asserts false and 0.
struct Seen {
  Kind kind;
  bool text = false;
  std::string payload;
  std::uint16_t code = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in Seen's own
// namespace. Without it a failed comparison would print raw object bytes.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  // The enum's number is the index, so the names must keep the order of Kind, and a kind added
  // there needs a name here or the index runs past the array.
  const char* kinds[] = {"message", "ping", "pong", "close", "fault"};
  return out << kinds[static_cast<int>(s.kind)] << (s.text ? " text" : "") << " '" << s.payload
             << "' " << s.code;
}

// Every event of the bytes fed one at a time; `fault_at` is how many bytes
// were fed when a fault came (0: none), and `fault_why` its reason.
struct Reading {
  std::vector<Seen> events;
  // Counted from 1, which leaves 0 free to mean no fault.
  std::size_t fault_at = 0;
  std::string fault_why;
};

// Starts a fresh reader on each call, so nothing carries over from one row to the next. It goes on
// feeding after a close or a fault: an event that wrongly came later would land in events and fail
// the comparison.
Reading readAll(const std::string& bytes, FrameReader::Limits limits = {}) {
  FrameReader reader(limits);
  Reading r;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::optional<Event> e = reader.take(static_cast<std::uint8_t>(bytes[i]));
    if (!e) continue;
    // A fault's payload is left out of the record; its text is kept apart in fault_why, where a
    // test can search it for a part.
    const std::string payload = e->kind == Kind::kFault ? "" : e->payload;
    r.events.push_back({e->kind, e->text, payload, e->code});
    // Only the first fault sets the position. An unmasked frame is refused at index 1, so fault_at
    // becomes 2.
    if (e->kind == Kind::kFault && r.fault_at == 0) {
      r.fault_at = i + 1;
      r.fault_why = e->why;
    }
  }
  return r;
}

// In a frame's first byte the top bit is FIN and the low four bits are the opcode. 0x01 opens a
// text message with more to come, 0x00 continues it and 0x80 ends it, so "He", "" and "llo" give
// one event, "Hello". A ping between fragments comes out ahead of the message it interrupts, and
// the text frame sent after a close gives no event.
TEST(WebSocketFrames, WhatAClientSendsIsReadAsItsMessages) {
  // Exactly the default bound, which is still accepted; the refusal test below holds the case of
  // 4097.
  const std::string big(4096, 'k');
  struct Row {
    const char* name;
    // Literals with a NUL in them carry the s suffix, because a string built from a plain char
    // pointer would end at the first NUL.
    std::string bytes;
    std::vector<Seen> events;
  } rows[] = {
      {"a text frame", clientFrame(0x81, "5\r"), {{Kind::kMessage, true, "5\r"}}},
      {"a binary frame keeps every byte",
       clientFrame(0x82, "\x00\xff\x1b[A"s),
       {{Kind::kMessage, false, "\x00\xff\x1b[A"s}}},
      {"an empty text frame", clientFrame(0x81, ""), {{Kind::kMessage, true, ""}}},
      {"a zero mask", clientFrame(0x81, "abc", "\0\0\0\0"s), {{Kind::kMessage, true, "abc"}}},
      {"the 16-bit length form",
       clientFrame(0x82, std::string(200, 'x')),
       {{Kind::kMessage, false, std::string(200, 'x')}}},
      {"a message of exactly the bound", clientFrame(0x82, big), {{Kind::kMessage, false, big}}},
      {"two messages back to back",
       clientFrame(0x81, "1") + clientFrame(0x81, "2"),
       {{Kind::kMessage, true, "1"}, {Kind::kMessage, true, "2"}}},
      {"fragments joined",
       clientFrame(0x01, "He") + clientFrame(0x00, "") + clientFrame(0x80, "llo"),
       {{Kind::kMessage, true, "Hello"}}},
      {"a character parted by fragments",
       clientFrame(0x01, "\xc3") + clientFrame(0x80, "\xa9"),
       {{Kind::kMessage, true, "\xc3\xa9"}}},
      {"a ping between fragments",
       clientFrame(0x02, "a") + clientFrame(0x89, "p") + clientFrame(0x80, "b"),
       {{Kind::kPing, false, "p"}, {Kind::kMessage, false, "ab"}}},
      {"ping and pong with payloads",
       clientFrame(0x89, "hi") + clientFrame(0x8A, "") + clientFrame(0x89, std::string(125, 'p')),
       {{Kind::kPing, false, "hi"},
        {Kind::kPong, false, ""},
        {Kind::kPing, false, std::string(125, 'p')}}},
      {"a close with a code and a reason",
       clientClose(1000, "bye") + clientFrame(0x81, "after"),
       {{Kind::kClose, false, "bye", 1000}}},
      {"a close without a code is 1005", clientFrame(0x88, ""), {{Kind::kClose, false, "", 1005}}},
      {"a close of an application's code", clientClose(4999), {{Kind::kClose, false, "", 4999}}},
      {"a close of 1001 (a tab closed)", clientClose(1001), {{Kind::kClose, false, "", 1001}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Reading r = readAll(row.bytes);
    EXPECT_EQ(r.events, row.events);
  }
}

// Each refusal: its close code, and the byte it comes at. A frame too big
// is refused on its header's last byte, before any of its payload (which
// the rows do not even send).
TEST(WebSocketFrames, BrokenFramesAreRefusedWithTheirCode) {
  // Leaves 96 bytes of the 4096 bound, so a continuation announcing 97 (0xe1 is the mask bit plus
  // 97) goes one over. The bound is on the joined message, and the refusal comes at that second
  // header byte.
  const std::string text_4000 = clientFrame(0x01, std::string(4000, 'a'));
  // A payload of 200 bytes needs the 16-bit length, so the header is 2 + 2 + 4 bytes and the bad
  // byte is the ninth. A fault at 9 shows the text is checked as it arrives, not when the frame
  // ends. The literal is joined to the string because a hex escape would swallow any letters a
  // written after it.
  const std::string bad_first_byte = clientFrame(0x81, "\xff" + std::string(199, 'a'));
  struct Row {
    const char* name;
    std::string bytes;
    std::uint16_t code;
    // A short masked frame has 2 header bytes and 4 of mask, so its first payload byte is the
    // seventh and a close code is complete at the eighth. Text split as two bytes and an empty
    // last fragment ends at 8 + 6 = 14, on the last mask byte.
    std::size_t at;   // bytes fed when it came
    // Many rows share 1002 or 1007, so the code alone would not show that the intended check
    // fired.
    const char* why;  // a part of its reason
  } rows[] = {
      {"an unmasked frame", clientFrame(0x81, "abc", ""), 1002, 2, "unmasked"},
      {"RSV1 set (no extension agreed)", clientFrame(0xC1, "abc"), 1002, 1, "RSV"},
      {"RSV3 set", clientFrame(0x91, "abc"), 1002, 1, "RSV"},
      {"opcode 3", clientFrame(0x83, "abc"), 1002, 1, "opcode 3"},
      {"opcode 11", clientFrame(0x8B, ""), 1002, 1, "opcode 11"},
      {"a continuation with nothing to go on", clientFrame(0x80, "x"), 1002, 1, "continuation"},
      {"a new message inside a fragmented one", clientFrame(0x01, "a") + clientFrame(0x81, "b"),
       1002, 8, "inside a fragmented"},
      {"a fragmented ping", clientFrame(0x09, "p"), 1002, 1, "fragmented control"},
      {"a ping of 126 bytes", clientFrame(0x89, std::string(126, 'p')), 1002, 4, "125 bytes"},
      {"a 16-bit length for 5 bytes", clientFrame(0x81, "12345", "\1\2\3\4", 126), 1002, 4,
       "shortest"},
      {"a 64-bit length for 1000 bytes", clientFrame(0x82, std::string(1000, 'x'), "\1\2\3\4", 127),
       1002, 10, "shortest"},
      {"a 64-bit length past 2^63", "\x82\xff\x80\0\0\0\0\0\0\0"s, 1002, 10, "2^63"},
      {"a frame one byte past the bound", "\x82\xfe\x10\x01"s, 1009, 4, "4096 bytes"},
      {"a terabyte frame", "\x82\xff\0\0\1\0\0\0\0\0"s, 1009, 10, "4096 bytes"},
      {"fragments that go past the bound",
       text_4000 + "\x80\xe1"s,  // a continuation of 97 bytes
       1009, text_4000.size() + 2, "4096 bytes"},
      {"text that is no UTF-8 (FFh)", clientFrame(0x81, "\xff"), 1007, 7, "not UTF-8"},
      {"text refused at its first bad byte", bad_first_byte, 1007, 9, "not UTF-8"},
      {"an overlong form", clientFrame(0x81, "\xc0\xaf"), 1007, 7, "not UTF-8"},
      {"an overlong three-byte form", clientFrame(0x81, "\xe0\x9f\xbf"), 1007, 8, "not UTF-8"},
      {"a surrogate", clientFrame(0x81, "\xed\xa0\x80"), 1007, 8, "not UTF-8"},
      {"past U+10FFFF", clientFrame(0x81, "\xf4\x90\x80\x80"), 1007, 8, "not UTF-8"},
      {"a lone continuation byte", clientFrame(0x81, "a\x80"), 1007, 8, "not UTF-8"},
      {"text that ends inside a character", clientFrame(0x81, "a\xc3"), 1007, 8, "inside"},
      {"fragments that end inside a character",
       clientFrame(0x01, "\xe2\x96") + clientFrame(0x80, ""), 1007, 14, "inside"},
      {"a close of one byte", clientFrame(0x88, "\x03"), 1002, 7, "one byte"},
      {"a close of 1005", clientClose(1005), 1002, 8, "1005"},
      {"a close of 1006", clientClose(1006), 1002, 8, "1006"},
      {"a close of 999", clientClose(999), 1002, 8, "999"},
      {"a close of 2999", clientClose(2999), 1002, 8, "2999"},
      {"a close of 5000", clientClose(5000), 1002, 8, "5000"},
      {"a close reason that is no UTF-8", clientClose(1000, "\xfe"), 1007, 9, "reason"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The good frame added at the end must give no event, which shows that the reader stays silent
    // once it has refused something.
    const Reading r = readAll(row.bytes + clientFrame(0x81, "never read"));
    // Stops the test here on a wrong count, since the next lines index the first event.
    ASSERT_EQ(r.events.size(), 1u) << "one fault, then nothing";
    EXPECT_EQ(r.events[0].kind, Kind::kFault);
    EXPECT_EQ(r.events[0].code, row.code);
    EXPECT_EQ(r.fault_at, row.at);
    EXPECT_NE(r.fault_why.find(row.why), std::string::npos) << r.fault_why;
  }
}

// The bound includes its own value: with a limit of 4, four bytes pass and five are refused. The
// length of so short a frame sits in the second byte, so the fault comes at 2, before the mask.
TEST(WebSocketFrames, TheBoundIsTheReadersToSet) {
  const Reading small = readAll(clientFrame(0x82, "12345"), FrameReader::Limits{4});
  ASSERT_EQ(small.events.size(), 1u);
  EXPECT_EQ(small.events[0].code, 1009);
  EXPECT_EQ(small.fault_at, 2u);
  const Reading fits = readAll(clientFrame(0x82, "1234"), FrameReader::Limits{4});
  EXPECT_EQ(fits.events, (std::vector<Seen>{{Kind::kMessage, false, "1234"}}));
}

TEST(WebSocketFrames, Utf8CheckTakesWellFormedTextOnly) {
  // Mostly the edges of the allowed ranges: U+0080 and U+07FF, U+0800, U+D7FF and U+E000 on either
  // side of the surrogates, U+FFFF, U+10000 and U+10FFFF.
  const char* good[] = {"",
                        "plain",
                        "\x7f",
                        "\xc2\x80",
                        "\xdf\xbf",
                        "\xe0\xa0\x80",
                        "\xed\x9f\xbf",
                        "\xee\x80\x80",
                        "\xef\xbf\xbf",
                        "\xf0\x90\x80\x80",
                        "\xf4\x8f\xbf\xbf",
                        "\xe2\x96\x88\xe2\x96\x91"};
  // Near misses of the same edges: overlong forms (c1 bf, e0 80 80, f0 8f bf bf), a surrogate (ed
  // bf bf) and U+110000 (f4 90 80 80), besides stray, cut-off and impossible bytes.
  const char* bad[] = {"\x80",
                       "\xc1\xbf",
                       "\xc2",
                       "\xc2\x41",
                       "\xe0\x80\x80",
                       "\xed\xbf\xbf",
                       "\xf0\x8f\xbf\xbf",
                       "\xf4\x90\x80\x80",
                       "\xf5\x80\x80\x80",
                       "\xff",
                       "\xe2\x96"};
  // Both checks are needed. take refuses a byte that cannot follow, but a cut-off "\xe2\x96" has
  // no wrong byte and fails only at atBoundary.
  const auto wellFormed = [](const std::string& text) {
    Utf8Check check;
    for (const char c : text) {
      if (!check.take(static_cast<std::uint8_t>(c))) return false;
    }
    return check.atBoundary();
  };
  // PrintToString escapes the bytes, which would garble the failure message if printed raw.
  for (const char* g : good) EXPECT_TRUE(wellFormed(g)) << testing::PrintToString(g);
  for (const char* b : bad) EXPECT_FALSE(wellFormed(b)) << testing::PrintToString(b);
}

// The server's frames, as a browser reads them: unmasked, FIN, the
// shortest length form for each size.
TEST(WebSocketFrames, ServerFramesAsABrowserReadsThem) {
  // The sizes sit on both sides of each change of length form: 125 is the last to fit in the
  // second byte, 126 there announces two length bytes, and 127 announces eight. The length is
  // big-endian, so 65536 ends in 00 01 00 00.
  struct Row {
    std::size_t size;
    std::string header;
  } rows[] = {
      {0, "\x82\x00"s},
      {125, "\x82\x7d"s},
      {126, "\x82\x7e\x00\x7e"s},
      {65535, "\x82\x7e\xff\xff"s},
      {65536, "\x82\x7f\x00\x00\x00\x00\x00\x01\x00\x00"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string payload(row.size, 'x');
    const std::string frame = encodeFrame(Opcode::kBinary, payload);
    EXPECT_EQ(frame.substr(0, row.header.size()), row.header);
    const auto read = test_support::readServerFrames(frame);
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(read.frames[0].payload, payload);
    EXPECT_FALSE(read.frames[0].masked);
    // Nothing left over means the length in the header matches the bytes written after it.
    EXPECT_EQ(read.rest, "");
  }
  // With FIN off the first byte is the bare text opcode. The literal is split because a is a hex
  // digit and would be read as part of the escape before it.
  EXPECT_EQ(encodeFrame(Opcode::kText, "a", false),
            "\x01\x01"
            "a");
  // 1000 is 0x03e8, sent high byte first as a payload of 2 bytes.
  EXPECT_EQ(encodeClose(close_code::kNormal), "\x88\x02\x03\xe8");
  // The length counts the code and the reason, 2 + 3 = 5, and 1009 is 0x03f1.
  EXPECT_EQ(encodeClose(close_code::kTooBig, "big"),
            "\x88\x05\x03\xf1"
            "big");
  // A control frame is never longer than 125 bytes, nor fragmented.
  const std::string pong = encodeFrame(Opcode::kPong, std::string(300, 'p'), false);
  // FIN is set although false was passed, and the 300 bytes are cut to 125 (0x7d), which with the
  // 2 header bytes makes 127.
  EXPECT_EQ(pong.substr(0, 2), "\x8a\x7d");
  EXPECT_EQ(pong.size(), 127u);
}

}  // namespace
}  // namespace host::websocket
