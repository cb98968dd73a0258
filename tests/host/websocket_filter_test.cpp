// The WebSocket filter over a scripted line, on a simulated clock: the
// browser's frames become the caller's keys, pings and closes are
// answered, a broken frame ends the call with its close code, and the
// door's output leaves as binary frames (read back by the tests' own
// peer, support/websocket_peer.h).
#include "host/websocket_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/websocket_frames.h"
#include "support/scripted_line.h"
#include "support/websocket_peer.h"

namespace host {
namespace {

using namespace std::string_literals;
using test_support::clientClose;
using test_support::clientFrame;
using test_support::readServerFrames;

std::int64_t g_now_us = 1'000'000;
std::int64_t simulatedClock() { return g_now_us; }

// A scripted line whose output can be made to wait (a caller who reads
// slowly), for the hang-up that waits for the close frame to leave.
class SlowLine final : public test_support::ScriptedLine {
 public:
  bool outputQueued() const override { return queued_; }
  void setQueued(bool queued) { queued_ = queued; }

 private:
  bool queued_ = false;
};

struct Browser {
  Browser() {
    g_now_us = 1'000'000;
    auto owned = std::make_unique<SlowLine>();
    line = owned.get();
    filter = std::make_unique<WebSocketFilter>(std::move(owned), &simulatedClock);
  }
  // What the UART would take now: a pump, then every key ready.
  std::string keys() {
    filter->pump();
    std::string out;
    while (auto b = filter->receive()) out.push_back(static_cast<char>(b->value));
    return out;
  }
  bool carrier() { return filter->modemInputs().dcd; }
  SlowLine* line = nullptr;
  std::unique_ptr<WebSocketFilter> filter;
};

// Each row feeds its pieces one read at a time; the keys are what the door
// reads, in order, and the pongs what went back.
TEST(WebSocketFilter, DataMessagesAreTheCallersKeys) {
  const std::string two_frames = clientFrame(0x81, "12") + clientFrame(0x82, "\x1b[A");
  struct Row {
    const char* name;
    std::vector<std::string> pieces;
    std::string keys;
    std::vector<std::string> pongs;
  } rows[] = {
      {"a text message", {clientFrame(0x81, "5\r")}, "5\r", {}},
      {"a binary message keeps its bytes", {clientFrame(0x82, "\x00\xff"s)}, "\x00\xff"s, {}},
      {"text then binary", {two_frames}, "12\x1b[A", {}},
      {"a frame in pieces",
       {two_frames.substr(0, 3), two_frames.substr(3, 5), two_frames.substr(8)},
       "12\x1b[A",
       {}},
      {"fragments with a ping between",
       {clientFrame(0x01, "Ann") + clientFrame(0x89, "are you there"),
        clientFrame(0x80, " Caller\r")},
       "Ann Caller\r",
       {"are you there"}},
      {"a pong is taken and dropped", {clientFrame(0x8A, "x") + clientFrame(0x81, "y")}, "y", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b;
    std::string keys;
    for (const std::string& piece : row.pieces) {
      b.line->feed(piece);
      keys += b.keys();
    }
    EXPECT_EQ(keys, row.keys);
    EXPECT_TRUE(b.carrier());
    std::vector<std::string> pongs;
    const auto sent = readServerFrames(b.line->takeSent());
    for (const auto& f : sent.frames) {
      EXPECT_EQ(f.opcode, 0xA) << "only pongs went back";
      pongs.push_back(f.payload);
    }
    EXPECT_EQ(sent.rest, "");
    EXPECT_EQ(pongs, row.pongs);
  }
}

// The browser's close (a tab closed: 1001) is answered with its code, and
// drops the carrier once the keys before it are read; bytes after it are
// left unread. A close without a code is answered with 1000.
TEST(WebSocketFilter, ACloseIsAHangUpAfterTheKeysBeforeIt) {
  struct Row {
    const char* name;
    std::string close;
    int answer;
  } rows[] = {
      {"a close of 1001", clientClose(1001, "tab closed"), 1001},
      {"a close of 1000", clientClose(1000), 1000},
      {"a close without a code", clientFrame(0x88, ""), 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b;
    b.line->feed(clientFrame(0x81, "5\r") + row.close + clientFrame(0x81, "late"));
    b.filter->pump();
    const auto first = b.filter->receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, '5');
    EXPECT_TRUE(b.carrier()) << "a key before the close is still to be read";
    EXPECT_EQ(b.keys(), "\r");
    EXPECT_FALSE(b.carrier());
    EXPECT_FALSE(b.filter->modemInputs().dsr);
    const auto sent = readServerFrames(b.line->takeSent());
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(sent.closeCode(), row.answer);
    EXPECT_EQ(b.line->unreadBytes(), clientFrame(0x81, "late").size());
    // The door's output after the end goes nowhere.
    b.filter->send('x');
    b.filter->pump();
    EXPECT_EQ(b.line->takeSent(), "");
    EXPECT_TRUE(b.filter->readyToSend());
  }
}

TEST(WebSocketFilter, ABrokenFrameEndsTheCallWithItsCode) {
  struct Row {
    const char* name;
    std::string bytes;
    int code;
  } rows[] = {
      {"an unmasked frame", clientFrame(0x81, "abc", ""), 1002},
      {"a frame past 4096 bytes (its header alone)", "\x82\xfe\x10\x01"s, 1009},
      {"a message past 4096 bytes in fragments",
       clientFrame(0x02, std::string(4000, 'a')) + clientFrame(0x80, std::string(97, 'b')), 1009},
      {"text that is no UTF-8", clientFrame(0x81, "\xc0\xaf"), 1007},
      {"an opcode of no kind", clientFrame(0x83, ""), 1002},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b;
    b.line->feed(clientFrame(0x81, "ok") + row.bytes);
    EXPECT_EQ(b.keys(), "ok");
    EXPECT_FALSE(b.carrier());
    const auto sent = readServerFrames(b.line->takeSent());
    ASSERT_EQ(sent.frames.size(), 1u);
    EXPECT_EQ(sent.closeCode(), row.code);
  }
}

// The door's bytes are gathered and leave as one binary frame at the pump;
// a long display leaves in frames of at most 4096 bytes, none parting a
// UTF-8 character.
TEST(WebSocketFilter, TheDoorsOutputLeavesInBinaryFrames) {
  Browser b;
  for (const char c : "Enter Your Choice: "s) b.filter->send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(b.line->sent(), "") << "nothing leaves before the pump";
  EXPECT_TRUE(b.filter->outputQueued());
  EXPECT_EQ(b.filter->nextDeadlineUs(), g_now_us) << "gathered output wants a pump";
  b.filter->pump();
  auto sent = readServerFrames(b.line->takeSent());
  ASSERT_EQ(sent.frames.size(), 1u);
  EXPECT_EQ(sent.frames[0].opcode, 0x2);
  EXPECT_TRUE(sent.frames[0].fin);
  EXPECT_EQ(sent.frames[0].payload, "Enter Your Choice: ");
  EXPECT_FALSE(b.filter->outputQueued());

  // 5000 full blocks (3 bytes each in UTF-8) and an ASCII tail.
  std::string display;
  for (int i = 0; i < 5000; ++i) display += "\xe2\x96\x88";
  display += "end";
  for (const char c : display) b.filter->send(static_cast<std::uint8_t>(c));
  b.filter->pump();
  sent = readServerFrames(b.line->takeSent());
  EXPECT_EQ(sent.text(), display);
  EXPECT_GE(sent.frames.size(), 4u);
  for (const auto& f : sent.frames) {
    EXPECT_LE(f.payload.size(), WebSocketFilter::kFrameBytes + 3);
    websocket::Utf8Check check;
    bool whole = true;
    for (const char c : f.payload) whole = whole && check.take(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(whole && check.atBoundary()) << "a frame of " << f.payload.size() << " bytes";
  }
}

// A ping that comes while output is gathered is answered in a frame of its
// own: the browser reads whole frames only.
TEST(WebSocketFilter, APongNeverPartsAFrame) {
  Browser b;
  for (const char c : "menu"s) b.filter->send(static_cast<std::uint8_t>(c));
  b.line->feed(clientFrame(0x89, "p"));
  EXPECT_FALSE(b.filter->receive());
  b.filter->send('!');
  b.filter->pump();
  const auto sent = readServerFrames(b.line->takeSent());
  EXPECT_EQ(sent.rest, "");
  EXPECT_EQ(sent.text(), "menu!");
  ASSERT_EQ(sent.frames.size(), 2u);
  EXPECT_EQ(sent.frames[0].opcode, 0xA);
}

// The door's end: what is gathered, then one close frame of 1000; the
// door's bytes after it are dropped.
TEST(WebSocketFilter, TheEndOfTheDoorIsACloseOf1000) {
  Browser b;
  for (const char c : "Bye"s) b.filter->send(static_cast<std::uint8_t>(c));
  b.filter->finish();
  b.filter->finish();
  b.filter->send('x');
  b.filter->pump();
  const auto sent = readServerFrames(b.line->takeSent());
  ASSERT_EQ(sent.frames.size(), 2u);
  EXPECT_EQ(sent.frames[0].payload, "Bye");
  EXPECT_EQ(sent.closeCode(), 1000);
  EXPECT_FALSE(b.line->hungUp()) << "the program's end closes the line itself";
}

// A hang-up from the door's side (the BBS's signal, or DTR dropped) sends
// the close frame and hangs the line up once that has left, or after the
// wait for it; DCD is off from the start.
TEST(WebSocketFilter, AHangUpWaitsForItsCloseFrameToLeave) {
  struct Row {
    const char* name;
    bool by_dtr;
    bool output_waits;  // the caller reads slowly
  } rows[] = {
      {"hangUp, the line writable", false, false},
      {"DTR dropped, the line writable", true, false},
      {"hangUp, the output waiting", false, true},
      {"DTR dropped, the output waiting", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b;
    b.filter->setModemControl(true, true);
    EXPECT_TRUE(b.line->dtr());
    b.line->feed(clientFrame(0x81, "typed ahead"));
    b.line->setQueued(row.output_waits);
    if (row.by_dtr) {
      b.filter->setModemControl(false, true);
      EXPECT_TRUE(b.line->dtr()) << "the drop waits for the close frame";
    } else {
      b.filter->hangUp();
    }
    EXPECT_FALSE(b.carrier());
    EXPECT_EQ(b.keys(), "") << "a hang-up drops what was typed";
    EXPECT_EQ(readServerFrames(b.line->takeSent()).closeCode(), 1000);
    EXPECT_EQ(b.line->hungUp(), !row.output_waits);
    if (!row.output_waits) continue;
    g_now_us += WebSocketFilter::kCloseWaitUs - 1;
    EXPECT_EQ(b.filter->nextDeadlineUs(), g_now_us + 1);
    b.filter->pump();
    EXPECT_FALSE(b.line->hungUp());
    g_now_us += 1;
    b.filter->pump();
    EXPECT_TRUE(b.line->hungUp());
  }
}

// A connection that ends without a close frame (a browser killed): the
// keys of the last message still come before the carrier drops.
TEST(WebSocketFilter, KeysBeforeALostConnectionComeFirst) {
  Browser b;
  b.line->feed(clientFrame(0x81, "5\r"));
  b.filter->pump();
  const auto first = b.filter->receive();
  ASSERT_TRUE(first);
  b.line->dropCarrier();
  EXPECT_TRUE(b.carrier());
  EXPECT_EQ(b.keys(), "\r");
  EXPECT_FALSE(b.carrier());
}

}  // namespace
}  // namespace host
