// A browser's bytes through host::websocket::FrameReader, a byte at a time
// as the reader takes them: arbitrary bytes, or frames a client would send
// built from the input.
//
// The input: a flags byte; with bit 0 clear the rest is fed as it is. With
// it set, the rest is a run of frame descriptions, each a byte (bits
// 0-2: continuation, text, binary, close, ping, pong, and two of those
// again; bit 3: the frame is the message's last), a length byte, four mask
// bytes and that many payload bytes (for text, two bytes a character, made
// a code point UTF-8 can hold; for a close, a code from the ones a peer may
// send and the rest its reason's characters). The frames are masked and
// their lengths in the shortest form; a data frame that cannot come where
// it is (a continuation with no message begun, a new message before the
// last ended) is left out, so the stream is one a client may send.
//
// Checks, for any bytes: nothing is taken once the reader is done, and it
// is done exactly after a close or a fault; a message is at most the
// limit, a text message and a close reason well-formed UTF-8 (an
// independent check), a ping's or pong's payload at most 125 bytes, a
// close code one a peer may send or 1005, a fault's code 1002, 1007 or
// 1009 with a reason. For built frames: the events are exactly the ones
// the frames make (messages joined from their fragments, pings, pongs and
// the close with its code and reason, in order), or a 1009 fault once a
// message runs past the limit.
#include "host/websocket_frames.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

