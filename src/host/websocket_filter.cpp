/*
 * Carries a byte stream over WebSocket frames on an inner line. Outgoing bytes gather in gathered_
 * until pump(), a full frame or a close sends them as one binary frame; incoming bytes go through
 * reader_, whose events fill keys_ or are answered with a pong or a close. Once closed_ is set,
 * further output is dropped, but keys already decoded can still be taken. The owner has to keep
 * calling pump(), for gathered bytes and for a hang-up that waits on the output queue.
 */
#include "host/websocket_filter.h"

#include <utility>

namespace host {

WebSocketFilter::WebSocketFilter(std::unique_ptr<Line> inner, MicrosecondClock clock)
    : ForwardingLine(std::move(inner)), clock_(clock) {}

void WebSocketFilter::sendGathered() {
  if (gathered_.empty()) return;
  for (const char c : websocket::encodeFrame(websocket::Opcode::kBinary, gathered_)) {
    inner().send(static_cast<std::uint8_t>(c));
  }
  gathered_.clear();
}

void WebSocketFilter::close(std::uint16_t code) {
  if (closed_) return;
  // Gathered data goes first, as no data frame may follow a close frame.
  sendGathered();
  for (const char c : websocket::encodeClose(code)) inner().send(static_cast<std::uint8_t>(c));
  closed_ = true;
}

bool WebSocketFilter::pump() {
  sendGathered();
  bool moved = inner().pump();
  // The line drops once the close frame has left the inner queue, or at the deadline if the far
  // end stops taking bytes.
  if (hang_up_pending_ && (!inner().outputQueued() || clock_() >= hang_up_at_us_)) {
    hang_up_pending_ = false;
    inner().hangUp();
    moved = true;
  }
  return moved;
}

void WebSocketFilter::handle(websocket::Event& event) {
  using Kind = websocket::Event::Kind;
  switch (event.kind) {
    case Kind::kMessage:
      keys_.insert(keys_.end(), event.payload.begin(), event.payload.end());
      break;
    case Kind::kPing:
      for (const char c : websocket::encodeFrame(websocket::Opcode::kPong, event.payload)) {
        inner().send(static_cast<std::uint8_t>(c));
      }
      break;
    case Kind::kPong:
      break;
    case Kind::kClose:
      // kNoStatus stands for a close that carried no code and may not itself be sent in a frame,
      // so it is answered with kNormal.
      close(event.code == websocket::close_code::kNoStatus ? websocket::close_code::kNormal
                                                           : event.code);
      break;
    case Kind::kFault:
      close(event.code);
      break;
  }
}

std::optional<ReceivedByte> WebSocketFilter::receive() {
  // Many bytes complete no event (a frame's header, for instance), so it reads on until there is a
  // key, a close or nothing more to read.
  for (;;) {
    if (!keys_.empty()) {
      const std::uint8_t key = keys_.front();
      keys_.pop_front();
      return ReceivedByte{key, 0};
    }
    if (closed_) return std::nullopt;
    const std::optional<ReceivedByte> in = inner().receive();
    if (!in) return std::nullopt;
    if (std::optional<websocket::Event> event = reader_.take(in->value)) handle(*event);
  }
}

// After a close send() discards its byte, so answering ready keeps a sender from waiting on a line
// that takes no more.
bool WebSocketFilter::readyToSend() { return closed_ || inner().readyToSend(); }

void WebSocketFilter::send(std::uint8_t byte) {
  if (closed_) return;
  // A full frame goes before a byte that starts a character (or once a
  // cut-off sequence would be longer than any).
  const bool continues = (byte & 0xC0) == 0x80;
  // If E2h of E2 96 88 is the byte that fills the frame, 96h and 88h still join it, keeping the
  // character whole.
  if (gathered_.size() >= kFrameBytes && (!continues || gathered_.size() >= kFrameBytes + 3)) {
    sendGathered();
  }
  gathered_.push_back(static_cast<char>(byte));
}

void WebSocketFilter::setModemControl(bool dtr, bool rts) {
  const bool dropped = dtr_ && !dtr;
  dtr_ = dtr;
  if (dropped) {
    hangUp();
    return;
  }
  inner().setModemControl(dtr, rts);
}

void WebSocketFilter::hangUp() {
  keys_.clear();
  if (hang_up_pending_) return;
  close(websocket::close_code::kNormal);
  if (inner().outputQueued()) {
    hang_up_pending_ = true;
    hang_up_at_us_ = clock_() + kCloseWaitUs;
  } else {
    inner().hangUp();
  }
}

void WebSocketFilter::finish() {
  close(websocket::close_code::kNormal);
  inner().finish();
}

ModemInputs WebSocketFilter::modemInputs() {
  ModemInputs in = inner().modemInputs();
  if (!keys_.empty()) {
    // The keys that came before the end are taken first.
    in.dcd = in.dsr = in.cts = true;
  } else if (closed_) {
    in.dcd = in.dsr = in.cts = false;
  }
  return in;
}

std::int64_t WebSocketFilter::nextDeadlineUs() const {
  std::int64_t deadline = inner().nextDeadlineUs();
  const auto consider = [&deadline](std::int64_t t) {
    // An inner deadline of 0 means none, so it must not win as the earliest.
    if (deadline == 0 || t < deadline) deadline = t;
  };
  if (!gathered_.empty()) consider(clock_());
  if (hang_up_pending_) consider(hang_up_at_us_);
  return deadline;
}

bool WebSocketFilter::outputQueued() const { return !gathered_.empty() || inner().outputQueued(); }

}  // namespace host
