// The interrupt handler, the rings and flow control, driven through a
// scripted UART: the handler is run from the port's vector as the CPU runs
// it, and every register access it makes is checked against the script.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serial/port_routines.h"
#include "uart_script.h"

namespace serial::uart_test {
namespace {

using UartServiceTest = UartDriverTest;

// One byte announced by the IIR with the FIFO off.
void scriptReceived(ScriptedPortBus& bus, std::uint8_t byte, std::uint16_t base = kCom1) {
  // With the FIFO off the handler goes from the RBR straight back to the IIR, without an LSR read,
  // so each byte costs one 0x04 answer and one RBR read.
  bus.read(reg(base, uart::kIir), 0x04, "received data").read(reg(base, uart::kRbr), byte, "RBR");
}
// Every character becomes its own IIR and RBR pair within the same interrupt, so the caller
// scripts the handler's end once, after the last of them.
void scriptReceived(ScriptedPortBus& bus, const std::string& bytes) {
  for (char ch : bytes) scriptReceived(bus, static_cast<std::uint8_t>(ch));
}

// A byte going out directly: THR empty, then THR.
void scriptSent(ScriptedPortBus& bus, std::uint8_t byte, std::uint16_t base = kCom1) {
  // 0x20 is the THR-empty bit without the transmitter-empty bit 0x40: room in the THR is enough to
  // send, even while an earlier byte is still shifting out.
  bus.read(reg(base, uart::kLsr), 0x20, "THR empty").write(reg(base, uart::kThr), byte, "THR");
}

// A ring byte: the transmitter-empty interrupt on, then the byte.
void scriptTransmitted(ScriptedPortBus& bus, std::uint8_t byte) {
  // 0x0F is the normal 0x0D plus bit 1, the THR-empty enable. It is written before the byte, and
  // it is what separates a ring byte from a flow control character sent during reception, which
  // leaves the IER alone.
  bus.write(reg(kCom1, uart::kIer), 0x0F, "THR-empty interrupt on");
  scriptSent(bus, byte);
}

// Nothing more pending, the end of interrupt, the re-arm of the IER.
void scriptHandlerEnd(ScriptedPortBus& bus, std::uint8_t ier = 0x0D, std::uint16_t base = kCom1,
                      bool second = false, bool rearm = true) {
  // The handler serves one cause after another until the IIR answers with bit 0 set, so this read
  // closes every interrupt's script. `ier` is what the re-arm finds and writes back: 0x0D
  // normally, 0x0F where the caller has the transmitter interrupt still on.
  bus.read(reg(base, uart::kIir), 0x01, "nothing pending");
  // IRQ 8 to 15 reach the CPU through the first controller's cascade input, so both controllers
  // need an EOI, the second one first.
  if (second) bus.write(pic::kSecondCommand, 0x20, "EOI second controller");
  bus.write(pic::kFirstCommand, 0x20, "EOI first controller");
  // The 8259 inputs are edge triggered on a PC. Writing 0 and then the old enables lets the UART's
  // interrupt line fall and rise again, so a cause that came up during the handler still gives an
  // edge.
  if (rearm) {
    bus.read(reg(base, uart::kIer), ier, "re-arm")
        .write(reg(base, uart::kIer), 0x00, "re-arm")
        .write(reg(base, uart::kIer), ier, "re-arm");
  }
}

// Empties the ring through getChar, with its side effects: PortStatus is overwritten, and with
// receive flow control active an XON or a line coming back would need its own script. Check the
// status and the counters before calling it.
std::string ringBytes(PortRecord* port) {
  std::string bytes;
  std::uint8_t ch = 0;
  while (port->rxCount > 0) {
    getChar(port, ch);
    bytes += static_cast<char>(ch);
  }
  return bytes;
}

// Holds the transmitter on CTS, which the line does not give.
void holdOnCts(PortRecord* port) {
  // Mode 0x08 makes sending wait for CTS high. It touches no receive line, so the call needs no
  // script. Both levels are 10, the lowest resume level accepted, and they fit the receive rings
  // used with this helper.
  setHardwareFlow(port, true, 10, 10, 0x08);
  // A failed ASSERT here leaves just this helper; the calling test runs on.
  ASSERT_EQ(PortStatus, 0);
  // 0x80 is DCD alone, with the CTS bit 0x10 clear. The change is made in the record, where the
  // driver keeps the last modem status, so no register access happens.
  port->msr = 0x80;
}

TEST_F(UartServiceTest, GetCharOnAnEmptyRing) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  std::vector<std::uint16_t> codes;
  port->errorHook = &collectCodes;
  port->errorHookData = &codes;
  std::uint8_t ch = 0;
  getChar(port, ch);
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(PortStatus, 2922);
  // The hook is told 12922, while PortStatus ends as 2922, the same code less 10000. Since 0xFF
  // can also be a genuine received byte, the status is what tells an empty ring from data.
  EXPECT_EQ(codes, std::vector<std::uint16_t>{12922});
  EXPECT_FALSE(charReady(port));
}

TEST_F(UartServiceTest, BytesIntoAFullRingAreCountedAndReportedOnce) {
  PortRecord* port = openCom1(10, 10);
  ASSERT_NE(port, nullptr);
  scriptReceived(bus, "abcdefghijklmno");  // 5 more than the ring holds
  scriptHandlerEnd(bus);
  // The handler has to read the RBR for the five lost bytes as well, since that read is what
  // clears the received-data condition. The ring keeps the oldest bytes, a to j, and drops k to o.
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->rxCount, 10);
  EXPECT_EQ(port->rxOverflows, 5);
  EXPECT_TRUE(charReady(port));

