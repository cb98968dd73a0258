// WebSocketFilter: a Line that speaks WebSocket frames (RFC 6455) over the
// line it wraps, the server's side of a connection whose HTTP upgrade the
// door server has already answered: the door sees the keys typed in the
// browser, and the browser gets the door's output as binary frames.
//
// What it promises:
// - In: the payload of every data message, text or binary, is the
//   caller's keys, in order (a text message's are UTF-8, which the utf8
//   filter above turns into CP437). The reading is host::websocket's
//   FrameReader (websocket_frames.h), with its bounds: a message of at
//   most kMessageBytes, masked frames, well-formed text. A ping is
//   answered with a pong of its payload; a pong is taken and dropped.
// - A close frame from the browser is answered with a close frame of its
//   code (1000 for one without a code), and is a hang-up: once the keys
//   before it are taken, DCD, DSR and CTS read off, as when a caller's
//   modem drops the line. A broken frame (unmasked, too big, text that is
//   not UTF-8, ...) is answered with a close frame of the code for it
//   (1002, 1009, 1007) and ends the call the same way. Bytes after the
//   close are not read.
// - Out: the door's bytes are gathered and sent as one binary frame at
//   each pump(), so a display costs a frame per pump, not per byte; a
//   frame holds at most kFrameBytes, and is cut before a byte that does
//   not continue a UTF-8 sequence (so with the utf8 filter above, a frame
//   never parts a character; at most 3 bytes more). A control frame never
//   goes between a data frame's bytes.
// - The end: finish() (the program's shutdown) sends the frame still
//   gathered and a close frame of 1000, once; the door's later output is
//   dropped. hangUp(), or dropping DTR after it was on, sends the close
//   frame too, and hangs the inner line up once it has left (or after
//   kCloseWaitUs): DCD reads off from the start of that.
// Everything else (the idle wait's descriptor, settings, peer address) is
// the inner line's; nextDeadlineUs() also asks for a pump while output is
// gathered or a hang-up waits for the close frame to leave.
//
//   auto line = std::make_unique<host::WebSocketFilter>(std::move(stdio_line));
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "host/forwarding_line.h"
#include "host/line.h"
#include "host/process.h"
#include "host/stream_line.h"
#include "host/websocket_frames.h"

namespace host {

class WebSocketFilter final : public ForwardingLine {
 public:
  static constexpr std::size_t kMessageBytes = 4096;
  static constexpr std::size_t kFrameBytes = 4096;
  static constexpr std::int64_t kCloseWaitUs = 1'000'000;

  explicit WebSocketFilter(std::unique_ptr<Line> inner,
                           MicrosecondClock clock = &monotonicMicroseconds);

  bool pump() override;
  std::optional<ReceivedByte> receive() override;
  bool readyToSend() override;
  void send(std::uint8_t byte) override;
  void setModemControl(bool dtr, bool rts) override;
  ModemInputs modemInputs() override;
  void hangUp() override;
  void finish() override;
  std::int64_t nextDeadlineUs() const override;
  bool outputQueued() const override;

 private:
  // The gathered output as one binary frame to the inner line.
  void sendGathered();
  // Our close frame (the gathered output first); nothing after it.
  void close(std::uint16_t code);
  void handle(websocket::Event& event);

  MicrosecondClock clock_;
  websocket::FrameReader reader_{websocket::FrameReader::Limits{kMessageBytes}};
  std::deque<std::uint8_t> keys_;  // a message's payload not taken yet
  std::string gathered_;
  bool closed_ = false;  // our close frame went out: no more output, no more input
  bool hang_up_pending_ = false;
  std::int64_t hang_up_at_us_ = 0;
  bool dtr_ = false;
};

}  // namespace host
