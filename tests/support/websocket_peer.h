// The browser's side of WebSocket framing, written for the tests apart from
// the door's own (host/websocket_frames.h), so a fault there cannot hide
// behind the same fault here: frames a client sends (masked, or not, for
// the tests of refusals) and the reading of the frames a server sends.
//
//   std::string f = test_support::clientFrame(0x81, "5\r");  // FIN + text, masked
//   test_support::ServerFrames got = test_support::readServerFrames(bytes);
//   got.frames[0].opcode == 0x2 && got.frames[0].payload == "..."
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A client's frame: `first` is the first header byte (FIN, RSV, opcode),
// the payload masked with `mask` unless it is empty. `length_form` forces
// the extended length form (126 or 127) even for a short payload, and
// `declared` a length other than the payload's (a frame the server should
// refuse by its header alone).
inline std::string clientFrame(std::uint8_t first, const std::string& payload,
                               const std::string& mask = "\x37\xfa\x21\x3d", int length_form = 0,
                               std::uint64_t declared = UINT64_MAX) {
  const std::uint64_t length = declared == UINT64_MAX ? payload.size() : declared;
  std::string out(1, static_cast<char>(first));
  const char mask_bit = mask.empty() ? 0 : static_cast<char>(0x80);
  if (length_form == 0 && length < 126) {
    out += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length_form == 126 || (length_form == 0 && length <= 0xFFFF)) {
    out += static_cast<char>(mask_bit | 126);
    out += static_cast<char>((length >> 8) & 0xFF);
    out += static_cast<char>(length & 0xFF);
  } else {
    out += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  out += mask;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    out += mask.empty() ? payload[i] : static_cast<char>(payload[i] ^ mask[i % 4]);
  }
  return out;
}

// A close frame from the client with a code (and a reason).
inline std::string clientClose(std::uint16_t code, const std::string& reason = "") {
  std::string payload = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return clientFrame(0x88, payload + reason);
}

struct ServerFrame {
  bool fin = false;
  int opcode = 0;
  bool masked = false;  // a server's never are
  std::string payload;
  // A close frame's code (0 when it has none).
  int closeCode() const {
    if (opcode != 0x8 || payload.size() < 2) return 0;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
  }
};

struct ServerFrames {
  std::vector<ServerFrame> frames;
  std::string rest;  // the start of a frame not yet whole
  // Every data frame's payload, joined: what the page would show.
  std::string text() const {
    std::string out;
    for (const ServerFrame& f : frames) {
      if (f.opcode <= 0x2) out += f.payload;
    }
    return out;
  }
  // The close frame's code, 0 when none came.
  int closeCode() const {
    for (const ServerFrame& f : frames) {
      if (f.opcode == 0x8) return f.closeCode();
    }
    return 0;
  }
  bool closed() const {
    for (const ServerFrame& f : frames) {
      if (f.opcode == 0x8) return true;
    }
    return false;
  }
};

// The frames in `bytes`, as a browser reads them.
inline ServerFrames readServerFrames(const std::string& bytes) {
  ServerFrames out;
  std::size_t at = 0;
  for (;;) {
    if (bytes.size() - at < 2) break;
    const auto b0 = static_cast<unsigned char>(bytes[at]);
    const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      header = 4;
    } else if (length == 127) {
      header = 10;
    }
    if (bytes.size() - at < header) break;
    if (header > 2) {
      length = 0;
      for (std::size_t i = 2; i < header; ++i) {
        length = (length << 8) | static_cast<unsigned char>(bytes[at + i]);
      }
    }
    const bool masked = (b1 & 0x80) != 0;
    if (masked) header += 4;
    if (bytes.size() - at < header + length) break;
    ServerFrame f;
    f.fin = (b0 & 0x80) != 0;
    f.opcode = b0 & 0x0F;
    f.masked = masked;
    f.payload = bytes.substr(at + header, static_cast<std::size_t>(length));
    out.frames.push_back(f);
    at += header + static_cast<std::size_t>(length);
  }
  out.rest = bytes.substr(at);
  return out;
}

}  // namespace test_support