  std::uint8_t ch = 0;
  getChar(port, ch);
  EXPECT_EQ(ch, 'a');
  // The loss is reported along with a valid byte: 'a' is delivered, the status is 12921 and the
  // count goes back to 0. That is why the next call, for 'b', ends with status 0.
  EXPECT_EQ(PortStatus, 12921);
  EXPECT_EQ(port->rxOverflows, 0);
  getChar(port, ch);
  EXPECT_EQ(ch, 'b');
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(ringBytes(port), "cdefghij");
}

TEST_F(UartServiceTest, FifoIsDrainedInOneInterrupt) {
  // An IIR of 0xC1 at opening means a FIFO found on. The detection then leaves it on, and the
  // handler drains it by the LSR instead of returning to the IIR after each byte.
  PortRecord* port = openCom1(10, 10, FoundUart{.iir = 0xC1});
  ASSERT_NE(port, nullptr);
  // Cleared so that the value checked below comes from this interrupt alone. The handler ORs its
  // LSR reads together: 0x61, 0x60 and 0x68 give 0x69. Bit 0 of each read decides whether another
  // RBR read follows, so 0x68 ends the drain but its framing bit is still kept.
  port->lsr = 0;
  bus.read(reg(kCom1, uart::kIir), 0xC4, "received data, FIFO")
      .read(reg(kCom1, uart::kRbr), 'x')
      .read(reg(kCom1, uart::kLsr), 0x61, "more waiting")
      .read(reg(kCom1, uart::kRbr), 'y')
      .read(reg(kCom1, uart::kLsr), 0x60, "FIFO empty")
      // A character time-out is served as received data.
      .read(reg(kCom1, uart::kIir), 0xCC, "time-out")
      .read(reg(kCom1, uart::kRbr), 'z')
      .read(reg(kCom1, uart::kLsr), 0x68, "framing error on the way");
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->lsr, 0x69);
  EXPECT_EQ(ringBytes(port), "xyz");
}

TEST_F(UartServiceTest, FullRingInFifoModeGoesBackToTheIir) {
  PortRecord* port = openCom1(10, 10, FoundUart{.iir = 0xC1});
  ASSERT_NE(port, nullptr);
  bus.read(reg(kCom1, uart::kIir), 0xC4);
  for (char ch : std::string("0123456789")) {
    bus.read(reg(kCom1, uart::kRbr), static_cast<std::uint8_t>(ch))
        .read(reg(kCom1, uart::kLsr), 0x61);
  }
  // The eleventh byte is lost and the LSR is not read after it.
  bus.read(reg(kCom1, uart::kRbr), 'A').read(reg(kCom1, uart::kIir), 0xC4);
  // The IIR still announced data, so the handler took this byte too, and with the ring still full
  // it is lost like 'A'. The next access is again the IIR, here the one that starts the handler's
  // end.
  bus.read(reg(kCom1, uart::kRbr), 'B');
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->rxOverflows, 2);
  EXPECT_EQ(ringBytes(port), "0123456789");
}

// getChar reports one condition per call, in the order overrun (0x02), parity (0x04), framing
// (0x08), dropped bytes. Reporting a line error clears all three error bits at once, so 0x6A
// becomes 0x60, but leaves the drop count for a later call. The break bit 0x10 is neither reported
// nor cleared.
TEST_F(UartServiceTest, LineErrorsAreReportedByTheNextGetChar) {
  struct Case {
    const char* name;
    std::uint8_t lsr;  // as the line status interrupt reads it
    std::uint16_t overflows;
    std::uint16_t status;
    std::uint8_t lsr_after;
    std::uint16_t overflows_after;
  } cases[] = {
      {"overrun and framing: overrun, both cleared", 0x6A, 0, 12901, 0x60, 0},
      {"parity", 0x64, 0, 12902, 0x60, 0},
      {"framing", 0x68, 0, 12903, 0x60, 0},
      {"parity and framing: parity, both cleared", 0x6C, 0, 12902, 0x60, 0},
      {"break alone is not reported", 0x70, 0, 0, 0x70, 0},
      {"an error goes before dropped bytes", 0x62, 3, 12901, 0x60, 3},
      {"dropped bytes", 0x60, 3, 12921, 0x60, 0},
  };
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is shared by all rows and the handler ORs into this field, so bits left by the row
    // before, such as the break bit, would spoil the next result.
    port->lsr = 0;
    bus.read(reg(kCom1, uart::kIir), 0x06, "line status").read(reg(kCom1, uart::kLsr), c.lsr);
    scriptReceived(bus, 'q');
    scriptHandlerEnd(bus);
    interrupt(port);
    EXPECT_TRUE(bus.finished());
    // Set by hand after the interrupt: the 100-byte ring never fills here, so no real drop could
    // produce the count.
    port->rxOverflows = c.overflows;
    std::uint8_t ch = 0;
    getChar(port, ch);
    EXPECT_EQ(ch, 'q') << "the byte is delivered all the same";
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port->lsr, c.lsr_after);
    EXPECT_EQ(port->rxOverflows, c.overflows_after);
  }
}

