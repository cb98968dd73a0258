// The WebSocket framing (RFC 6455) as the server side of a connection
// speaks it, as pure code: bytes from the browser in, one verdict at a
// time out; frames for the browser built as byte strings. Both the door's
// `websocket` line filter and the door server's own name dialog before the
// door runs read their peer through it.
//
// FrameReader takes the client's bytes one at a time and answers an event
// when a byte completes one:
// - kMessage: a whole data message (a text or binary frame, or its
//   fragments joined), its payload unmasked;
// - kPing and kPong with their payload (a ping is the reader's to answer
//   with a pong of the same payload);
// - kClose: the client's close frame, its code (1005 when it gave none)
//   and its reason; the reply is a close frame of the same code;
// - kFault: the peer broke the protocol; `code` is the close code to send
//   (1002 a protocol error, 1007 text that is not UTF-8, 1009 too big) and
//   `why` says what was wrong, for the log.
// After kClose or kFault the reader is done: it takes no more bytes.
//
// What it holds a client to:
// - Every frame masked (a client's must be); RSV bits clear (no extension
//   is agreed); opcodes 0, 1, 2, 8, 9, 10 only; lengths in their shortest
//   form and below 2^63.
// - A message of at most Limits::message_bytes, fragments included: a
//   frame whose length would take the message past it is refused (1009)
//   as soon as its length is read, before any of its payload.
// - Control frames (close, ping, pong) unfragmented and at most 125 bytes,
//   allowed between the fragments of a message; a continuation only after
//   an unfinished data frame, a new data frame only after a finished one.
// - Text (a text message, a close reason) well-formed UTF-8, checked as it
//   comes: the first byte that cannot go on a sequence is the fault, and a
//   sequence cut off at the message's end too. A close code one of those a
//   peer may send (1000-1003, 1007-1014, 3000-4999); a close payload of
//   one byte is no code.
//
//   host::websocket::FrameReader reader;
//   for (char c : bytes) {
//     auto event = reader.take(static_cast<std::uint8_t>(c));
//     if (!event) continue;
//     switch (event->kind) { ... }  // kMessage: event->payload holds the keys
//   }
//   std::string out = host::websocket::encodeFrame(Opcode::kBinary, "Hello");
//   std::string bye = host::websocket::encodeClose(close_code::kNormal);
//
// No POSIX header is exposed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::websocket {

enum class Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

namespace close_code {
constexpr std::uint16_t kNormal = 1000;
constexpr std::uint16_t kGoingAway = 1001;
constexpr std::uint16_t kProtocolError = 1002;
constexpr std::uint16_t kNoStatus = 1005;  // never sent: a close without a code
constexpr std::uint16_t kInvalidData = 1007;
constexpr std::uint16_t kTooBig = 1009;
constexpr std::uint16_t kInternalError = 1011;
constexpr std::uint16_t kTryAgainLater = 1013;
}  // namespace close_code

// The longest payload of a control frame.
inline constexpr std::size_t kMaxControlPayload = 125;

// Checks UTF-8 a byte at a time: well-formed sequences only (no overlong
// form, no surrogate, nothing past U+10FFFF).
class Utf8Check {
 public:
  // False when the byte cannot come here; the check is then spoilt.
  bool take(std::uint8_t byte);
  // No sequence is half done.
  bool atBoundary() const { return need_ == 0; }
  void reset() { need_ = 0; }

 private:
  int need_ = 0;  // continuation bytes still to come
  // The range the next continuation byte must lie in (narrower than
  // 80h-BFh right after some leads: E0, ED, F0, F4).
  std::uint8_t low_ = 0x80;
  std::uint8_t high_ = 0xBF;
};

struct Event {
  enum class Kind : std::uint8_t { kMessage, kPing, kPong, kClose, kFault };
  Kind kind = Kind::kMessage;
  bool text = false;       // kMessage: a text message (else binary)
  std::string payload;     // kMessage, kPing, kPong; kClose: the reason
  std::uint16_t code = 0;  // kClose: the peer's; kFault: the one to close with
  std::string why;         // kFault
};

class FrameReader {
 public:
  struct Limits {
    std::size_t message_bytes = 4096;
  };
  FrameReader() : FrameReader(Limits{}) {}
  explicit FrameReader(Limits limits) : limits_(limits) {}

  // Takes the next byte from the client; an event when the byte completes
  // one. Once done(), answers nothing and takes nothing.
  std::optional<Event> take(std::uint8_t byte);
  // A close or a fault was answered.
  bool done() const { return stage_ == Stage::kDone; }
  // No frame is half read (the reader is between frames, and not done).
  bool betweenFrames() const { return stage_ == Stage::kHeader0; }

 private:
  enum class Stage : std::uint8_t { kHeader0, kHeader1, kLength, kMask, kPayload, kDone };

  std::optional<Event> fault(std::uint16_t code, std::string why);
  // The frame's header is read: judged, and the payload's reading set up.
  std::optional<Event> headerRead();
  std::optional<Event> payloadByte(std::uint8_t byte);
  std::optional<Event> frameEnded();

  Limits limits_;
  Stage stage_ = Stage::kHeader0;
  bool fin_ = false;
  Opcode opcode_ = Opcode::kContinuation;
  bool masked_ = false;
  int length_bytes_left_ = 0;  // of an extended length
  int length_form_ = 0;        // 126 or 127: the extended form used
  std::uint64_t length_ = 0;
  std::uint8_t mask_[4] = {};
  int mask_bytes_read_ = 0;
  std::uint64_t payload_read_ = 0;
  // The data message being joined: its kind, whether it is unfinished (a
  // frame without FIN came), and its payload so far.
  bool message_text_ = false;
  bool in_message_ = false;
  std::string message_;
  Utf8Check message_check_;
  std::string control_;  // the payload of the control frame being read
};

// A frame from the server: unmasked, FIN set unless `fin` says otherwise,
// the length in its shortest form. Any payload for a data frame; a
// control frame's is at most kMaxControlPayload (longer is cut there).
std::string encodeFrame(Opcode opcode, std::string_view payload, bool fin = true);
// A close frame with the code and a reason (cut to fit a control frame).
std::string encodeClose(std::uint16_t code, std::string_view reason = {});

}  // namespace host::websocket
