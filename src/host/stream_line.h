// StreamLine: a Line over byte-stream descriptors, the engine under the
// stdio, fd:N, tcp, listen and serial-device backends.
//
// What it promises:
// - Nothing blocks. pump() reads only what the receive buffer
//   (kReceiveBufferBytes) has room for, so a flood waits in the kernel, and
//   writes the send queue with non-blocking writes. How a descriptor is used
//   depends on who owns it (Access): a socket goes through recv/send with
//   MSG_DONTWAIT | MSG_NOSIGNAL, someone else's pipe or terminal is polled
//   with a zero time-out before a bounded read or write (PIPE_BUF bytes to
//   a pipe, 256 to a terminal: what each takes once it polls writable),
//   and only a descriptor the line opened itself is O_NONBLOCK. The file
//   status flags of a descriptor the line does not own are never changed.
// - send() always takes the byte. The queue holds what the kernel has not
//   taken yet. Once it holds kBackPressureBytes, readyToSend() is false, so
//   the UART holds its transmitter, the driver's ring fills and the door
//   waits for the caller as on a real line at its speed; bytes beyond
//   kSendQueueBytes (only a UART that stopped waiting sends them) are
//   dropped. A queue that has not drained at all for kStalledSendUs means
//   the caller is gone. A line that has ended takes (and drops) every byte.
// - Output that streams in (the queue grew at this pump and at the one
//   before) is gathered up to kGatherBytes or for kGatherUs before it is
//   written: one system call and one wake-up of the reader per chunk, not
//   per FIFO load (a chunk is half the back pressure, so the UART never
//   holds its transmitter for a chunk that has not left). A pump that finds
//   no new output writes at once, so an echo or a prompt leaves at the
//   first pump after it. Meanwhile input is read every kGatherUs. A socket
//   read that returns less than it had room for took all there was: the
//   next read waits for the next pump.
// - Carrier while open: DCD, DSR and CTS read on while the connection is up.
//   End of file, EIO, POLLHUP, ECONNRESET or a broken pipe (or the stall
//   above) end it, but DCD drops only once receive() has taken the bytes
//   already buffered, so the door sees the caller's last keys first. RI is
//   always off.
// - hangUp(), or dropping DTR after it was on: DCD off from then on, queued
//   output dropped, a socket shut down both ways so the peer sees the end.
//   A descriptor the line does not own is never closed; owned ones are
//   closed when the line is destroyed.
// - For the idle wait: waitFd() is the input descriptor while input can
//   arrive and there is room for it (-1 once the connection ended, so a
//   descriptor at end of file cannot keep the wait awake, and -1 while the
//   receive buffer is full, so bytes the UART has no room for do not
//   either); wantsWritable()
//   is true while output waits and input and output are one descriptor.
//   With two descriptors (stdio) the output's readiness is only tried at
//   pump(), and nextDeadlineUs() asks for a retry kRetryWriteUs after the
//   last try while output waits. Otherwise nextDeadlineUs() is the moment
//   the stall above would end the line while output waits, and 0 when no
//   output waits.
//
// No POSIX header is exposed here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/line.h"

namespace host {

// A monotonic clock in microseconds; tests pass a simulated one.
using MicrosecondClock = std::int64_t (*)();

class StreamLine : public Line {
 public:
  static constexpr std::size_t kReceiveBufferBytes = 4096;
  static constexpr std::size_t kSendQueueBytes = 256 * 1024;
  static constexpr std::size_t kBackPressureBytes = 64 * 1024;
  static constexpr std::int64_t kStalledSendUs = 60'000'000;
  static constexpr std::int64_t kRetryWriteUs = 5'000;
  static constexpr std::size_t kGatherBytes = 32 * 1024;
  static constexpr std::int64_t kGatherUs = 500;

  // How a descriptor is read and written without blocking.
  enum class Access : std::uint8_t {
    kSocket,          // recv/send with MSG_DONTWAIT | MSG_NOSIGNAL
    kPolled,          // poll() with a zero time-out, then a bounded read/write
    kOwnNonBlocking,  // opened here with O_NONBLOCK: plain read/write
  };
  struct Endpoint {
    int fd = -1;
    Access access = Access::kPolled;
    bool owned = false;  // closed by the line when it is destroyed
  };