TEST_F(UartServiceTest, PeekChar) {
  PortRecord* port = openCom1(10, 10);
  ASSERT_NE(port, nullptr);
  // Eight in, six out, six more in: the waiting bytes wrap round the ring.
  scriptReceived(bus, "abcdefgh");
  scriptHandlerEnd(bus);
  interrupt(port);
  std::uint8_t ch = 0;
  for (int i = 0; i < 6; ++i) getChar(port, ch);
  scriptReceived(bus, "ijklmn");
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  // The ring has 10 cells. a to h filled cells 0 to 7, and i to n went into 8, 9 and 0 to 3. With
  // the out position at cell 6, position 1 is 'g', position 4 is 'j' in cell 9 and position 5 is
  // 'k' in cell 0.
  ASSERT_EQ(port->rxCount, 8);

  struct Case {
    const char* name;
    std::uint16_t position;
    std::uint8_t ch;
    std::uint16_t status;
  } cases[] = {
      {"1 is the next byte", 1, 'g', 0},        {"across the end of the ring", 5, 'k', 0},
      {"rxCount is the newest", 8, 'n', 0},     {"rxCount + 1", 9, 0xFF, 2922},
      {"beyond the ring size", 11, 0xFF, 2922}, {"0", 0, '?', 18904},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that tells the two failures apart: position 0 is refused with 18904 and leaves the
    // variable alone, while a position past the newest byte sets it to 0xFF with 2922.
    ch = '?';
    peekChar(port, ch, c.position);
    EXPECT_EQ(ch, c.ch);
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port->rxCount, 8) << "nothing is removed";
  }
}

TEST_F(UartServiceTest, HeldTransmitterFillsTheRingAndCtsReleasesIt) {
  PortRecord* port = openCom1(100, 10);
  ASSERT_NE(port, nullptr);
  holdOnCts(port);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(canSend(port)) << i;
    putChar(port, static_cast<std::uint8_t>('0' + i));
    EXPECT_EQ(PortStatus, 0);
  }
  EXPECT_FALSE(canSend(port));
  EXPECT_EQ(hardwareFlowState(port), 2) << "sending held";
  // The eleventh byte is refused, not queued over an older one; the bytes sent further down are
  // exactly 0 to 9.
  putChar(port, 'X');
  EXPECT_EQ(PortStatus, 12921);
  std::uint16_t rx_free = 0, tx_free = 0, rx_used = 0, tx_used = 0;
  bufferCounts(port, rx_free, tx_free, rx_used, tx_used);
  EXPECT_EQ(rx_free, 100);
  EXPECT_EQ(tx_free, 0);
  EXPECT_EQ(rx_used, 0);
  EXPECT_EQ(tx_used, 10);
  EXPECT_TRUE(bus.finished()) << "nothing was sent";

  // CTS comes back: the modem status interrupt starts the transmitter.
  bus.read(reg(kCom1, uart::kIir), 0x00, "modem status").read(reg(kCom1, uart::kMsr), 0x91);
  // 0x91 has CTS (0x10) back, with its change bit 0x01. The handler then starts the transmitter
  // itself, because a held port has no THR-empty interrupt pending that could do it. The first
  // byte leaves nine in the ring.
  scriptTransmitted(bus, '0');
  scriptHandlerEnd(bus, 0x0F);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->msr, 0x91);
  EXPECT_EQ(port->txCount, 9);
  EXPECT_TRUE(port->txIntOn);
  EXPECT_FALSE(port->txIdle);
  EXPECT_EQ(hardwareFlowState(port), 1);

  // One byte per transmitter-empty interrupt; the last one switches it off.
  for (char ch : std::string("123456789")) {
    // The handler reads the LSR when it serves this cause, and the sending routine reads it again
    // before it loads the THR, so two LSR answers are needed per byte.
    bus.read(reg(kCom1, uart::kIir), 0x02, "THR empty").read(reg(kCom1, uart::kLsr), 0x60);
    scriptTransmitted(bus, static_cast<std::uint8_t>(ch));
    scriptHandlerEnd(bus, 0x0F);
    interrupt(port);
    EXPECT_TRUE(bus.finished()) << ch;
  }
  bus.read(reg(kCom1, uart::kIir), 0x02, "THR empty")
      .read(reg(kCom1, uart::kLsr), 0x60)
      .write(reg(kCom1, uart::kIer), 0x0D, "THR-empty interrupt off");
  // The eleventh interrupt finds the ring empty. Only then does the port count as idle, which lets
  // the next putChar send directly instead of waiting for an interrupt that will not come.
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->txCount, 0);
  EXPECT_FALSE(port->txIntOn);
  EXPECT_TRUE(port->txIdle);
}

