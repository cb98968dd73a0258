// The UART driver's register accesses, read for read and write for write.
//
// The driver's reads and writes are a function of the driver and of what
// the chips answer. A fixed call on a scripted line (open, a display with
// the FIFO off and on, a held transmitter, a received burst, hardware and
// software flow control, a carrier drop, close), run with and without
// pace, is recorded at the UART's eight ports and the 8259 pair's four as
// (direction, port, value) and compared with the recording in
// driver_trace_expected.h. A change to the chips or the bus that answers
// the driver differently, or a driver that reads or writes in another
// order, shows as the first line that differs.
//
// driver_trace_expected.h was written by this test with
// ARTDESK_WRITE_DRIVER_TRACE=<file>, from the chips and bus before the
// per-access fast paths (the recording the test then compares with).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_trace_expected.h"
#include "pc/board.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"
#include "pc/poll.h"
#include "pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/port_routines.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "support/machine_scope.h"
#include "support/machine_time.h"
#include "support/scripted_line.h"

namespace serial {
namespace {

namespace uart = pc::uart;
namespace pic = pc::pic;
constexpr std::uint16_t kCom1 = 0x3F8;

// Every access to COM1's registers and the 8259 pair's ports, as lines
// "r 3FA C2": registered over the chips, it hands each access on to the
// chip that would have answered it.
class AccessRecorder {
 public:
  explicit AccessRecorder(pc::Board& board)
      : uart_ports_(
            kCom1, uart::kRegisterCount,
            [&board, this](std::uint16_t port) {
              return note('r', port, board.uart(1)->read(static_cast<std::uint16_t>(port - kCom1)));
            },
            [&board, this](std::uint16_t port, std::uint8_t value) {
              note('w', port, value);
              board.uart(1)->write(static_cast<std::uint16_t>(port - kCom1), value);
            }),
        first_pic_(pic::kFirstCommand, 2, picReader(board), picWriter(board)),
        second_pic_(pic::kSecondCommand, 2, picReader(board), picWriter(board)) {}

  std::string text() const { return out_.str(); }

 private:
  std::function<std::uint8_t(std::uint16_t)> picReader(pc::Board& board) {
    return [&board, this](std::uint16_t port) {
      return note('r', port, board.controllers().read(port));
    };
  }
  std::function<void(std::uint16_t, std::uint8_t)> picWriter(pc::Board& board) {
    return [&board, this](std::uint16_t port, std::uint8_t value) {
      note('w', port, value);
      board.controllers().write(port, value);
    };
  }
  std::uint8_t note(char direction, std::uint16_t port, std::uint8_t value) {
    char line[16];
    std::snprintf(line, sizeof line, "%c %X %02X\n", direction, port, value);
    out_ << line;
    return value;
  }

