// The monitor's wire format: screens and keys come back as they were sent,
// however the stream is cut, and malformed input is refused without a crash.
#include "host/monitor_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace host::monitor {
namespace {

// Cells that differ in character and attribute everywhere, so a swapped byte
// or a row in the wrong place shows.
std::vector<std::uint16_t> patternCells(int rows) {
  // One value per cell, row after row, with kFrameColumns cells to a row.
  std::vector<std::uint16_t> cells(static_cast<std::size_t>(rows) * kFrameColumns);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The character goes into the low byte and the attribute into the high byte: cell 0 is 0501h,
    // cell 1 is 1208h. As 7 and 13 are odd, neither byte repeats within 256 cells in a row.
    cells[i] = static_cast<std::uint16_t>((i * 7 + 1) % 256 | ((i * 13 + 5) % 256) << 8);
  }
  return cells;
}

// Stops at the first empty next(), which means either that more bytes are needed or that the
// stream has failed; callers tell the two apart with failed().
std::vector<Message> readAll(MessageReader& reader) {
  std::vector<Message> out;
  while (std::optional<Message> m = reader.next()) out.push_back(*m);
  return out;
}

// Builds a header by hand so that tests can send what the encoders refuse to make: the kind, then
// the payload length in two bytes, low byte first. A payload of 16164 bytes (3F24h) gives 24h 3Fh.
// The length must stay below 65536 to fit.
std::string withHeader(char kind, const std::string& payload) {
  std::string out(1, kind);
  out += static_cast<char>(payload.size() & 0xFF);
  out += static_cast<char>(payload.size() >> 8);
  return out + payload;
}

TEST(MonitorProtocol, FramesComeBackWhole) {
  struct Row {
    const char* name;
    int rows;
    int column, row;
    bool visible;
  } rows[] = {
      {"the usual 25 rows", 25, 12, 24, true},
      {"one row", 1, 80, 1, true},
      {"a tall terminal's 50 rows", 50, 1, 50, false},
      {"the tallest screen", kMaxFrameRows, 40, 100, true},
  };
  for (const Row& r : rows) {
    const std::vector<std::uint16_t> cells = patternCells(r.rows);
    const std::string bytes = encodeFrame({cells, r.rows, r.column, r.row, r.visible});
    MessageReader reader;
    reader.feed(bytes);
    const std::optional<Message> message = reader.next();
    // Has to stop the test here, since the lines below dereference the message; the same goes for
    // the decoded frame.
    ASSERT_TRUE(message) << r.name;
    EXPECT_EQ(message->kind, MessageKind::kFrame) << r.name;
    const std::optional<Frame> frame = decodeFrame(message->payload);
    ASSERT_TRUE(frame) << r.name;
    EXPECT_EQ(frame->rows, r.rows) << r.name;
    EXPECT_EQ(frame->cursor_column, r.column) << r.name;
    EXPECT_EQ(frame->cursor_row, r.row) << r.name;
    EXPECT_EQ(frame->cursor_visible, r.visible) << r.name;
    EXPECT_EQ(frame->cells, cells) << r.name;
    // The reader must have used up the whole message, or leftover bytes would be taken for the
    // next header.
    EXPECT_EQ(reader.buffered(), 0u) << r.name;
  }
}

TEST(MonitorProtocol, WireLayoutOfAFrame) {
  // Written out by hand from the format: a one-row frame whose first cell is
  // 'A' in attribute 1Eh, cursor at column 3, row 1, hidden.
  std::vector<std::uint16_t> cells(kFrameColumns, 0x0720);
  // Character 41h in the low byte and attribute 1Eh in the high one, so the wire carries 41 1E.
  cells[0] = 0x1E41;
  const std::string bytes = encodeFrame({cells, 1, 3, 1, false});
  // The explicit length is needed because the literal contains zero bytes. After the kind, A4 00
  // is the payload length, 164 = 4 + 80 * 2; then come rows 1, column 3, row 1, flags 0 and the
  // first two cells.
  const std::string start("F\xA4\x00\x01\x03\x01\x00\x41\x1E\x20\x07", 11);
  EXPECT_EQ(bytes.substr(0, start.size()), start);
  EXPECT_EQ(bytes.size(), 3u + 4u + 160u);
}

TEST(MonitorProtocol, KeysAndTextsComeBackInOrderHoweverTheStreamIsCut) {
  const std::vector<PcKey> first = {{'a', 0}, {0, 68}, {13, 0}};
  std::vector<PcKey> full;
  // The largest message allowed. Its first key is {0, 0}, so a decoder that skipped all-zero keys
  // or took them for an end would be caught.
  for (std::uint8_t i = 0; i < kMaxKeysPerMessage; ++i) full.push_back({0, i});
  // Mixes long, short and empty payloads, the bell being a bare header, so that small cuts fall
  // inside headers as well as inside payloads.
  const std::string stream = encodeKeys(first) + encodeText(MessageKind::kRefused, "busy") +
                             encodeKeys(full) + encodeBell() +
                             encodeText(MessageKind::kEnded, "the door ended");
  struct Cut {
    const char* name;
    std::size_t piece;  // bytes fed at a time
  } cuts[] = {{"all at once", stream.size()}, {"byte by byte", 1}, {"in sevens", 7}};
  for (const Cut& cut : cuts) {
    MessageReader reader;
    std::vector<Message> messages;
    for (std::size_t at = 0; at < stream.size(); at += cut.piece) {
      // substr shortens the last piece by itself when fewer bytes than cut.piece are left.
      reader.feed(std::string_view(stream).substr(at, cut.piece));
      // Drained after every piece, so the reader has to keep a half-received message across calls
      // of both feed() and next().
      for (Message& m : readAll(reader)) messages.push_back(m);
    }
    ASSERT_FALSE(reader.failed()) << cut.name << ": " << reader.error();
    // The fixed indexes below rely on this count, hence an ASSERT.
    ASSERT_EQ(messages.size(), 5u) << cut.name;
    EXPECT_EQ(decodeKeys(messages[0].payload), first) << cut.name;
    EXPECT_EQ(messages[1].kind, MessageKind::kRefused) << cut.name;
    EXPECT_EQ(messages[1].payload, "busy") << cut.name;
    EXPECT_EQ(decodeKeys(messages[2].payload), full) << cut.name;
    EXPECT_EQ(messages[3].kind, MessageKind::kBell) << cut.name;
    EXPECT_EQ(messages[4].payload, "the door ended") << cut.name;
  }
}