TEST_F(UartServiceTest, PutCharStartsAnIdleTransmitterAndQueuesBehindARunningOne) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  scriptTransmitted(bus, 'A');
  putChar(port, 'A');
  EXPECT_TRUE(bus.finished());
  EXPECT_FALSE(port->txIdle);
  EXPECT_EQ(port->txCount, 0);
  // Nothing is scripted for 'B': while txIdle is false putChar just stores the byte and leaves the
  // UART alone.
  putChar(port, 'B');
  EXPECT_EQ(port->txCount, 1) << "waits for the transmitter-empty interrupt";
  EXPECT_EQ(PortStatus, 0);
}

TEST_F(UartServiceTest, XoffAndXonFromTheRemote) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    std::string ring;
  } cases[] = {
      {"obeyed: never stored", 2, "ab"},
      {"flow control off: ordinary bytes", 0,
       "a\x13"
       "b\x11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    setSoftwareFlow(port, c.mode != 0, 0, 0, c.mode);
    ASSERT_EQ(PortStatus, 0) << "without bit 0 the levels are not tested";
    // The literal is split because a hex escape takes every hex digit after it: "\x13b" would be
    // one escape and not XOFF followed by 'b'.
    scriptReceived(bus,
                   "a\x13"
                   "b");
    scriptHandlerEnd(bus);
    interrupt(port);
    EXPECT_EQ(port->txHeldByXoff, c.mode != 0);
    EXPECT_EQ(softwareFlowState(port), c.mode != 0 ? 2 : 0);
    scriptReceived(bus, 0x11);
    scriptHandlerEnd(bus);
    interrupt(port);
    EXPECT_TRUE(bus.finished());
    EXPECT_FALSE(port->txHeldByXoff);
    EXPECT_EQ(ringBytes(port), c.ring);
    forgetPort(port);
  }
}

TEST_F(UartServiceTest, XonReleasesATransmitterHeldByXoff) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  setSoftwareFlow(port, true, 0, 0, 2);
  scriptReceived(bus, 0x13);
  scriptHandlerEnd(bus);
  interrupt(port);
  putChar(port, 'z');
  EXPECT_TRUE(bus.finished()) << "held: nothing sent";
  // txBlocked tells who holds the transmitter: 1 for a modem line, 2 for a received XOFF.
  EXPECT_EQ(port->txBlocked, 2);

  // The byte before the XOFF has gone: with the ring held, the
  // transmitter-empty interrupt is switched off instead of sending.
  port->txIntOn = true;
  bus.read(reg(kCom1, uart::kIir), 0x02, "THR empty").read(reg(kCom1, uart::kLsr), 0x60);
  bus.write(reg(kCom1, uart::kIer), 0x0D, "THR-empty interrupt off");
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_FALSE(port->txIntOn);
  EXPECT_EQ(port->txCount, 1);

  // The XON is taken out of the data and restarts the transmitter within the same interrupt, so
  // the IER, LSR and THR accesses for 'z' come before the handler reads the IIR again.
  scriptReceived(bus, 0x11);
  scriptTransmitted(bus, 'z');
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(port->txCount, 0);
  EXPECT_EQ(port->txBlocked, 0);
}

