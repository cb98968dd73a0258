// The monitor's wire format: what a door sends the spy attached to its
// monitor socket, and what the spy sends back. Pure: bytes in, values out;
// both ends (src/host/monitor.cpp and artdesk-sysop spy) use it.
//
// Every message is a kind byte, the payload's length (16 bits, little-
// endian) and the payload:
//
//   door -> spy  'F' frame    rows, cursor column, cursor row (both from 1),
//                             flags (bit 0: cursor visible), then rows x 80
//                             cells, each its character and then its attribute
//                'B' bell     nothing
//                'R' refused  one line saying why; the door closes after it
//                'E' ended    one line saying why; the door closes after it
//   spy -> door  'K' keys     1..16 PC keys, each its character and its scan
//                             code (character 0: an extended key)
//
// A reader takes the bytes as they come and hands out whole messages; a kind
// it does not know, or a length no message of that kind can have, fails the
// stream at the header (no waiting for a payload of 60 KiB that cannot be
// right). Payloads are then checked whole by their decoders.
//
//   std::string bytes = encodeFrame(image);
//   MessageReader reader;
//   reader.feed(bytes);
//   std::optional<Message> message = reader.next();       // kind kFrame
//   std::optional<Frame> frame = decodeFrame(message->payload);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal.h"

namespace host::monitor {

enum class MessageKind : std::uint8_t {
  kFrame = 'F',
  kBell = 'B',
  kRefused = 'R',
  kEnded = 'E',
  kKeys = 'K',
};

constexpr int kFrameColumns = 80;
constexpr int kMaxFrameRows = 100;  // the tallest screen the door makes
constexpr std::size_t kHeaderBytes = 3;
constexpr std::size_t kFrameFixedBytes = 4;  // rows, column, row, flags
constexpr std::size_t kMaxKeysPerMessage = 16;
constexpr std::size_t kMaxTextBytes = 200;
constexpr std::uint8_t kCursorVisibleFlag = 0x01;

struct Message {
  MessageKind kind = MessageKind::kFrame;
  std::string payload;
};

// A decoded frame. Cursor places are taken as they come (the renderer keeps
// the cursor on the screen).
struct Frame {
  int rows = 0;
  int cursor_column = 1;
  int cursor_row = 1;
  bool cursor_visible = true;
  std::vector<std::uint16_t> cells;  // rows x 80, character low, attribute high

  // A view of the frame for renderScreen; valid while the frame lives.
  ScreenImage image() const;
};

// The screen as one frame message. Empty when the image cannot be one
// (rows outside 1..kMaxFrameRows, fewer cells than rows x 80); cursor
// places beyond 255 are sent as 255.
std::string encodeFrame(const ScreenImage& image);
// At most kMaxKeysPerMessage keys; empty for none. A longer run of keys
// needs several messages (encodeKeys on each slice).
std::string encodeKeys(std::span<const PcKey> keys);
// kRefused or kEnded with its line, cut to kMaxTextBytes.
std::string encodeText(MessageKind kind, std::string_view text);
std::string encodeBell();

std::optional<Frame> decodeFrame(std::string_view payload);
std::optional<std::vector<PcKey>> decodeKeys(std::string_view payload);

// Cuts a byte stream into messages.
class MessageReader {
 public:
  void feed(std::string_view bytes);
  // The next whole message; nothing while it is incomplete or once the
  // stream has failed.
  std::optional<Message> next();
  bool failed() const { return !error_.empty(); }
  // What was wrong with the stream (empty: nothing yet).
  const std::string& error() const { return error_; }
  // Bytes received and not handed out yet.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;  // where the next message begins in buffer_
  std::string error_;
};

}  // namespace host::monitor
