// The UART driver on the 16550A model and the 8259 pair: bytes fed on a
// scripted line arrive through real interrupts, bytes put go out to it, and
// line errors and modem-line changes travel the whole way.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "pc/board.h"
#include "pc/cpu.h"
#include "pc/interrupt_vectors.h"
#include "pc/io_bus.h"
#include "pc/poll.h"
#include "pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/port_routines.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "support/machine_scope.h"
#include "support/scripted_line.h"

namespace serial {
namespace {

namespace uart = pc::uart;
constexpr std::uint16_t kCom1 = 0x3F8;

// The start-up state of the serial layer, COM1 on the model, and a fresh
// interrupt table afterwards.
class UartOnBoardTest : public ::testing::Test {
 protected:
  // initPortInterface refills the entry table with stubs, so it must run before a driver puts its
  // own entries there.
  void SetUp() override {
    initPortInterface();
    initUartLayer();
  }
  void TearDown() override {
    // Cleans up after a test that stopped at a failed ASSERT. The fixture's members still exist at
    // this point, so closing can reach the UART's registers.
    if (port != nullptr) closePort(port);
  }

  void open(std::uint16_t rxSize = 2148, std::uint16_t txSize = 4096) {
    // A failed ASSERT in this helper leaves the helper alone; the calling test goes on and
    // TearDown copes with a null port.
    openPort(port, 0, rxSize, txSize);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
  }

  // Poll points until `done`, at most `polls` of them.
  static bool pollUntil(const std::function<bool()>& done, int polls = 20000) {
    // The limit turns a condition that never comes true into a failed check instead of an endless
    // loop.
    for (int i = 0; i < polls && !done(); ++i) pc::pollPoint();
    // Asked once more, so the effect of the last poll counts.
    return done();
  }

  std::string received() {
    std::string bytes;
    while (charReady(port)) {
      std::uint8_t ch = 0;
      getChar(port, ch);
      // getChar reports a line error through PortStatus along with the byte, so the status is
      // checked at every byte.
      EXPECT_EQ(PortStatus, 0) << "at byte " << bytes.size();
      bytes += static_cast<char>(ch);
    }
    return bytes;
  }

  static std::string pattern(std::size_t size) {
    std::string bytes;
    // The factor 7 runs through all 256 byte values, and i / 251 shifts the sequence so that it
    // does not simply repeat: byte 0 is 0, but byte 256 is 1. A lost or doubled block of 256 bytes
    // therefore shows.
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
  }

