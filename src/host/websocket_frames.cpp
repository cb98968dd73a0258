/*
 * Decodes a browser's frames with a state machine fed one byte at a time, and builds the unmasked
 * frames that go back. Bytes pass from two header bytes through an optional extended length and
 * four mask bytes to the payload; headerRead() judges a header before its payload is read, and
 * frameEnded() turns a finished frame into an event or lets a fragment wait. The joined message
 * has state of its own, so a control frame can come between two fragments without disturbing it.
 */
#include "host/websocket_frames.h"

#include <utility>

namespace host::websocket {

namespace {

constexpr std::uint8_t kFin = 0x80;
constexpr std::uint8_t kRsv = 0x70;
constexpr std::uint8_t kOpcodeBits = 0x0F;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::uint8_t kLengthBits = 0x7F;
constexpr std::uint8_t kLength16 = 126;
constexpr std::uint8_t kLength64 = 127;

bool isControl(Opcode opcode) { return (static_cast<std::uint8_t>(opcode) & 0x08) != 0; }

bool knownOpcode(std::uint8_t value) { return value <= 0x2 || (value >= 0x8 && value <= 0xA); }

// The codes a peer may put in its close frame: the defined ones that are
// not reserved for the local side (1004-1006, 1015), and those for
// libraries and applications.
bool sendableCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

bool wellFormedUtf8(std::string_view text) {
  Utf8Check check;
  for (const char c : text) {
    if (!check.take(static_cast<std::uint8_t>(c))) return false;
  }
  return check.atBoundary();
}

// The length goes out in the shortest of three forms, high byte first: 5 is the single byte 05h,
// 300 is 7Eh 01h 2Ch, and 70000 is 7Fh and eight bytes. The mask bit stays clear because the first
// length byte is at most 127.
void appendHeader(std::string& out, std::uint8_t first, std::size_t length) {
  out.push_back(static_cast<char>(first));
  if (length < kLength16) {
    out.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    out.push_back(static_cast<char>(kLength16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length & 0xFF));
  } else {
    out.push_back(static_cast<char>(kLength64));
    for (int shift = 56; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF));
    }
  }
}

}  // namespace

bool Utf8Check::take(std::uint8_t byte) {
  // The narrowed range holds for the first continuation byte alone, so it is widened again once
  // that byte passes. After E0h the range is A0h-BFh: E0h 9Fh is refused, while E0h A0h 80h
  // (U+0800) brings need_ back to 0.
  if (need_ > 0) {
    if (byte < low_ || byte > high_) return false;
    --need_;
    low_ = 0x80;
    high_ = 0xBF;
    return true;
  }
  if (byte < 0x80) return true;
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    if (byte == 0xE0) low_ = 0xA0;   // else overlong
    if (byte == 0xED) high_ = 0x9F;  // else a surrogate
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    if (byte == 0xF0) low_ = 0x90;   // else overlong
    if (byte == 0xF4) high_ = 0x8F;  // else past U+10FFFF
  } else {
    return false;  // a continuation byte, C0h, C1h, F5h up
  }
  return true;
}

std::optional<Event> FrameReader::fault(std::uint16_t code, std::string why) {
  stage_ = Stage::kDone;
  Event e;
  e.kind = Event::Kind::kFault;
  e.code = code;
  e.why = std::move(why);
  return e;
}

std::optional<Event> FrameReader::take(std::uint8_t byte) {
  switch (stage_) {
    case Stage::kDone:
      return std::nullopt;
    case Stage::kHeader0: {
      fin_ = (byte & kFin) != 0;
      if ((byte & kRsv) != 0) return fault(close_code::kProtocolError, "a frame with RSV bits set");
      const std::uint8_t op = byte & kOpcodeBits;
      if (!knownOpcode(op)) {
        return fault(close_code::kProtocolError,
                     "a frame of the unknown opcode " + std::to_string(static_cast<int>(op)));
      }
      opcode_ = static_cast<Opcode>(op);
      if (isControl(opcode_) && !fin_) {
        return fault(close_code::kProtocolError, "a fragmented control frame");
      }
      if (opcode_ == Opcode::kContinuation && !in_message_) {
        return fault(close_code::kProtocolError, "a continuation frame with no message to go on");
      }
      if ((opcode_ == Opcode::kText || opcode_ == Opcode::kBinary) && in_message_) {
        return fault(close_code::kProtocolError, "a new message inside a fragmented one");
      }
      stage_ = Stage::kHeader1;
      return std::nullopt;
    }
    case Stage::kHeader1: {
      masked_ = (byte & kMaskBit) != 0;
      if (!masked_) return fault(close_code::kProtocolError, "an unmasked frame");
      const std::uint8_t length = byte & kLengthBits;
      // Cleared first because kLength shifts its bytes in from the right: after 126, the bytes 01h
      // 2Ch make 1 and then 012Ch, which is 300.
      length_ = 0;
      if (length == kLength16 || length == kLength64) {
        length_form_ = length;
        length_bytes_left_ = length == kLength16 ? 2 : 8;
        stage_ = Stage::kLength;
        return std::nullopt;
      }
      // Zero marks the seven-bit form; a 126 left from an earlier frame would make headerRead()
      // refuse this short length.
      length_form_ = 0;
      length_ = length;
      return headerRead();
    }
    case Stage::kLength:
      length_ = (length_ << 8) | byte;
      if (--length_bytes_left_ > 0) return std::nullopt;
      return headerRead();
    case Stage::kMask:
      mask_[mask_bytes_read_++] = byte;
      if (mask_bytes_read_ < 4) return std::nullopt;
      stage_ = Stage::kPayload;
      payload_read_ = 0;
      // An empty frame has to end on its last mask byte, else the next frame's first header byte
      // would be read as payload.
      if (length_ == 0) return frameEnded();
      return std::nullopt;
    case Stage::kPayload:
      return payloadByte(byte);
  }
  return std::nullopt;
}