TEST_F(UartServiceTest, XoffGoesOutOnceAtTheStopLevelAndXonBelowTheResumeLevel) {
  struct Case {
    const char* name;
    // A 16-bit 35000 read as signed would be -30536, so the second row fails if any level
    // comparison loses its unsignedness.
    std::uint16_t ring, stop, resume;
  } cases[] = {
      {"levels 100/50", 200, 100, 50},
      // Above 32767: the counts compare unsigned.
      {"40000-byte ring, levels 35000/20000", 40000, 35000, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = openCom1(c.ring, 100);
    ASSERT_NE(port, nullptr);
    setSoftwareFlow(port, true, c.stop, c.resume, 1);
    ASSERT_EQ(PortStatus, 0);
    for (int i = 0; i < c.stop; ++i) scriptReceived(bus, static_cast<std::uint8_t>('a' + i % 26));
    // The next byte arrives while `stop` are waiting: XOFF, then the byte.
    bus.read(reg(kCom1, uart::kIir), 0x04).read(reg(kCom1, uart::kRbr), '!');
    // The test is made on the count before the new byte is added: with stop at 100, the 101st byte
    // triggers the XOFF. It goes directly to the THR, past the transmit ring and without an IER
    // write, so queued data cannot delay it.
    scriptSent(bus, 0x13);
    scriptReceived(bus, '?');  // no second XOFF
    scriptHandlerEnd(bus);
    interrupt(port);
    EXPECT_TRUE(bus.finished());
    EXPECT_TRUE(port->xoffSent);
    EXPECT_EQ(softwareFlowState(port), 3);
    EXPECT_EQ(port->rxCount, c.stop + 2);

    std::uint8_t ch = 0;
    while (port->rxCount > c.resume) getChar(port, ch);
    EXPECT_TRUE(bus.finished()) << "no XON at the resume level";
    // XON needs the count below the resume level, not at it. With resume 50 the loop stops at 50
    // waiting, and this getChar takes it to 49. xoffSent is cleared with it, which keeps the
    // following call from sending a second XON.
    scriptSent(bus, 0x11);
    getChar(port, ch);
    EXPECT_TRUE(bus.finished());
    EXPECT_FALSE(port->xoffSent);
    EXPECT_EQ(softwareFlowState(port), 1);
    getChar(port, ch);  // nothing more goes out

    forgetPort(port);
  }
}

TEST_F(UartServiceTest, FlushAfterXoffQueuesXon) {
  PortRecord* port = openCom1(20, 10);
  ASSERT_NE(port, nullptr);
  setSoftwareFlow(port, true, 10, 10, 1);
  for (char ch : std::string("0123456789")) scriptReceived(bus, static_cast<std::uint8_t>(ch));
  scriptReceived(bus, 'A');
  scriptSent(bus, 0x13);
  scriptHandlerEnd(bus);
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  ASSERT_TRUE(port->xoffSent);

  holdOnCts(port);  // so the XON stays in the ring where it can be seen
  // Emptying the receive ring owes the remote an XON. Here it goes through the transmit ring,
  // unlike the one from getChar, so it obeys the CTS hold and can be inspected at txOut.
  flushBuffers(port, true, false);
  EXPECT_EQ(port->rxCount, 0);
  EXPECT_FALSE(port->xoffSent);
  EXPECT_EQ(port->txCount, 1);
  EXPECT_EQ(*port->txOut, 0x11);
  EXPECT_EQ(port->rxOverflows, 0);

  // Flushing the transmit ring discards the queued XON as well, as it is an ordinary ring byte by
  // now.
  flushBuffers(port, false, true);
  EXPECT_EQ(port->txCount, 0);
  EXPECT_EQ(port->txOut, port->txIn);
}

TEST_F(UartServiceTest, ReceiveLinesDropAtTheStopLevelAndComeBack) {
  struct Case {
    const char* name;
    std::uint16_t mode;
    std::uint8_t dropped_mcr;
    bool by_flush;  // else by getChar below the resume level
  } cases[] = {
      {"DTR, back through getChar", 0x01, 0x0A, false},
      {"RTS, back through getChar", 0x02, 0x09, false},
      {"DTR, back through a flush", 0x01, 0x0A, true},
      {"RTS, back through a flush", 0x02, 0x09, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    // 0x0B is DTR (1), RTS (2) and OUT2 (8). Dropping DTR gives 0x0A and dropping RTS 0x09; OUT2
    // has to stay on, since on a PC it gates the UART's interrupt onto the bus.
    ASSERT_EQ(port->mcr, 0x0B);
    setHardwareFlow(port, true, 20, 10, c.mode);
    ASSERT_EQ(PortStatus, 0);
    for (int i = 0; i < 20; ++i) scriptReceived(bus, 'r');
    // The 21st byte finds 20 waiting and drops the line. The one after it causes no second MCR
    // write, because rxLinesDropped is already set.
    bus.read(reg(kCom1, uart::kIir), 0x04).read(reg(kCom1, uart::kRbr), 's');
    bus.write(reg(kCom1, uart::kMcr), c.dropped_mcr, "line dropped");
    scriptReceived(bus, 't');
    scriptHandlerEnd(bus);
    interrupt(port);
    EXPECT_TRUE(bus.finished());
    EXPECT_TRUE(port->rxLinesDropped);
    EXPECT_EQ(hardwareFlowState(port), 3);

    if (c.by_flush) {
      bus.write(reg(kCom1, uart::kMcr), 0x0B, "line back");
      flushBuffers(port, true, false);
    } else {
      std::uint8_t ch = 0;
      while (port->rxCount > 10) getChar(port, ch);
      EXPECT_TRUE(bus.finished()) << "not back at the resume level";
      // As with XON, the line returns below the resume level: the loop leaves 10 waiting and this
      // getChar makes it 9. A flush gets there in one step.
      bus.write(reg(kCom1, uart::kMcr), 0x0B, "line back");
      getChar(port, ch);
    }
    EXPECT_TRUE(bus.finished());
    EXPECT_FALSE(port->rxLinesDropped);
    EXPECT_EQ(port->mcr, 0x0B);
    forgetPort(port);
  }
}

TEST_F(UartServiceTest, SetHardwareFlow) {
  struct Case {
    const char* name;
    bool enable;
    // The low four bits of the mode choose DTR, RTS, DSR and CTS, and the same bit four places up
    // makes that line active low. So 0x44 is DSR expected low: mask 0x20, expected value 0x00.
    std::uint16_t stop, resume, mode;
    std::uint16_t status;
    std::uint8_t line_mask, line_expect, rx_line_mask, rx_line_on_state;
  } cases[] = {
      {"DTR", true, 50, 20, 0x01, 0, 0x00, 0x00, 0x01, 0x01},
      {"DTR on when low", true, 50, 20, 0x11, 0, 0x00, 0x00, 0x01, 0x00},
      {"RTS", true, 50, 20, 0x02, 0, 0x00, 0x00, 0x02, 0x02},
      {"RTS on when low", true, 50, 20, 0x22, 0, 0x00, 0x00, 0x02, 0x00},
      {"DSR", true, 50, 20, 0x04, 0, 0x20, 0x20, 0x00, 0x00},
      {"DSR expected low", true, 50, 20, 0x44, 0, 0x20, 0x00, 0x00, 0x00},
      {"CTS", true, 50, 20, 0x08, 0, 0x10, 0x10, 0x00, 0x00},
      {"CTS expected low", true, 50, 20, 0x88, 0, 0x10, 0x00, 0x00, 0x00},
      {"all, on-states high", true, 100, 10, 0x0F, 0, 0x30, 0x30, 0x03, 0x03},
      {"all, on-states low", true, 100, 100, 0xFF, 0, 0x30, 0x00, 0x03, 0x00},
      {"stop level 5", true, 5, 5, 0x01, 18901, 0x30, 0x10, 0x02, 0x02},
      {"resume below 10", true, 50, 9, 0x01, 18901, 0x30, 0x10, 0x02, 0x02},
      {"resume above stop", true, 50, 51, 0x01, 18901, 0x30, 0x10, 0x02, 0x02},
      {"stop above the ring", true, 101, 20, 0x01, 18901, 0x30, 0x10, 0x02, 0x02},
      {"mode 0", true, 50, 20, 0x00, 18904, 0x30, 0x10, 0x02, 0x02},
      {"disabled", false, 0, 0, 0x00, 0, 0x00, 0x10, 0x00, 0x02},
  };
  PortRecord* port = openCom1(100, 100);
  ASSERT_NE(port, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Settings from before, which a refused call leaves.
    port->lineMask = 0x30;
    port->lineExpect = 0x10;
    port->rxLineMask = 0x02;
    port->rxLineOnState = 0x02;
    // 77 fits no row's levels, so it shows whether a call stored new ones. Disabling succeeds too
    // but clears just the two masks; the levels, lineExpect and rxLineOnState stay as they were.
    port->hwStopLevel = port->hwResumeLevel = 77;
    PortStatus = 4711;
    setHardwareFlow(port, c.enable, c.stop, c.resume, c.mode);
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port->lineMask, c.line_mask);
    EXPECT_EQ(port->lineExpect, c.line_expect);
    EXPECT_EQ(port->rxLineMask, c.rx_line_mask);
    EXPECT_EQ(port->rxLineOnState, c.rx_line_on_state);
    const bool taken = c.status == 0 && c.enable;
    EXPECT_EQ(port->hwStopLevel, taken ? c.stop : 77);
    EXPECT_EQ(port->hwResumeLevel, taken ? c.resume : 77);
  }
}

TEST_F(UartServiceTest, SetSoftwareFlow) {
  struct Case {
    const char* name;
    bool enable;
    std::uint16_t stop, resume;
    std::uint8_t mode;
    std::uint16_t status;
    std::uint8_t mode_after;
  } cases[] = {
      {"both ways", true, 80, 40, 3, 0, 3},
      {"obey only: levels not tested", true, 0, 0, 2, 0, 2},
      {"stop level 5", true, 5, 5, 1, 18901, 2},
      {"resume above stop", true, 50, 60, 1, 18901, 2},
      {"stop above the ring", true, 101, 50, 3, 18901, 2},
      {"disabled", false, 80, 40, 3, 0, 0},
  };
  PortRecord* port = openCom1(100, 100);
  ASSERT_NE(port, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port->swFlowMode = 2;
    port->xoffSent = port->txHeldByXoff = true;
    PortStatus = 4711;
    setSoftwareFlow(port, c.enable, c.stop, c.resume, c.mode);
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port->swFlowMode, c.mode_after);
    const bool taken = c.status == 0 && c.enable;
    if (taken) {
      EXPECT_EQ(port->swStopLevel, c.stop);
      EXPECT_EQ(port->swResumeLevel, c.resume);
    }
    // Enabling starts with both flags clear. A refused call leaves them, and so does disabling,
    // which sets the mode to 0; softwareFlowState then returns 0 whatever the flags say.
    EXPECT_EQ(port->xoffSent, !taken);
    EXPECT_EQ(port->txHeldByXoff, !taken);
  }
}

