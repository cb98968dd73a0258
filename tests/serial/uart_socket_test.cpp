// The whole path of a caller's bytes: the far end of a socketpair, the
// socket line, the 16550A model, its interrupts through the 8259s, the
// driver's rings, and back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "host/line_setting.h"
#include "pc/board.h"
#include "pc/poll.h"
#include "pc/time_source.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "support/machine_scope.h"

namespace serial {
namespace {

constexpr std::uint16_t kCom1 = 0x3F8;

// A fresh machine with COM1 on one end of a socketpair, the serial layer
// started and COM1 open; the test holds the far end (non-blocking).
class UartOverSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    far_ = pair[1];
    fcntl(far_, F_SETFL, fcntl(far_, F_GETFL) | O_NONBLOCK);
    host::LineSetting setting;
    setting.backend = host::LineBackend::kFd;
    setting.fd = pair[0];
    std::string error;
    board_.attachComPort(1, host::openLine(setting, error, &pc::machineMicroseconds));
    ASSERT_NE(board_.line(1), nullptr) << error;
    initPortInterface();
    initUartLayer();
    PortOps.openPort(port_, 0, 2148, 4096);
    ASSERT_EQ(PortStatus, 0);
  }
  void TearDown() override {
    if (port_ != nullptr) PortOps.closePort(port_);
    board_.shutDownLines(0);
    close(far_);
  }

  test_support::MachineScope machine_;
  pc::Board& board_ = machine_.board();
  int far_ = -1;
  PortRecord* port_ = nullptr;
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned x = seed;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

TEST_F(UartOverSocketTest, ABytePassesEachWay) {
  ASSERT_EQ(send(far_, "K", 1, MSG_NOSIGNAL), 1);
  for (int i = 0; i < 1000 && !PortOps.charReady(port_); ++i) pc::pollPoint();
  std::uint8_t ch = 0;
  PortOps.getChar(port_, ch);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(ch, 'K');

  PortOps.putChar(port_, 'y');
  char got = 0;
  for (int i = 0; i < 1000 && read(far_, &got, 1) != 1; ++i) pc::pollPoint();
  EXPECT_EQ(got, 'y');
}

// A mebibyte each way at once, the FIFO on (trigger 14): nothing lost,
// nothing out of order, every byte through the interrupt handler.
TEST_F(UartOverSocketTest, AMebibyteEachWayThroughFifoInterrupts) {
  setFifo(kCom1, true, 14);
  constexpr std::size_t kSize = 1 << 20;
  const std::string to_door = pattern(kSize, 1);
  const std::string from_door = pattern(kSize, 2);
  std::string received, sent_out;
  std::size_t written = 0, queued = 0;
  const std::uint64_t interrupts_before = board_.interruptsDelivered();
  for (int round = 0; round < 2'000'000 && (received.size() < kSize || sent_out.size() < kSize);
       ++round) {
    if (written < kSize) {
      const ssize_t n = send(far_, to_door.data() + written,
                             std::min<std::size_t>(4096, kSize - written), MSG_NOSIGNAL);
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    while (queued < kSize && PortOps.canSend(port_)) {
      PortOps.putChar(port_, static_cast<std::uint8_t>(from_door[queued++]));
    }
    pc::pollPoint();
    while (PortOps.charReady(port_)) {
      std::uint8_t ch = 0;
      PortOps.getChar(port_, ch);
      ASSERT_EQ(PortStatus, 0) << "at byte " << received.size();
      received.push_back(static_cast<char>(ch));
    }
    char buffer[8192];
    const ssize_t n = read(far_, buffer, sizeof buffer);
    if (n > 0) sent_out.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_TRUE(received == to_door) << received.size() << " of " << kSize << " bytes in";
  EXPECT_TRUE(sent_out == from_door) << sent_out.size() << " of " << kSize << " bytes out";
  // A FIFO interrupt carries many bytes: far fewer interrupts than bytes.
  EXPECT_LT(board_.interruptsDelivered() - interrupts_before, kSize);
}

}  // namespace
}  // namespace serial