std::optional<Event> FrameReader::headerRead() {
  if (length_form_ == kLength16 && length_ < kLength16) {
    return fault(close_code::kProtocolError, "a frame length not in its shortest form");
  }
  if (length_form_ == kLength64 && (length_ >> 63) != 0) {
    return fault(close_code::kProtocolError, "a frame length past 2^63");
  }
  if (length_form_ == kLength64 && length_ <= 0xFFFF) {
    return fault(close_code::kProtocolError, "a frame length not in its shortest form");
  }
  // The size test for data frames subtracts instead of adding, so a huge length_ cannot wrap
  // around the limit; message_ never outgrows the limit, so the difference cannot wrap either.
  // With 4000 of 4096 bytes joined, a continuation of 96 passes and one of 97 is refused. Control
  // payloads go to control_ and do not count.
  if (isControl(opcode_)) {
    if (length_ > kMaxControlPayload) {
      return fault(close_code::kProtocolError, "a control frame of more than 125 bytes");
    }
    control_.clear();
  } else if (length_ > limits_.message_bytes - message_.size()) {
    return fault(close_code::kTooBig,
                 "a message of more than " + std::to_string(limits_.message_bytes) + " bytes");
  }
  // A continuation skips this reset: it inherits the message's kind, its bytes and the UTF-8
  // check, whose sequence may run from one fragment into the next.
  if (opcode_ == Opcode::kText || opcode_ == Opcode::kBinary) {
    message_text_ = opcode_ == Opcode::kText;
    message_.clear();
    message_check_.reset();
  }
  mask_bytes_read_ = 0;
  stage_ = Stage::kMask;
  return std::nullopt;
}

std::optional<Event> FrameReader::payloadByte(std::uint8_t byte) {
  // The four mask bytes repeat from the start of each frame's payload, so the sixth byte
  // (payload_read_ 5) is XORed with mask_[1].
  const std::uint8_t plain = byte ^ mask_[payload_read_ % 4];
  ++payload_read_;
  if (isControl(opcode_)) {
    control_.push_back(static_cast<char>(plain));
  } else {
    if (message_text_ && !message_check_.take(plain)) {
      return fault(close_code::kInvalidData, "a text message that is not UTF-8");
    }
    message_.push_back(static_cast<char>(plain));
  }
  if (payload_read_ < length_) return std::nullopt;
  return frameEnded();
}

std::optional<Event> FrameReader::frameEnded() {
  // Set before the switch so that the returns below leave the reader ready for the next header; a
  // close and a fault replace it with kDone.
  stage_ = Stage::kHeader0;
  Event e;
  switch (opcode_) {
    case Opcode::kPing:
    case Opcode::kPong:
      e.kind = opcode_ == Opcode::kPing ? Event::Kind::kPing : Event::Kind::kPong;
      e.payload = std::move(control_);
      control_.clear();
      return e;
    case Opcode::kClose: {
      if (control_.size() == 1) {
        return fault(close_code::kProtocolError, "a close frame of one byte");
      }
      e.kind = Event::Kind::kClose;
      e.code = close_code::kNoStatus;
      if (control_.size() >= 2) {
        // The code comes high byte first: 03h E8h is 1000. The casts keep a char of 80h or more
        // from being sign-extended, where E8h would overwrite the 03h.
        e.code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(control_[0]) << 8) |
                                            static_cast<std::uint8_t>(control_[1]));
        if (!sendableCloseCode(e.code)) {
          return fault(close_code::kProtocolError,
                       "a close frame with the code " + std::to_string(e.code));
        }
        e.payload = control_.substr(2);
        if (!wellFormedUtf8(e.payload)) {
          return fault(close_code::kInvalidData, "a close reason that is not UTF-8");
        }
      }
      stage_ = Stage::kDone;
      return e;
    }
    case Opcode::kText:
    case Opcode::kBinary:
    case Opcode::kContinuation:
      if (!fin_) {
        in_message_ = true;
        return std::nullopt;
      }
      in_message_ = false;
      if (message_text_ && !message_check_.atBoundary()) {
        return fault(close_code::kInvalidData, "a text message that ends inside a character");
      }
      e.kind = Event::Kind::kMessage;
      e.text = message_text_;
      e.payload = std::move(message_);
      message_.clear();
      return e;
  }
  return std::nullopt;
}

std::string encodeFrame(Opcode opcode, std::string_view payload, bool fin) {
  if (isControl(opcode)) {
    payload = payload.substr(0, kMaxControlPayload);
    fin = true;
  }
  std::string out;
  out.reserve(payload.size() + 10);
  appendHeader(out, static_cast<std::uint8_t>((fin ? kFin : 0) | static_cast<std::uint8_t>(opcode)),
               payload.size());
  out.append(payload);
  return out;
}

std::string encodeClose(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  // The code takes two of the 125 bytes and leaves 123 for the reason, so the cut in encodeFrame()
  // has nothing more to remove.
  payload.append(reason.substr(0, kMaxControlPayload - 2));
  return encodeFrame(Opcode::kClose, payload);
}

}  // namespace host::websocket
