#include "host/stream_line.h"

#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

bool wouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// A pipe that polls writable takes PIPE_BUF bytes without blocking. A
// terminal polls writable only while fewer than 256 characters wait in it,
// and its buffer is far larger, so 256 bytes always fit.
std::size_t polledWriteBytes(int fd) {
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return PIPE_BUF;
  return 256;
}

// Polls one descriptor with a zero time-out: the events it reports, 0 for
// none (an interrupted poll is retried at the next pump).
short pollNow(int fd, short events) {
  pollfd p{fd, events, 0};
  if (poll(&p, 1, 0) <= 0) return 0;
  return p.revents;
}

}  // namespace

StreamLine::StreamLine(MicrosecondClock clock) : clock_(clock) {}

StreamLine::StreamLine(Endpoint both, MicrosecondClock clock) : StreamLine(clock) { attach(both); }

StreamLine::StreamLine(Endpoint input, Endpoint output, MicrosecondClock clock)
    : input_(input),
      output_(output),
      clock_(clock),
      polled_write_bytes_(polledWriteBytes(output.fd)) {}

StreamLine::~StreamLine() {
  if (input_.owned && input_.fd >= 0) close(input_.fd);
  // With one descriptor for both directions, a second close could hit an unrelated descriptor that
  // has since been given the same number.
  if (output_.owned && output_.fd >= 0 && output_.fd != input_.fd) close(output_.fd);
}

void StreamLine::attach(Endpoint both) {
  input_ = both;
  output_ = both;
  polled_write_bytes_ = polledWriteBytes(both.fd);
  refreshAppendLimit();
}

StreamLine::Access StreamLine::accessOfShared(int fd) {
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode)) return Access::kSocket;
  return Access::kPolled;
}

bool StreamLine::carrierWhileOpen() const {
  // With three bytes still buffered when the far end goes, this stays true until the third
  // receive(); a hang-up from this side makes it false at once, buffered bytes or not.
  return attached() && !hung_up_ && !(ended_ && received_count_ == 0);
}

void StreamLine::markEnded() {
  ended_ = true;
  send_head_ = send_end_ = 0;
  refreshAppendLimit();
}

bool StreamLine::readInput() {
  bool moved = false;
  while (!ended_ && received_count_ < kReceiveBufferBytes) {
    if (received_head_ > 0) {
      std::memmove(received_.data(), received_.data() + received_head_, received_count_);
      received_head_ = 0;
    }
    std::uint8_t* free_area = received_.data() + received_count_;
    const std::size_t room = kReceiveBufferBytes - received_count_;
    ssize_t got = -1;
    switch (input_.access) {
      case Access::kSocket:
        got = recv(input_.fd, free_area, room, MSG_DONTWAIT);
        break;
      case Access::kPolled: {
        const short events = pollNow(input_.fd, POLLIN);
        if ((events & POLLNVAL) != 0) {
          markEnded();
          return true;
        }
        if ((events & POLLIN) == 0) {
          // A hang-up with no data left to read is the end; with data, the
          // read below drains it first and then sees end of file.
          if ((events & (POLLHUP | POLLERR)) == 0) return moved;
          markEnded();
          return true;
        }
        got = read(input_.fd, free_area, room);
        break;
      }
      case Access::kOwnNonBlocking:
        got = read(input_.fd, free_area, room);
        break;
    }
    if (got > 0) {
      received_count_ += static_cast<std::size_t>(got);
      moved = true;
      // A stream socket answers all it holds up to the room asked for, so
      // a shorter answer leaves nothing to read now.
      if (input_.access == Access::kSocket && static_cast<std::size_t>(got) < room) return moved;
      continue;
    }
    if (got < 0 && wouldBlock(errno)) return moved;
    // End of file, EIO, ECONNRESET and the like: the caller is gone.
    markEnded();
    return true;
  }
  return moved;
}