  // A fresh machine with COM1 on the scripted line.
  test_support::ScriptedLine line;
  // Declared after line and before the members that use it. Members are built in this order and
  // destroyed in reverse, so the line outlives the machine attached to it.
  test_support::MachineScope machine_;
  pc::Board& board = machine_.board();
  pc::Uart16550& uart = board.attachComPort(1, line);
  PortRecord* port = nullptr;
};

TEST_F(UartOnBoardTest, OpenTakesTheUartAndCloseGivesItBackAsTheOptionsSay) {
  struct Case {
    const char* name;
    // Option bits taken away before closing. With none cleared, closePort restores the line
    // settings and zeroes MCR; with 0x30 cleared it leaves both DTR/RTS and the line settings.
    std::uint16_t clear_mask;
    std::uint8_t mcr_after;
    bool dtr_after;
    std::uint32_t baud_after;  // what the line was last set to
  } cases[] = {
      // The UART as found (115200 and DTR/RTS from power-up), then MCR 0.
      {"options as opened", 0x00, 0x00, false, 115200},
      // The door's way: DTR, RTS and the line stay as they are.
      {"after clearOptions 30h", 0x30, 0x03, true, 38400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    // Receive, line status and modem status interrupts are on (bits 0, 2 and 3); the transmit
    // interrupt, bit 1, stays off while nothing is to be sent.
    EXPECT_EQ(pc::inPort(kCom1 + uart::kIer), 0x0D);
    EXPECT_EQ(pc::inPort(kCom1 + uart::kMcr), 0x0B) << "DTR and RTS kept, OUT2 added";
    // Port 0x21 is the first controller's mask register, where a 0 bit lets the interrupt through;
    // 0x10 is bit 4.
    EXPECT_EQ(board.controllers().read(0x21) & 0x10, 0) << "IRQ 4 unmasked";
    EXPECT_TRUE(line.dtr());
    EXPECT_TRUE(line.rts());
    setLine(port, 38400, 0, 8, 1);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_TRUE(line.settings());
    EXPECT_EQ(line.settings()->baud, 38400u);

    clearOptions(port, c.clear_mask);
    closePort(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(pc::inPort(kCom1 + uart::kMcr), c.mcr_after);
    EXPECT_EQ(pc::inPort(kCom1 + uart::kIer), 0x00);
    EXPECT_EQ(line.dtr(), c.dtr_after);
    EXPECT_EQ(line.settings()->baud, c.baud_after);
    // Interrupts 0 to 7 use vectors from 8 upwards, so IRQ 4 is vector 0x0C.
    EXPECT_EQ(pc::interruptVector(0x0C), pc::defaultIrqHandler(4));
    EXPECT_NE(board.controllers().read(0x21) & 0x10, 0) << "IRQ 4 masked again";
    // Back to the power-up MCR for the next row.
    pc::outPort(kCom1 + uart::kMcr, 0x03);
  }
}

TEST_F(UartOnBoardTest, ReceivedBytesReachGetChar) {
  struct Case {
    const char* name;
    bool fifo;
    std::uint8_t trigger;
  } cases[] = {
      {"FIFO off: one byte per interrupt", false, 0},
      {"FIFO, trigger 14", true, 14},
      {"FIFO, trigger 1", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open();
    if (c.fifo) setFifo(kCom1, true, c.trigger);
    // Fits the default receive ring of 2148 bytes, so nothing has to be read while the bytes
    // arrive.
    const std::string sent = pattern(1000);
    line.feed(sent);
    const std::uint64_t delivered_before = board.interruptsDelivered();
    // Both conditions are needed: the line may have handed over its last byte before the handler
    // has moved it into the ring.
    EXPECT_TRUE(pollUntil([&] { return line.unreadBytes() == 0 && port->rxCount == 1000; }));
    // At 14 bytes per interrupt 1000 bytes take about 72 interrupts; one per byte would take 1000.
    if (c.fifo) {
      // Each interrupt drains what the FIFO holds (up to 16 bytes).
      EXPECT_LT(board.interruptsDelivered() - delivered_before, 100u)
          << "about one interrupt per FIFO load";
    }
    EXPECT_EQ(received(), sent);
    // The FIFO is switched off by hand so that the next row starts without it.
    if (c.fifo) setFifo(kCom1, false, 0);
    closePort(port);
  }
}

TEST_F(UartOnBoardTest, PutCharBytesGoOutToTheLine) {
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "no FIFO");
    open();
    if (fifo) setFifo(kCom1, true, 14);
    // Less than the 4096 bytes of the transmit ring, so putChar cannot run out of room even if
    // nothing is sent meanwhile.
    const std::string text = pattern(3000);
    for (char ch : text) {
      putChar(port, static_cast<std::uint8_t>(ch));
      ASSERT_EQ(PortStatus, 0);
    }
    EXPECT_TRUE(pollUntil([&] { return port->txCount == 0; }));
    EXPECT_EQ(line.takeSent(), text);
    EXPECT_TRUE(port->txIdle) << "the transmitter went back to idle";
    // Bit 1 is clear again: the transmit interrupt is on just while there are bytes to send.
    EXPECT_EQ(pc::inPort(kCom1 + uart::kIer), 0x0D);
    if (fifo) setFifo(kCom1, false, 0);
    closePort(port);
  }
}

TEST_F(UartOnBoardTest, AHeldTransmitterFillsTheRing) {
  // Small rings, so the limit is reached after a few steps.
  open(100, 100);
  line.holdTransmitter(true);
  std::string accepted;
  for (int i = 0; canSend(port); ++i) {
    ASSERT_LT(i, 200) << "the ring never filled";
    const auto ch = static_cast<std::uint8_t>('A' + i % 26);
    putChar(port, ch);
    ASSERT_EQ(PortStatus, 0);
    accepted += static_cast<char>(ch);
    pc::pollPoint();
  }
  EXPECT_EQ(port->txCount, 100);
  // The refused byte is not added to accepted, so the last comparison also proves that it never
  // goes out.
  putChar(port, '!');
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_EQ(txFree(port), 0);
  EXPECT_EQ(line.sent(), "");

  line.holdTransmitter(false);
  // An empty ring alone is not enough, as the UART itself can still hold accepted bytes that the
  // line has not seen.
  EXPECT_TRUE(
      pollUntil([&] { return port->txCount == 0 && line.sent().size() == accepted.size(); }));
  EXPECT_EQ(line.takeSent(), accepted);
}

TEST_F(UartOnBoardTest, LineErrorsReachGetChar) {
  struct Case {
    const char* name;
    std::uint8_t errors;
    std::uint16_t status;
  } cases[] = {
      {"parity error", host::line_error::kParity, 12902},
      {"framing error", host::line_error::kFraming, 12903},
      {"both: parity first", host::line_error::kParity | host::line_error::kFraming, 12902},
  };
  // One open port serves all the cases, so an error that stuck to the port would spoil the byte
  // after it.
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line.feed('x', c.errors);
    EXPECT_TRUE(pollUntil([&] { return port->rxCount == 1; }));
    std::uint8_t ch = 0;
    getChar(port, ch);
    // The byte is delivered in spite of its error; the status tells the caller about it.
    EXPECT_EQ(ch, 'x');
    EXPECT_EQ(PortStatus, c.status);
  }

  // Two bytes arrive while interrupts are off: the second overruns.
  {
    // No handler can run in this block, so the first byte is still waiting in the UART when the
    // second comes. Leaving the block lets the interrupt through, and one byte with the overrun
    // status reaches the ring.
    pc::InterruptsOff cpu;
    uart.deliver({'1', 0});
    uart.deliver({'2', 0});
  }
  ASSERT_EQ(port->rxCount, 1);
  std::uint8_t ch = 0;
  getChar(port, ch);
  EXPECT_EQ(ch, '1');
  EXPECT_EQ(PortStatus, 12901);
  line.feed("ok");
  EXPECT_TRUE(pollUntil([&] { return port->rxCount == 2; }));
  // received also checks for status 0, so the overrun must not carry over to these bytes.
  EXPECT_EQ(received(), "ok");
}

TEST_F(UartOnBoardTest, CarrierLossIsSeenThroughTheModemStatusInterrupt) {
  open();
  EXPECT_TRUE(carrierDetect(port));
  line.dropCarrier();
  // carrierDetect looks at the recorded status, so it changes once the interrupt has updated the
  // record at a poll point.
  EXPECT_TRUE(pollUntil([&] { return !carrierDetect(port); }));
  EXPECT_NE(modemStatus(port, 0xFF) & kMsrDcdChanged, 0) << "the change bit is kept";
  // Answers with the change bit still set and clears it afterwards, so one caller sees each change
  // before it is gone.
  EXPECT_EQ(modemStatus(port, 0xF0) & kMsrDcdChanged, kMsrDcdChanged);
  EXPECT_EQ(port->msr & kMsrDcdChanged, 0) << "cleared by the keep mask";
}

}  // namespace
}  // namespace serial