TEST(MonitorProtocol, WhatCannotBeSentIsNotEncoded) {
  // One row more than allowed, so the row with too many rows has all the cells it asks for and can
  // be refused only for its height.
  const std::vector<std::uint16_t> cells = patternCells(kMaxFrameRows + 1);
  const std::vector<PcKey> too_many(kMaxKeysPerMessage + 1, PcKey{'x', 0});
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"no rows", encodeFrame({cells, 0, 1, 1, true})},
      {"more rows than a screen has", encodeFrame({cells, kMaxFrameRows + 1, 1, 1, true})},
      {"fewer cells than the rows need",
       encodeFrame({std::span(cells).first(25 * 80 - 1), 25, 1, 1, true})},
      {"no keys", encodeKeys({})},
      {"more keys than a message holds", encodeKeys(too_many)},
  };
  // An encoder answers with an empty string when the message cannot be sent.
  for (const Row& r : rows) EXPECT_EQ(r.bytes, "") << r.name;
  // Texts are treated differently from frames and keys: one that is too long is shortened to
  // kMaxTextBytes and still sent.
  EXPECT_EQ(encodeText(MessageKind::kRefused, std::string(500, 'x')).size(),
            kHeaderBytes + kMaxTextBytes)
      << "a long reason is cut";
}

TEST(MonitorProtocol, MalformedStreamsFailAtTheHeader) {
  // The length of a 25-row frame: 4 fixed bytes and 25 * 160 bytes of cells.
  const std::string frame_payload(4 + 25 * 160, '\x01');
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"a kind nobody sends", withHeader('Z', "ab")},
      {"a frame shorter than one row", withHeader('F', std::string(4 + 159, '\x01'))},
      {"a frame longer than the tallest screen", withHeader('F', std::string(4 + 101 * 160, 'x'))},
      {"keys of odd length", withHeader('K', std::string(3, 'a'))},
      {"no keys", withHeader('K', "")},
      {"more keys than a message holds", withHeader('K', std::string(34, 'a'))},
      {"a bell with a payload", withHeader('B', "x")},
      {"a refusal too long", withHeader('R', std::string(kMaxTextBytes + 1, 'x'))},
      {"a good frame, then garbage", withHeader('F', frame_payload) + std::string("Z\x01\x00x", 4)},
  };
  for (const Row& r : rows) {
    MessageReader reader;
    reader.feed(r.bytes);
    // Takes out any good message first, so that the reader gets as far as the bad header behind
    // it. What was read does not matter here.
    readAll(reader);
    EXPECT_TRUE(reader.failed()) << r.name;
    reader.feed(encodeBell());  // nothing more comes out of a failed stream
    EXPECT_FALSE(reader.next()) << r.name;
  }
}

TEST(MonitorProtocol, MalformedPayloadsAreRefused) {
  // Takes the cell count apart from the row count so that the two can disagree. The payload is
  // rows, cursor column 1, cursor row 1, flags, then two bytes for each cell.
  auto frame = [](int rows, std::size_t cells, std::uint8_t flags) {
    std::string p;
    p += static_cast<char>(rows);
    p += "\x01\x01";
    p += static_cast<char>(flags);
    return p + std::string(cells * 2, '\x07');
  };
  struct Row {
    const char* name;
    std::string payload;
  } frames[] = {
      {"empty", ""},
      {"shorter than its fixed part", "\x19\x01\x01"},
      {"rows 0", frame(0, 80, 1)},
      {"rows past the tallest screen", frame(kMaxFrameRows + 1, 80, 1)},
      {"one cell short of 25 rows", frame(25, 25 * 80 - 1, 1)},
      {"one cell more than 25 rows", frame(25, 25 * 80 + 1, 1)},
      {"flags nobody defined", frame(1, 80, 0x82)},
  };
  // These go straight to decodeFrame, without a reader's header check in front, so the decoder has
  // to check lengths on its own.
  for (const Row& r : frames) EXPECT_FALSE(decodeFrame(r.payload)) << r.name;
  // Without this a decoder that refused everything would pass; it differs from the rows above only
  // in having exactly 25 * 80 cells.
  EXPECT_TRUE(decodeFrame(frame(25, 25 * 80, 1))) << "the well-formed one beside them";
  // A key takes two bytes, so odd lengths are refused, and so is a message without any key.
  for (const char* keys : {"", "a", "abc"}) {
    EXPECT_FALSE(decodeKeys(keys)) << "keys payload of " << std::string(keys).size() << " bytes";
  }
}

}  // namespace
}  // namespace host::monitor