namespace {

namespace ws = host::websocket;
using Kind = ws::Event::Kind;

constexpr std::uint8_t kFramesFlag = 0x01;
constexpr std::uint8_t kFinFlag = 0x08;
constexpr std::size_t kMessageBytes = ws::FrameReader::Limits{}.message_bytes;

bool wellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4 || i + length > text.size()) return false;
    char32_t code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool peerCloseCode(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void checkEvent(const ws::Event& e) {
  switch (e.kind) {
    case Kind::kMessage:
      fuzz::check(e.payload.size() <= kMessageBytes, "a message within the limit");
      if (e.text) fuzz::check(wellFormedUtf8(e.payload), "a text message is UTF-8");
      break;
    case Kind::kPing:
    case Kind::kPong:
      fuzz::check(e.payload.size() <= ws::kMaxControlPayload, "a control payload of 125 at most");
      break;
    case Kind::kClose:
      fuzz::check(e.code == ws::close_code::kNoStatus || peerCloseCode(e.code), "a close code");
      fuzz::check(e.payload.size() <= ws::kMaxControlPayload - 2,
                  "a close reason within its frame");
      fuzz::check(wellFormedUtf8(e.payload), "a close reason is UTF-8");
      break;
    case Kind::kFault:
      fuzz::check(e.code == ws::close_code::kProtocolError ||
                      e.code == ws::close_code::kInvalidData || e.code == ws::close_code::kTooBig,
                  "a fault closes with 1002, 1007 or 1009");
      fuzz::check(!e.why.empty(), "a fault says why");
      break;
  }
}

std::vector<ws::Event> feed(std::string_view bytes) {
  ws::FrameReader reader;
  std::vector<ws::Event> events;
  for (const char c : bytes) {
    const bool was_done = reader.done();
    std::optional<ws::Event> e = reader.take(static_cast<std::uint8_t>(c));
    if (was_done) {
      fuzz::check(!e.has_value(), "nothing once done");
      continue;
    }
    if (e) {
      checkEvent(*e);
      const bool ends = e->kind == Kind::kClose || e->kind == Kind::kFault;
      fuzz::check(reader.done() == ends, "done exactly after a close or a fault");
      events.push_back(std::move(*e));
    } else {
      fuzz::check(!reader.done(), "done only with an event");
    }
  }
  return events;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Two bytes as a character: mostly the range a name or a key uses, the
// rest spread over the planes, never a surrogate.
char32_t character(std::uint8_t a, std::uint8_t b) {
  char32_t c = (char32_t{a} << 8) | b;
  if ((a & 0x80) != 0) c = 0x10000 + (c & 0x7FFF) * 31;
  if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
  return c;
}

std::string text(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    appendUtf8(out, character(static_cast<std::uint8_t>(bytes[i]),
                              static_cast<std::uint8_t>(bytes[i + 1])));
  }
  return out;
}

std::string maskedFrame(ws::Opcode opcode, bool fin, std::string_view payload,
                        const std::uint8_t mask[4]) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | static_cast<std::uint8_t>(opcode));
  const std::size_t n = payload.size();
  if (n < 126) {
    frame += static_cast<char>(0x80 | n);
  } else if (n < 65536) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xFF);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xFF);
  }
  for (int i = 0; i < 4; ++i) frame += static_cast<char>(mask[i]);
  for (std::size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

constexpr std::uint16_t kCloseCodes[] = {1000, 1001, 1002, 1003, 1007, 1008,
                                         1011, 1014, 3000, 4000, 4999};

bool sameEvent(const ws::Event& a, const ws::Event& b) {
  return a.kind == b.kind && a.payload == b.payload && a.code == b.code &&
         (a.kind != Kind::kMessage || a.text == b.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  if ((flags & kFramesFlag) == 0) {
    feed(in.rest());
    return 0;
  }

  std::string stream;
  std::vector<ws::Event> expected;
  bool in_message = false;
  bool message_text = false;
  std::string message;
  bool ended = false;
  while (!in.empty() && !ended) {
    const std::uint8_t shape = in.byte();
    const std::size_t length = in.byte();
    std::uint8_t mask[4];
    for (std::uint8_t& m : mask) m = in.byte();
    const std::string_view bytes = in.take(length);
    const bool fin = (shape & kFinFlag) != 0;
    static constexpr ws::Opcode kOpcodes[] = {
        ws::Opcode::kContinuation, ws::Opcode::kText, ws::Opcode::kBinary, ws::Opcode::kClose,
        ws::Opcode::kPing,         ws::Opcode::kPong, ws::Opcode::kBinary, ws::Opcode::kText};
    const ws::Opcode opcode = kOpcodes[shape & 7];
    switch (opcode) {
      case ws::Opcode::kContinuation:
      case ws::Opcode::kText:
      case ws::Opcode::kBinary: {
        const bool continuation = opcode == ws::Opcode::kContinuation;
        if (continuation != in_message) break;  // not a frame a client may send here
        if (!continuation) message_text = opcode == ws::Opcode::kText;
        const std::string payload = message_text ? text(bytes) : std::string(bytes);
        stream += maskedFrame(opcode, fin, payload, mask);
        if (message.size() + payload.size() > kMessageBytes) {
          expected.push_back({Kind::kFault, false, "", ws::close_code::kTooBig, ""});
          ended = true;
          break;
        }
        message += payload;
        in_message = !fin;
        if (fin) {
          expected.push_back({Kind::kMessage, message_text, message, 0, ""});
          message.clear();
        }
        break;
      }
      case ws::Opcode::kPing:
      case ws::Opcode::kPong: {
        const std::string payload(bytes.substr(0, ws::kMaxControlPayload));
        stream += maskedFrame(opcode, true, payload, mask);
        expected.push_back(
            {opcode == ws::Opcode::kPing ? Kind::kPing : Kind::kPong, false, payload, 0, ""});
        break;
      }
      case ws::Opcode::kClose: {
        const std::uint16_t code = kCloseCodes[length % std::size(kCloseCodes)];
        std::string reason = text(bytes);
        while (reason.size() > ws::kMaxControlPayload - 2) {
          // Whole characters off the end.
          std::size_t last = reason.size() - 1;
          while (last > 0 && (static_cast<std::uint8_t>(reason[last]) & 0xC0) == 0x80) --last;
          reason.resize(last);
        }
        std::string payload;
        payload += static_cast<char>(code >> 8);
        payload += static_cast<char>(code & 0xFF);
        payload += reason;
        stream += maskedFrame(opcode, true, payload, mask);
        expected.push_back({Kind::kClose, false, reason, code, ""});
        ended = true;
        break;
      }
    }
  }
  const std::vector<ws::Event> got = feed(stream);
  fuzz::check(got.size() == expected.size(), "as many events as the frames make");
  for (std::size_t i = 0; i < got.size(); ++i) {
    fuzz::check(sameEvent(got[i], expected[i]), "each event as its frames make it");
  }
  return 0;
}