  // One descriptor for both directions.
  StreamLine(Endpoint both, MicrosecondClock clock);
  // Separate input and output descriptors (stdio).
  StreamLine(Endpoint input, Endpoint output, MicrosecondClock clock);
  ~StreamLine() override;
  StreamLine(const StreamLine&) = delete;
  StreamLine& operator=(const StreamLine&) = delete;

  // The access a descriptor the line does not own gets: kSocket for a
  // socket, kPolled for anything else.
  static Access accessOfShared(int fd);

  bool pump() override;
  std::optional<ReceivedByte> receive() override;
  bool readyToSend() override;
  void send(std::uint8_t byte) override;
  bool sendIfReady(std::uint8_t byte) override;
  void setModemControl(bool dtr, bool rts) override;
  ModemInputs modemInputs() override;
  void setSettings(const LineSettings&) override {}
  void setBreak(bool) override {}
  void hangUp() override;
  int waitFd() const override;
  bool wantsWritable() const override;
  std::int64_t nextDeadlineUs() const override;
  bool outputQueued() const override;
  // getpeername on the input descriptor, when that is a socket.
  std::string peerAddress() const override;

 protected:
  // A line that has no connection yet (listen): attach() gives it one.
  explicit StreamLine(MicrosecondClock clock);
  void attach(Endpoint both);

  // The connection is up and not ended (hung up, or ended with no
  // received byte left to take).
  bool carrierWhileOpen() const;
  bool attached() const { return input_.fd >= 0; }
  bool hungUp() const { return hung_up_; }
  // Stops using the descriptors: DCD off, queue dropped, sockets shut down.
  void endAsHangUp();
  std::int64_t now() const { return clock_(); }
  int inputFd() const { return input_.fd; }

 private:
  bool readInput();
  bool writeOutput();
  // sendIfReady's other cases: an empty queue, a full one, a line not up.
  [[gnu::noinline]] bool sendIfReadyOtherwise(std::uint8_t byte);
  void markEnded();
  std::size_t queuedBytes() const { return send_end_ - send_head_; }
  void appendQueued(std::uint8_t byte);
  // Sets append_limit_ from the queue and the line's state; run after
  // every change of either.
  void refreshAppendLimit();

  Endpoint input_;
  Endpoint output_;
  MicrosecondClock clock_ = nullptr;
  // The most a polled write may carry: what the descriptor takes without
  // blocking once poll() says it is writable.
  std::size_t polled_write_bytes_ = 256;

  std::array<std::uint8_t, kReceiveBufferBytes> received_{};
  std::size_t received_head_ = 0;
  std::size_t received_count_ = 0;

  // The queued bytes are send_queue_[send_head_, send_end_); the storage
  // beyond them is room to append into.
  static constexpr std::size_t kSendQueueStep = 4096;
  std::vector<std::uint8_t> send_queue_;
  std::size_t send_head_ = 0;
  std::size_t send_end_ = 0;
  // sendIfReady appends without a call while send_end_ is below this: the
  // storage's end or the back pressure's, whichever is first, while bytes
  // are queued on a line that is up; 0 otherwise.
  std::size_t append_limit_ = 0;
  std::int64_t last_drain_us_ = 0;  // when the queue last moved (or filled from empty)
  std::int64_t last_write_try_us_ = 0;
  // Gathering of streamed output: bytes ever queued, as the last pump saw
  // them; whether they grew at that pump; whether output is held, and since.
  std::uint64_t queued_total_ = 0;
  std::uint64_t queued_total_seen_ = 0;
  bool grew_at_last_pump_ = false;
  bool gathering_ = false;
  std::int64_t gathering_since_us_ = 0;
  std::int64_t last_read_us_ = 0;

  bool ended_ = false;    // the far end is gone; DCD follows once the buffer is empty
  bool hung_up_ = false;  // hung up from this side: DCD off at once
  bool dtr_ = false;
};

}  // namespace host