  std::ostringstream out_;
  pc::PortRegistration uart_ports_;
  pc::PortRegistration first_pic_;
  pc::PortRegistration second_pic_;
};

// Poll points until `done` (at most 5000), the clock 100 us on at each.
bool pollUntil(test_support::ManualTime& clock, const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    clock.us += 100;
    pc::pollPoint();
  }
  return done();
}

std::string received(PortRecord* port) {
  std::string bytes;
  while (charReady(port)) {
    std::uint8_t ch = 0;
    getChar(port, ch);
    bytes += static_cast<char>(ch);
  }
  return bytes;
}

void putText(PortRecord* port, const std::string& text) {
  for (char ch : text) putChar(port, static_cast<std::uint8_t>(ch));
}

// What the call sent to the caller and received from it.
struct CallBytes {
  std::string sent;
  std::string received;
  std::uint16_t parity_status = 0;  // getChar's status for the errored byte
};

// The call, start to end, recorded into `recording`.
CallBytes runCall(bool pace, std::string& recording) {
  test_support::ManualTime clock{1'000'000};
  test_support::ScriptedLine line;
  test_support::MachineScope machine;
  test_support::useTime(clock);
  pc::Board& board = machine.board();
  board.attachComPort(1, line, pc::Uart16550::Options{pace});
  initPortInterface();
  initUartLayer();
  CallBytes bytes;
  {
    AccessRecorder recorder(board);
    PortRecord* port = nullptr;
    openPort(port, 0, 200, 200);
    setLine(port, 38400, 0, 8, 1);
    auto drained = [&] { return port->txCount == 0 && (pc::inPort(kCom1 + uart::kLsr) & 0x40); };

    // A display with the FIFO off, then on.
    putText(port, "a display, FIFO off\r\n");
    pollUntil(clock, drained);
    setFifo(kCom1, true, 14);
    putText(port, "a display, FIFO on: forty bytes of art\r\n");
    pollUntil(clock, drained);

    // The caller stops reading for a while.
    line.holdTransmitter(true);
    putText(port, "held");
    for (int i = 0; i < 3; ++i) pc::pollPoint();
    line.holdTransmitter(false);
    pollUntil(clock, drained);

    // A burst from the caller: a FIFO load at the trigger and the rest by
    // the time-out; then a byte with a parity error.
    line.feed("twenty keys at once!");
    pollUntil(clock, [&] { return port->rxCount == 20; });
    bytes.received = received(port);
    line.feed('p', host::line_error::kParity);
    pollUntil(clock, [&] { return port->rxCount == 1; });
    std::uint8_t ch = 0;
    getChar(port, ch);
    bytes.parity_status = PortStatus;
    bytes.received += static_cast<char>(ch);

    // CTS off holds the ring; on again lets it go.
    setHardwareFlow(port, true, 100, 50, 0x08);
    line.setModemInputs({false, true, true, false});
    pollUntil(clock, [&] { return (port->msr & kMsrCts) == 0; });
    putText(port, "cts");
    for (int i = 0; i < 3; ++i) pc::pollPoint();
    line.setModemInputs({false, true, true, true});
    pollUntil(clock, drained);
    setHardwareFlow(port, false, 0, 0, 0);

    // XOFF from the caller holds it, XON lets it go.
    setSoftwareFlow(port, true, 0, 0, 2);
    line.feed("\x13");
    pollUntil(clock, [&] { return port->txHeldByXoff; });
    putText(port, "xoff");
    for (int i = 0; i < 3; ++i) pc::pollPoint();
    line.feed("\x11");
    pollUntil(clock, drained);
    setSoftwareFlow(port, false, 0, 0, 0);

    // The caller hangs up.
    line.dropCarrier();
    pollUntil(clock, [&] { return !carrierDetect(port); });
    setFifo(kCom1, false, 0);
    closePort(port);
    recording = recorder.text();
  }
  bytes.sent = line.takeSent();
  test_support::useTime(nullptr);
  return bytes;
}

// The first line where the two recordings part, with its number.
std::string firstDifference(const std::string& got, const std::string& want) {
  std::istringstream a(got), b(want);
  std::string x, y;
  for (int n = 1;; ++n) {
    const bool more_a = static_cast<bool>(std::getline(a, x));
    const bool more_b = static_cast<bool>(std::getline(b, y));
    if (!more_a && !more_b) return "";
    if (!more_a || !more_b || x != y) {
      return "line " + std::to_string(n) + ": got \"" + (more_a ? x : "(end)") + "\", want \"" +
             (more_b ? y : "(end)") + "\"";
    }
  }
}

TEST(DriverTrace, TheDriverReadsAndWritesAsRecorded) {
  struct Case {
    const char* name;
    bool pace;
    const char* expected;
  } cases[] = {
      {"unpaced", false, kUnpacedDriverTrace},
      {"paced", true, kPacedDriverTrace},
  };
  std::string header =
      "// The UART driver's register accesses in driver_trace_test.cpp's call, as\n"
      "// that test records them (ARTDESK_WRITE_DRIVER_TRACE=<this file>).\n"
      "#pragma once\n\nnamespace serial {\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string recording;
    const CallBytes bytes = runCall(c.pace, recording);
    EXPECT_EQ(bytes.sent,
              "a display, FIFO off\r\na display, FIFO on: forty bytes of art\r\nheldctsxoff");
    EXPECT_EQ(bytes.received, "twenty keys at once!p");
    EXPECT_EQ(bytes.parity_status, 12902);
    EXPECT_EQ(firstDifference(recording, c.expected), "");
    header += std::string("\ninline constexpr const char* k") + (c.pace ? "Paced" : "Unpaced") +
              "DriverTrace = R\"trace(" + recording + ")trace\";\n";
  }
  header += "\n}  // namespace serial\n";
  if (const char* path = std::getenv("ARTDESK_WRITE_DRIVER_TRACE")) std::ofstream(path) << header;
}

}  // namespace
}  // namespace serial