TEST_F(UartServiceTest, FlowStates) {
  struct Case {
    const char* name;
    std::uint8_t line_mask, rx_line_mask, tx_blocked;
    bool lines_dropped;
    // 0 is off, 1 on with nothing held, 2 sending held, 3 receiving held, 4 both. With no line
    // selected, or software mode 0, the state is 0 even if hold flags are still set.
    std::uint8_t state;
  } hardware[] = {
      {"off", 0x00, 0x00, 1, true, 0},
      {"on", 0x10, 0x00, 0, false, 1},
      {"sending held", 0x10, 0x00, 1, false, 2},
      {"held by XOFF is not hardware's", 0x10, 0x00, 2, false, 1},
      {"receiving held", 0x00, 0x01, 0, true, 3},
      {"both", 0x20, 0x02, 1, true, 4},
  };
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  for (const Case& c : hardware) {
    port->lineMask = c.line_mask;
    port->rxLineMask = c.rx_line_mask;
    port->txBlocked = c.tx_blocked;
    port->rxLinesDropped = c.lines_dropped;
    EXPECT_EQ(hardwareFlowState(port), c.state) << "hardware: " << c.name;
  }
  struct SoftCase {
    const char* name;
    std::uint8_t mode;
    bool xoff_sent, held;
    std::uint8_t state;
  } software[] = {
      {"off", 0, true, true, 0},           {"on", 1, false, false, 1},
      {"sending held", 2, false, true, 2}, {"receiving held", 1, true, false, 3},
      {"both", 3, true, true, 4},
  };
  for (const SoftCase& c : software) {
    port->swFlowMode = c.mode;
    port->xoffSent = c.xoff_sent;
    port->txHeldByXoff = c.held;
    EXPECT_EQ(softwareFlowState(port), c.state) << "software: " << c.name;
  }
}

