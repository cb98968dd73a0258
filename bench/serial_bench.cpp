// Bytes per second through the serial layer over a socket: putChar (the
// door's way out: the rings, the 16550A model, its THR-empty interrupts, the
// socket line) and getChar (the way in: the socket line, the receive FIFO,
// its interrupts, the receive ring), each against plain write()/read() of
// the same bytes in 4 KiB blocks on the same socketpair, in the same run.
// The counters are the two rates and their ratio (serial / plain).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/line_setting.h"
#include "pc/machine.h"
#include "pc/poll.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"

namespace {

constexpr std::size_t kBytes = 1 << 20;
constexpr std::uint16_t kCom1 = 0x3F8;

struct Rig {
  int door_end = -1;  // the line's descriptor
  int far_end = -1;   // the caller's, non-blocking
  serial::PortRecord* port = nullptr;
};

// The process's machine with COM1 on a socketpair, the serial layer
// started and COM1 open with its FIFO on.
Rig& rig() {
  static Rig r = [] {
    Rig made;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
    made.door_end = pair[0];
    made.far_end = pair[1];
    fcntl(made.far_end, F_SETFL, fcntl(made.far_end, F_GETFL) | O_NONBLOCK);
    host::LineSetting setting;
    setting.backend = host::LineBackend::kFd;
    setting.fd = made.door_end;
    std::string error;
    pc::currentBoard().attachComPort(1, host::openLine(setting, error, &pc::machineMicroseconds));
    serial::initPortInterface();
    serial::initUartLayer();
    serial::PortOps.openPort(made.port, 0, 1000, 1000);
    serial::setFifo(kCom1, true, 14);
    return made;
  }();
  return r;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void drainFarEnd(int fd, std::size_t& got) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    got += static_cast<std::size_t>(n);
  }
}

void BM_SendThroughPutChar(benchmark::State& state) {
  Rig& r = rig();
  const std::string block(4096, 'x');
  double serial_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t queued = 0, got = 0;
    while (got < kBytes) {
      while (queued < kBytes && serial::PortOps.canSend(r.port)) {
        serial::PortOps.putChar(r.port, 'x');
        ++queued;
      }
      pc::pollPoint();
      drainFarEnd(r.far_end, got);
    }
    serial_s += seconds(start);

    start = std::chrono::steady_clock::now();
    std::size_t written = 0;
    got = 0;
    while (got < kBytes) {
      if (written < kBytes) {
        const ssize_t n =
            send(r.door_end, block.data(), std::min(block.size(), kBytes - written), MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      drainFarEnd(r.far_end, got);
    }
    plain_s += seconds(start);
  }
  const double bytes = static_cast<double>(kBytes) * static_cast<double>(state.iterations());
  state.counters["serial_MB_per_s"] = bytes / serial_s / 1e6;
  state.counters["plain_MB_per_s"] = bytes / plain_s / 1e6;
  state.counters["serial_to_plain"] = plain_s / serial_s;
}
BENCHMARK(BM_SendThroughPutChar)->Unit(benchmark::kMillisecond);

void BM_ReceiveThroughGetChar(benchmark::State& state) {
  Rig& r = rig();
  const std::string block(4096, 'y');
  double serial_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::size_t written = 0, got = 0;
    while (got < kBytes) {
      if (written < kBytes) {
        const ssize_t n =
            send(r.far_end, block.data(), std::min(block.size(), kBytes - written), MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      pc::pollPoint();
      while (serial::PortOps.charReady(r.port)) {
        std::uint8_t ch = 0;
        serial::PortOps.getChar(r.port, ch);
        ++got;
      }
    }
    serial_s += seconds(start);

    start = std::chrono::steady_clock::now();
    written = 0;
    got = 0;
    char buffer[4096];
    while (got < kBytes) {
      if (written < kBytes) {
        const ssize_t n =
            send(r.far_end, block.data(), std::min(block.size(), kBytes - written), MSG_NOSIGNAL);
        if (n > 0) written += static_cast<std::size_t>(n);
      }
      const ssize_t n = read(r.door_end, buffer, sizeof buffer);
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    plain_s += seconds(start);
  }
  const double bytes = static_cast<double>(kBytes) * static_cast<double>(state.iterations());
  state.counters["serial_MB_per_s"] = bytes / serial_s / 1e6;
  state.counters["plain_MB_per_s"] = bytes / plain_s / 1e6;
  state.counters["serial_to_plain"] = plain_s / serial_s;
}
BENCHMARK(BM_ReceiveThroughGetChar)->Unit(benchmark::kMillisecond);

}  // namespace
