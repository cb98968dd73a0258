/*
 * Turns screens, keys and text lines into length-prefixed messages and back. The encoders start
 * from header(). On the receiving side raw bytes go into MessageReader::feed(), next() tests kind
 * and length with lengthFits() before it copies out a payload, and decodeFrame() or decodeKeys()
 * then checks that payload again on its own. A frame or key run that cannot be a message encodes
 * to an empty string, and a payload that does not decode gives nullopt. The only state kept
 * between calls is the reader's buffer and its error.
 */
#include "host/monitor_protocol.h"

#include <algorithm>

namespace host::monitor {

namespace {

constexpr std::size_t kBytesPerRow = kFrameColumns * 2;
// 4 + 100 * 160 = 16004 bytes, which fits the 16-bit length. Above 409 rows it would not, and
// header() would drop the high bits without a sign.
constexpr std::size_t kMaxFrameBytes = kFrameFixedBytes + kMaxFrameRows * kBytesPerRow;

std::uint8_t byteAt(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint8_t>(bytes[i]);
}

// Clamping comes before the narrowing, because a bare cast would wrap: 300 would be sent as 44 and
// -1 as 255.
std::uint8_t cappedByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// The low byte goes first, so a payload of 16004 (3E84h) is announced as 84 3E.
std::string header(MessageKind kind, std::size_t payload_bytes) {
  std::string out;
  out += static_cast<char>(kind);
  out += static_cast<char>(payload_bytes & 0xFF);
  out += static_cast<char>(payload_bytes >> 8 & 0xFF);
  return out;
}

// The lengths a message of the kind may have; false for a kind not known.
bool lengthFits(std::uint8_t kind, std::size_t length) {
  // The kind may be any byte off the wire. The enum's fixed underlying type lets it hold such a
  // value, which then matches no case and reaches the final return.
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::kFrame:
      // This is only a range, from one row (164 bytes) up; that the length agrees with the row
      // count is checked in decodeFrame().
      return length >= kFrameFixedBytes + kBytesPerRow && length <= kMaxFrameBytes;
    case MessageKind::kBell:
      return length == 0;
    case MessageKind::kRefused:
    case MessageKind::kEnded:
      return length <= kMaxTextBytes;
    case MessageKind::kKeys:
      return length >= 2 && length <= kMaxKeysPerMessage * 2 && length % 2 == 0;
  }
  return false;
}

}  // namespace

ScreenImage Frame::image() const {
  ScreenImage image;
  image.cells = cells;
  image.rows = rows;
  image.cursor_column = cursor_column;
  image.cursor_row = cursor_row;
  image.cursor_visible = cursor_visible;
  return image;
}

std::string encodeFrame(const ScreenImage& image) {
  if (image.rows < 1 || image.rows > kMaxFrameRows) return {};
  const auto cell_count = static_cast<std::size_t>(image.rows) * kFrameColumns;
  // Surplus cells are accepted and not sent; too few would make the loop below read past the end.
  if (image.cells.size() < cell_count) return {};
  std::string out = header(MessageKind::kFrame, kFrameFixedBytes + cell_count * 2);
  out.reserve(kHeaderBytes + kFrameFixedBytes + cell_count * 2);
  out += static_cast<char>(image.rows);
  out += static_cast<char>(cappedByte(image.cursor_column));
  out += static_cast<char>(cappedByte(image.cursor_row));
  out += static_cast<char>(image.cursor_visible ? kCursorVisibleFlag : 0);
  for (std::size_t i = 0; i < cell_count; ++i) {
    out += static_cast<char>(image.cells[i] & 0xFF);
    out += static_cast<char>(image.cells[i] >> 8);
  }
  return out;
}

std::string encodeKeys(std::span<const PcKey> keys) {
  if (keys.empty() || keys.size() > kMaxKeysPerMessage) return {};
  std::string out = header(MessageKind::kKeys, keys.size() * 2);
  for (const PcKey& key : keys) {
    out += static_cast<char>(key.ascii);
    out += static_cast<char>(key.scan);
  }
  return out;
}

std::string encodeText(MessageKind kind, std::string_view text) {
  text = text.substr(0, kMaxTextBytes);
  std::string out = header(kind, text.size());
  out += text;
  return out;
}

std::string encodeBell() { return header(MessageKind::kBell, 0); }

std::optional<Frame> decodeFrame(std::string_view payload) {
  if (payload.size() < kFrameFixedBytes) return std::nullopt;
  Frame frame;
  frame.rows = byteAt(payload, 0);
  if (frame.rows < 1 || frame.rows > kMaxFrameRows) return std::nullopt;
  const auto cell_count = static_cast<std::size_t>(frame.rows) * kFrameColumns;
  // The row byte and the length must agree exactly: 25 rows need 4 + 4000 = 4004 bytes. This also
  // keeps every index in the loop below inside the payload.
  if (payload.size() != kFrameFixedBytes + cell_count * 2) return std::nullopt;
  const std::uint8_t flags = byteAt(payload, 3);
  if ((flags & ~kCursorVisibleFlag) != 0) return std::nullopt;
  frame.cursor_column = byteAt(payload, 1);
  frame.cursor_row = byteAt(payload, 2);
  frame.cursor_visible = (flags & kCursorVisibleFlag) != 0;
  frame.cells.resize(cell_count);
  for (std::size_t i = 0; i < cell_count; ++i) {
    const std::size_t at = kFrameFixedBytes + i * 2;
    // The shift binds tighter than the OR, so the bytes 41 1F give the cell 1F41h.
    frame.cells[i] = static_cast<std::uint16_t>(byteAt(payload, at) | byteAt(payload, at + 1) << 8);
  }
  return frame;
}

std::optional<std::vector<PcKey>> decodeKeys(std::string_view payload) {
  if (!lengthFits(static_cast<std::uint8_t>(MessageKind::kKeys), payload.size())) {
    return std::nullopt;
  }
  std::vector<PcKey> keys;
  for (std::size_t i = 0; i < payload.size(); i += 2) {
    keys.push_back({byteAt(payload, i), byteAt(payload, i + 1)});
  }
  return keys;
}

void MessageReader::feed(std::string_view bytes) {
  // A failure is final: error_ is never cleared, and later bytes are dropped so the buffer stops
  // growing.
  if (failed()) return;
  // What was handed out goes before the buffer grows again.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes);
}

std::optional<Message> MessageReader::next() {
  if (failed() || buffered() < kHeaderBytes) return std::nullopt;
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  const std::uint8_t kind = byteAt(rest, 0);
  const std::size_t length = byteAt(rest, 1) | static_cast<std::size_t>(byteAt(rest, 2)) << 8;
  // start_ stays where it is on a failure, so buffered() still counts the bad header.
  if (!lengthFits(kind, length)) {
    error_ = "a message of kind " + std::to_string(kind) + " and length " + std::to_string(length);
    return std::nullopt;
  }
  // Nothing is consumed yet; the next call parses the same header again once more bytes are in.
  if (rest.size() < kHeaderBytes + length) return std::nullopt;
  Message message;
  message.kind = static_cast<MessageKind>(kind);
  // The payload is a copy, so it outlives the erase in the next feed().
  message.payload.assign(rest.substr(kHeaderBytes, length));
  start_ += kHeaderBytes + length;
  return message;
}

}  // namespace host::monitor