TEST_F(UartServiceTest, SetFlowChars) {
  struct Case {
    const char* name;
    std::uint8_t xon, xoff;
    bool resume, held;
    std::uint8_t xon_after, xoff_after;
    bool sends;
  } cases[] = {
      {"new characters", 0x51, 0x53, false, false, 0x51, 0x53, false},
      {"equal characters change nothing", 0x41, 0x41, false, false, 0x11, 0x13, false},
      {"resume restarts a held transmitter", 0x11, 0x13, true, true, 0x11, 0x13, true},
      {"resume with nothing held", 0x11, 0x13, true, false, 0x11, 0x13, false},
      {"held without resume stays held", 0x11, 0x13, false, true, 0x11, 0x13, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    setSoftwareFlow(port, true, 0, 0, 2);
    port->txHeldByXoff = c.held;
    // With the hold set, putChar queues the byte without touching the UART. That gives the resume
    // case something to send; without resume it stays in the ring.
    if (c.held) putChar(port, 'w');  // stays in the ring
    EXPECT_TRUE(bus.finished());
    PortStatus = 4711;
    if (c.sends) scriptTransmitted(bus, 'w');
    setFlowChars(port, c.xon, c.xoff, c.resume);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(PortStatus, 4711) << "not cleared";
    EXPECT_EQ(port->xonChar, c.xon_after);
    EXPECT_EQ(port->xoffChar, c.xoff_after);
    EXPECT_EQ(port->txHeldByXoff, c.held && !c.resume);
    forgetPort(port);
  }
}

TEST_F(UartServiceTest, EndOfInterruptAndReArm) {
  struct Case {
    const char* name;
    std::uint8_t irq, vector;
    UartType type;
    bool second, rearm;
  } cases[] = {
      {"IRQ 4", 4, 0x0C, UartType::k16550A, false, true},
      {"IRQ 10: second controller first", 10, 0x72, UartType::k16550A, true, true},
      {"8250B: no re-arm", 4, 0x0C, UartType::k8250B, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetUartLayer();
    setPortDefaults(0, 0, c.irq, c.vector);
    // The scripts answer mask reads from this object and update it, so each row starts again from
    // 0xF8 and 0xFF. For IRQ 10 the second mask ends as 0xFB and the first stays 0xF8, IRQ 2 being
    // open already.
    pic = PicMasks{};
    PortRecord* port = openCom1(100, 100, FoundUart{.type = c.type});
    ASSERT_NE(port, nullptr);
    // THR empty with nothing to send: the interrupt is switched off.
    port->txIntOn = true;
    port->txIdle = false;
    bus.read(reg(kCom1, uart::kIir), 0x02).read(reg(kCom1, uart::kLsr), 0x60);
    bus.write(reg(kCom1, uart::kIer), 0x0D);
    scriptHandlerEnd(bus, 0x0D, kCom1, c.second, c.rearm);
    interrupt(port);
    EXPECT_TRUE(bus.finished());
    EXPECT_TRUE(port->txIdle);
    EXPECT_FALSE(port->txIntOn);
    forgetPort(port);
  }
}

TEST_F(UartServiceTest, EachEntryServesItsOwnSlot) {
  // This has to come before the open, which takes IRQ and vector from the table. Hardware IRQ 0 to
  // 7 use vectors from 0x08, so IRQ 3 is 0x0B.
  setPortDefaults(0, 0, 3, 0x0B);  // COM1 moved off COM3's IRQ 4
  PortRecord* com1 = openCom1();
  ASSERT_NE(com1, nullptr);
  // The same mask object carries on from the first open: 0xF0 with IRQ 3 unmasked becomes 0xE0
  // with IRQ 4 as well, so opening COM3 must not mask COM1 again.
  scriptOpen(bus, kCom3, 4, FoundUart{}, pic);
  PortRecord* com3 = nullptr;
  openPort(com3, 2, 100, 100);
  ASSERT_TRUE(bus.finished());
  // Entries count from 1 and do not follow the table index: COM3 is index 2, yet as the second
  // port opened it has entry 2, not 3. The vector must point at that entry's own handler.
  ASSERT_EQ(com3->entry, 2);
  EXPECT_EQ(pc::interruptVector(0x0C), interruptEntry(2));

  scriptReceived(bus, 'x', kCom3);
  scriptHandlerEnd(bus, 0x0D, kCom3);
  interrupt(com3);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(com3->rxCount, 1);
  EXPECT_EQ(com1->rxCount, 0);
}

TEST_F(UartServiceTest, ModemAndLineStatus) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  // Old change bits of CTS, DSR and DCD are kept; RI's is not.
  port->msr = 0x8F;
  bus.read(reg(kCom1, uart::kIir), 0x00).read(reg(kCom1, uart::kMsr), 0x30);
  bus.read(reg(kCom1, uart::kIir), 0x06).read(reg(kCom1, uart::kLsr), 0x62);
  scriptHandlerEnd(bus);
  port->lsr = 0x10;
  interrupt(port);
  EXPECT_TRUE(bus.finished());
  // 0x8F keeps its change bits 0x0B and loses RI's 0x04 and the old levels; ORed with the new 0x30
  // that makes 0x3B. The DCD level 0x80 is gone although its change bit remains.
  EXPECT_EQ(modemStatusByte(port), 0x3B);
  EXPECT_FALSE(carrierDetect(port)) << "DCD went with the last read";
  EXPECT_EQ(port->lsr, 0x72) << "collected";

  // readLineStatus goes to the UART itself and overwrites the record, so the break and overrun
  // bits the handler had collected (0x72) are lost to a later getChar.
  bus.read(reg(kCom1, uart::kLsr), 0x60);
  EXPECT_EQ(readLineStatus(port), 0x60);
  EXPECT_EQ(port->lsr, 0x60) << "replaced";
}

TEST_F(UartServiceTest, SendBreak) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  // The NUL serves as a timer. The break bit (0x03 | 0x40 = 0x43) goes on once the NUL has moved
  // into the shift register, and comes off when 0x40 in the LSR shows that it has been shifted
  // out.
  bus.read(reg(kCom1, uart::kLcr), 0x03, "LCR remembered")
      .read(reg(kCom1, uart::kLsr), 0x00, "THR busy")
      .read(reg(kCom1, uart::kLsr), 0x20, "THR empty")
      .write(reg(kCom1, uart::kThr), 0x00, "NUL")
      .read(reg(kCom1, uart::kLsr), 0x20, "THR empty")
      .write(reg(kCom1, uart::kLcr), 0x43, "break on")
      .read(reg(kCom1, uart::kLsr), 0x20, "still shifting")
      .read(reg(kCom1, uart::kLsr), 0x60, "transmitter empty")
      .write(reg(kCom1, uart::kLcr), 0x03, "break off");
  PortStatus = 4711;
  sendBreak(port);
  const auto& accesses = bus.accesses();
  ASSERT_EQ(accesses.size(), 9u);
  // The first access, the LCR read, may run with interrupts on, so the check starts at the second.
  // From there to the restored LCR the handler, which also loads the THR, must not get in between.
  for (std::size_t i = 1; i < accesses.size(); ++i) {
    EXPECT_FALSE(accesses[i].interrupts_on) << "access " << i + 1;
  }
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(PortStatus, 0);
}

}  // namespace
}  // namespace serial::uart_test
