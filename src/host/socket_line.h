// The socket and stdio backends: stdio, fd:N, tcp:HOST:PORT and
// listen:HOST:PORT, all StreamLines (see stream_line.h for what they
// promise about blocking, carrier and the idle wait).
//
// stdio and fd:N use descriptors that belong to the BBS and are shared with
// it: the line never changes their flags and never closes them (a hang-up
// shuts a socket down, and otherwise only stops using it). One that is a
// terminal (a pty the BBS made, in its cooked mode) is taken raw for the
// call, as cfmakeraw has it, and gets its modes back when the line goes,
// or from the crash path (terminal_modes.h): the caller's keys reach the
// door as typed and the terminal echoes none of them. tcp and listen open
// their own sockets, O_NONBLOCK | O_CLOEXEC, closed with the line.
//
//   std::string error;
//   auto line = host::openListenLine("127.0.0.1", 2323, error);
//   while (!line->connected()) { idle; line->pump(); }   // DCD off until then
//
// No POSIX header is exposed here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/process.h"
#include "host/stream_line.h"

namespace host {

// stdio: input from input_fd (normally 0), output to output_fd (normally 1).
// waitFd() is the input; the output's readiness is tried at pump(), with a
// retry deadline while output waits (wantsWritable() stays false, as the
// wait has only the one descriptor). Fails when a descriptor is not open,
// or is a terminal that cannot be set raw.
std::unique_ptr<Line> openStdioLine(int input_fd, int output_fd, std::string& error,
                                    MicrosecondClock clock = &monotonicMicroseconds);

// fd:N: an inherited descriptor, read and written both (a socket, or a pipe
// or terminal, which are polled). Fails when it is not open, or is a
// terminal that cannot be set raw.
std::unique_ptr<Line> openFdLine(int fd, std::string& error,
                                 MicrosecondClock clock = &monotonicMicroseconds);

// tcp:HOST:PORT: resolves the host and connects, giving up after
// kConnectTimeoutMs per address. This is the one call that waits.
constexpr int kConnectTimeoutMs = 10'000;
std::unique_ptr<Line> openTcpLine(const std::string& host, std::uint16_t port, std::string& error,
                                  MicrosecondClock clock = &monotonicMicroseconds);

// listen:HOST:PORT: one caller. The listening socket (SO_REUSEADDR) is made
// here, so an address in use fails the open; pump() accepts one pending
// caller without waiting and then closes the listening socket, so a second
// caller is refused. Until a caller came, DCD is off, waitFd() is the
// listening socket and bytes sent go nowhere; after that it is a socket line.
// Port 0 asks the system for any free port; localPort() and
// listeningAddress() tell which it gave.
class ListenLine : public StreamLine {
 public:
  // `address`: where the socket is bound, "HOST:PORT" as listeningAddress()
  // gives it.
  ListenLine(int listen_fd, std::uint16_t local_port, std::string address, MicrosecondClock clock);
  ~ListenLine() override;

  bool connected() const { return attached(); }
  bool awaitingCaller() const override { return !attached() && listen_fd_ >= 0; }
  std::string listeningAddress() const override {
    return awaitingCaller() ? address_ : std::string();
  }
  // The port listened on.
  std::uint16_t localPort() const { return local_port_; }

  bool pump() override;
  void hangUp() override;
  int waitFd() const override;

 private:
  void closeListener();

  int listen_fd_ = -1;
  std::uint16_t local_port_ = 0;
  std::string address_;
};

std::unique_ptr<ListenLine> openListenLine(const std::string& host, std::uint16_t port,
                                           std::string& error,
                                           MicrosecondClock clock = &monotonicMicroseconds);

}  // namespace host