bool StreamLine::writeOutput() {
  bool moved = false;
  last_write_try_us_ = now();
  while (!ended_ && queuedBytes() > 0) {
    const std::uint8_t* data = send_queue_.data() + send_head_;
    const std::size_t count = queuedBytes();
    ssize_t put = -1;
    switch (output_.access) {
      case Access::kSocket:
        put = ::send(output_.fd, data, count, MSG_DONTWAIT | MSG_NOSIGNAL);
        break;
      case Access::kPolled: {
        const short events = pollNow(output_.fd, POLLOUT);
        if ((events & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          // The reader is gone; a write now would only raise SIGPIPE.
          markEnded();
          return true;
        }
        if ((events & POLLOUT) == 0) return moved;
        put = write(output_.fd, data, std::min(count, polled_write_bytes_));
        break;
      }
      case Access::kOwnNonBlocking:
        put = write(output_.fd, data, count);
        break;
    }
    if (put > 0) {
      send_head_ += static_cast<std::size_t>(put);
      last_drain_us_ = last_write_try_us_;
      moved = true;
      continue;
    }
    if (put == 0 || wouldBlock(errno)) break;
    markEnded();  // EPIPE, ECONNRESET, EIO
    return true;
  }
  if (queuedBytes() == 0) {
    send_head_ = send_end_ = 0;
  } else if (send_head_ >= kSendQueueBytes / 4) {
    std::copy(send_queue_.begin() + static_cast<std::ptrdiff_t>(send_head_),
              send_queue_.begin() + static_cast<std::ptrdiff_t>(send_end_), send_queue_.begin());
    send_end_ -= send_head_;
    send_head_ = 0;
  }
  refreshAppendLimit();
  return moved;
}

bool StreamLine::pump() {
  if (!attached() || hung_up_ || ended_) return false;
  const bool grew = queued_total_ != queued_total_seen_;
  queued_total_seen_ = queued_total_;
  const bool streaming = grew && grew_at_last_pump_;
  grew_at_last_pump_ = grew;
  const std::int64_t now_us = now();
  // While output streams, input is read every kGatherUs: a key that stops
  // a display does not need it sooner, and most reads would find nothing.
  bool moved = false;
  if (!streaming || now_us - last_read_us_ >= kGatherUs) {
    last_read_us_ = now_us;
    moved = readInput();
  }
  if (!ended_ && queuedBytes() > 0) {
    // Held output waits for 4096 bytes, 500 us or a pump without new bytes, whichever is first:
    // held since 1000 us, it is still kept at 1499 and written at 1500.
    if (streaming && queuedBytes() < kGatherBytes &&
        (!gathering_ || now_us - gathering_since_us_ < kGatherUs)) {
      if (!gathering_) gathering_since_us_ = now_us;
      gathering_ = true;
    } else {
      gathering_ = false;
      moved = writeOutput() || moved;
    }
  }
  // Checked after the write, which sets last_drain_us_ when anything went out, so a queue that has
  // just moved is not taken as stalled.
  if (!ended_ && queuedBytes() > 0 && now() - last_drain_us_ >= kStalledSendUs) {
    markEnded();
    moved = true;
  }
  return moved;
}

std::optional<ReceivedByte> StreamLine::receive() {
  if (received_count_ == 0) return std::nullopt;
  const std::uint8_t value = received_[received_head_];
  ++received_head_;
  --received_count_;
  if (received_count_ == 0) received_head_ = 0;
  return ReceivedByte{value, 0};
}

bool StreamLine::readyToSend() {
  // Without a live connection the answer is yes, so a sender does not wait for a queue that will
  // not drain; send() then drops the byte.
  if (!attached() || hung_up_ || ended_) return true;
  return queuedBytes() < kBackPressureBytes;
}

void StreamLine::send(std::uint8_t byte) {
  if (!attached() || hung_up_ || ended_) return;
  const std::size_t queued = queuedBytes();
  if (queued >= kSendQueueBytes) return;
  if (queued == 0) last_drain_us_ = now();
  appendQueued(byte);
  ++queued_total_;
  refreshAppendLimit();
}

bool StreamLine::sendIfReady(std::uint8_t byte) {
  // A byte behind others in the queue, with room in its storage and below
  // the back pressure, on a line that is up: no clock to read, nothing to
  // grow, so the call makes no call of its own and tests one bound.
  if (send_end_ < append_limit_) [[likely]] {
    send_queue_[send_end_++] = byte;
    ++queued_total_;
    return true;
  }
  return sendIfReadyOtherwise(byte);
}

bool StreamLine::sendIfReadyOtherwise(std::uint8_t byte) {
  if (!attached() || hung_up_ || ended_) return true;  // as readyToSend and send
  const std::size_t queued = queuedBytes();
  if (queued >= kBackPressureBytes) return false;
  if (queued == 0) last_drain_us_ = now();
  appendQueued(byte);
  ++queued_total_;
  refreshAppendLimit();
  return true;
}

void StreamLine::refreshAppendLimit() {
  append_limit_ = queuedBytes() != 0 && attached() && !hung_up_ && !ended_
                      ? std::min(send_queue_.size(), send_head_ + kBackPressureBytes)
                      : 0;
}

void StreamLine::appendQueued(std::uint8_t byte) {
  // The storage grows in steps and stays; bytes are queued behind send_end_.
  if (send_end_ == send_queue_.size()) {
    send_queue_.resize(std::max<std::size_t>(kSendQueueStep, 2 * send_queue_.size()));
  }
  send_queue_[send_end_++] = byte;
}

void StreamLine::setModemControl(bool dtr, bool /*rts*/) {
  // Only a change from on to off hangs up, so a first call with DTR off ends nothing. Before a
  // caller is attached there is no connection to end, and a listening line goes on listening.
  if (dtr_ && !dtr && attached()) endAsHangUp();
  dtr_ = dtr;
}

ModemInputs StreamLine::modemInputs() {
  const bool on = carrierWhileOpen();
  return ModemInputs{on, on, on, false};
}

void StreamLine::endAsHangUp() {
  if (hung_up_) return;
  hung_up_ = true;
  send_head_ = send_end_ = 0;
  refreshAppendLimit();
  if (input_.access == Access::kSocket) shutdown(input_.fd, SHUT_RDWR);
  if (output_.access == Access::kSocket && output_.fd != input_.fd) {
    shutdown(output_.fd, SHUT_RDWR);
  }
}

void StreamLine::hangUp() { endAsHangUp(); }

int StreamLine::waitFd() const {
  if (!attached() || hung_up_ || ended_ || received_count_ == kReceiveBufferBytes) return -1;
  return input_.fd;
}

bool StreamLine::outputQueued() const {
  return attached() && !hung_up_ && !ended_ && queuedBytes() > 0;
}

std::string StreamLine::peerAddress() const {
  if (!attached() || input_.access != Access::kSocket) return {};
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(input_.fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return {};
  if (peer.ss_family == AF_INET6) {
    // A dual-stack listener (systemd's ListenStream=513) sees an IPv4
    // caller as ::ffff:a.b.c.d; the log shows the address the caller has.
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      sockaddr_in v4{};
      v4.sin_family = AF_INET;
      // The IPv4 address is the last 4 of the 16 bytes. It is built in `v4` first because `v6`
      // refers to `peer` itself, which the next copy overwrites.
      std::memcpy(&v4.sin_addr, v6.sin6_addr.s6_addr + 12, sizeof v4.sin_addr);
      std::memcpy(&peer, &v4, sizeof v4);
      size = sizeof v4;
    }
  } else if (peer.ss_family != AF_INET) {
    return {};
  }
  char number[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), size, number, sizeof number, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return {};
  }
  return number;
}

bool StreamLine::wantsWritable() const {
  return attached() && !hung_up_ && !ended_ && queuedBytes() > 0 && output_.fd == input_.fd;
}

std::int64_t StreamLine::nextDeadlineUs() const {
  if (!attached() || hung_up_ || ended_ || queuedBytes() == 0) return 0;
  const std::int64_t stall_end_us = last_drain_us_ + kStalledSendUs;
  // When nothing is being gathered the stall end stands in, so that this value has no effect on
  // the minimum.
  const std::int64_t gather_end_us = gathering_ ? gathering_since_us_ + kGatherUs : stall_end_us;
  if (output_.fd == input_.fd) return std::min(stall_end_us, gather_end_us);
  return std::min({stall_end_us, gather_end_us, last_write_try_us_ + kRetryWriteUs});
}

}  // namespace host
