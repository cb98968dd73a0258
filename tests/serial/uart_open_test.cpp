// Opening, closing, line settings and UART detection, checked access by
// access against a scripted UART and scripted 8259s.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "dos/heap.h"
#include "serial/port_routines.h"
#include "support/dos_testing.h"
#include "uart_script.h"

namespace serial::uart_test {
namespace {

// Drives the serial driver's port routines one call at a time: a test queues the register reads
// and writes it expects, calls the routine, then asks bus.finished() whether the script was used
// up before it looks at the record, the handle and PortStatus. The script has to be queued before
// the call, because it also supplies the values the routine reads. PortStatus is often preset to
// 4711, so a 0 afterwards shows that the routine stored it. Rows of a table share the driver's
// tables, the vectors, the heap and the 8259 masks, so rows that open a port give it up again and
// the masks are set anew before the next open.
constexpr auto kRecordBytes = static_cast<std::int32_t>(sizeof(PortRecord));

using UartOpenTest = UartDriverTest;

// Leaves only `room` bytes of the heap budget free while it lives.
class HeapRoom {
 public:
  // The current budget can't be asked for, just the free bytes. So the free bytes are noted first,
  // while the old budget still holds, and the amount in use is then worked out under a known
  // budget.
  explicit HeapRoom(std::int32_t room) : free_before_(dos::heapFreeBytes()) {
    // The largest value that fits the signed 32-bit result of heapFreeBytes().
    constexpr std::size_t kLarge = 0x7FFFFFFF;
    test_support::setHeapBudget(kLarge);
    // Known budget less free bytes gives the bytes in use. With 1000 in use and a room of 99, the
    // next line sets a budget of 1099.
    allocated_ = kLarge - static_cast<std::size_t>(dos::heapFreeBytes());
    test_support::setHeapBudget(allocated_ + static_cast<std::size_t>(room));
  }
  // Bytes in use at construction plus bytes free at construction is the old budget. It doesn't
  // depend on what was allocated or freed in between.
  ~HeapRoom() { test_support::setHeapBudget(allocated_ + static_cast<std::size_t>(free_before_)); }
  HeapRoom(const HeapRoom&) = delete;
  HeapRoom& operator=(const HeapRoom&) = delete;

 private:
  std::int32_t free_before_;
  std::size_t allocated_ = 0;
};

// An empty log counts as a failure, so a routine that never reached the UART can't pass this check
// by having nothing to show.
bool noAccessWithInterruptsOn(const ScriptedPortBus& bus) {
  for (const auto& a : bus.accesses()) {
    if (a.interrupts_on) return false;
  }
  return !bus.accesses().empty();
}

TEST_F(UartOpenTest, InitInstallsTheDriverInEveryEntry) {
  const PortOpsTable& t = PortOps;
  // Each entry is compared with the stub of its own procedure type. Entry 19 has no such stub in
  // this table, so it is compared with null instead.
  struct Row {
    const char* name;
    bool stub;
  } rows[] = {
      {"1 openPortWithLine", t.openPortWithLine == notSupportedStub<OpenPortWithLineProc>},
      {"2 openPort", t.openPort == notSupportedStub<OpenPortProc>},
      {"3 closePort", t.closePort == notSupportedStub<ClosePortOp>},
      {"4 setLine", t.setLine == notSupportedStub<SetLineProc>},
      {"5 getLine", t.getLine == notSupportedStub<GetLineProc>},
      {"6 setDtrRts", t.setDtrRts == notSupportedStub<SetDtrRtsProc>},
      {"7 getDtrRts", t.getDtrRts == notSupportedStub<GetDtrRtsProc>},
      {"8 getChar", t.getChar == notSupportedStub<GetCharProc>},
      {"9 peekChar", t.peekChar == notSupportedStub<PeekCharProc>},
      {"10 putChar", t.putChar == notSupportedStub<PutCharProc>},
      {"11 startTransmit", t.startTransmit == notSupportedStub<PortProc>},
      {"12 charReady", t.charReady == notSupportedStub<PortTestProc>},
      {"13 canSend", t.canSend == notSupportedStub<PortTestProc>},
      {"14 sendBreak", t.sendBreak == notSupportedStub<PortProc>},
      {"15 activatePort", t.activatePort == notSupportedStub<PortFlagProc>},
      {"16 deactivatePort", t.deactivatePort == notSupportedStub<PortFlagProc>},
      {"17 saveUartState", t.saveUartState == notSupportedStub<SaveUartStateProc>},
      {"18 restoreUartState", t.restoreUartState == notSupportedStub<RestoreUartStateProc>},
      {"19 reportError", t.reportError == nullptr},
      {"20 readLineStatus", t.readLineStatus == notSupportedStub<PortByteProc>},
      {"21 modemStatusByte", t.modemStatusByte == notSupportedStub<PortByteProc>},
      {"22 setHardwareFlow", t.setHardwareFlow == notSupportedStub<SetHardwareFlowProc>},
      {"23 hardwareFlowState", t.hardwareFlowState == notSupportedStub<PortByteProc>},
      {"24 setSoftwareFlow", t.setSoftwareFlow == notSupportedStub<SetSoftwareFlowProc>},
      {"25 softwareFlowState", t.softwareFlowState == notSupportedStub<PortByteProc>},
      {"26 setFlowChars", t.setFlowChars == notSupportedStub<SetFlowCharsProc>},
      {"27 bufferCounts", t.bufferCounts == notSupportedStub<BufferCountsProc>},
      {"28 flushBuffers", t.flushBuffers == notSupportedStub<FlushBuffersProc>},
      {"29 setPortDefaults", t.setPortDefaults == notSupportedStub<SetPortDefaultsProc>},
      {"30 putCharHook", t.putCharHook == notSupportedStub<PutCharProc>},
  };
  for (const Row& row : rows) EXPECT_FALSE(row.stub) << "entry " << row.name;
  EXPECT_EQ(t.reportError, &reportError);
  // The hook and putChar must start out as the same routine; a hook that merely isn't a stub would
  // pass the loop above.
  EXPECT_EQ(t.putCharHook, t.putChar) << "entry 30 holds putChar";
}

// Zero means "leave this one alone", separately for base, IRQ and vector. For index 1 with just
// IRQ 7 given, base 2F8h and vector 0Bh stay and the IRQ becomes 7.
TEST_F(UartOpenTest, SetPortDefaultsKeepsWhatIsGivenAsZero) {
  struct Case {
    const char* name;
    std::uint8_t index;
    std::uint16_t base;
    std::uint8_t irq, vector;
    std::uint16_t base_after;
    std::uint8_t irq_after, vector_after;
  } cases[] = {
      {"all three", 1, 0x2E0, 5, 0x0D, 0x2E0, 5, 0x0D},
      {"only the IRQ", 1, 0, 7, 0, 0x2F8, 7, 0x0B},
      {"all zero keeps everything", 4, 0, 0, 0, 0x4220, 3, 0x0B},
      {"only the base", 7, 0x6000, 0, 0, 0x6000, 3, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the port tables back to their defaults, since the values kept in a row must be the
    // defaults and not what an earlier row stored.
    resetUartLayer();
    PortStatus = 4711;
    setPortDefaults(c.index, c.base, c.irq, c.vector);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(comBase[c.index], c.base_after);
    EXPECT_EQ(comIrq[c.index], c.irq_after);
    EXPECT_EQ(comVector[c.index], c.vector_after);
  }
}

TEST_F(UartOpenTest, OpenPortSequenceAndRecord) {
  struct Case {
    const char* name;
    FoundUart uart;
    std::uint8_t irq;  // given by setPortDefaults for COM1
    std::uint8_t vector;
    // Options expected after opening: 0077h, plus 1000h when the IRQ belongs to the second 8259,
    // as IRQ 10 does.
    std::uint16_t options;
    // Expected noRearm flag; of the types listed here the 8250B is the one that sets it.
    bool no_rearm;
    // Expected savedState.fifoState. For a 16550A it is the IIR as found, 01h or C1h; for the
    // other types it is 0, even where the 16550 row reads 01h.
    std::uint8_t fifo_state;
    std::int32_t baud;
    std::uint8_t first_mask = 0xF8;  // as the BIOS leaves it: IRQ 0, 1 and 2 open
  } cases[] = {
      {"16550A, FIFO off", {}, 4, 0x0C, 0x0077, false, 0x01, 9600},
      {"16550A, FIFO on stays on", {.iir = 0xC1}, 4, 0x0C, 0x0077, false, 0xC1, 9600},
      {"16550, unusable FIFO",
       {.iir = 0x01, .type = UartType::k16550},
       4,
       0x0C,
       0x0077,
       false,
       0x00,
       9600},
      {"16450", {.type = UartType::k16450}, 4, 0x0C, 0x0077, false, 0x00, 9600},
      {"8250B: no re-arm", {.type = UartType::k8250B}, 4, 0x0C, 0x0077, true, 0x00, 9600},
      {"IRQ 10: second controller", {}, 10, 0x72, 0x1077, false, 0x01, 9600},
      {"IRQ 10 with IRQ 2 masked", {}, 10, 0x72, 0x1077, false, 0x01, 9600, 0xFF},
      {"DTR and RTS off stay off", {.mcr = 0x00}, 4, 0x0C, 0x0077, false, 0x01, 9600},
      {"DTR only", {.mcr = 0x01}, 4, 0x0C, 0x0077, false, 0x01, 9600},
      {"RTS only, OUT1 kept", {.mcr = 0x06}, 4, 0x0C, 0x0077, false, 0x01, 9600},
      {"divisor 0", {.dll = 0, .dlm = 0}, 4, 0x0C, 0x0077, false, 0x01, 115200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetUartLayer();
    setPortDefaults(0, 0, c.irq, c.vector);
    // Read before the open, because openPort puts its own handler in this vector and must keep the
    // old one in savedState.
    const pc::InterruptHandler found_vector = pc::interruptVector(c.vector);
    const std::int32_t free_before = dos::heapFreeBytes();

    // The second 8259 reaches the processor through IRQ 2 of the first. A first mask of FFh
    // therefore has IRQ 10 blocked at both controllers when the open begins.
    pic = PicMasks{.first = c.first_mask};
    scriptOpen(bus, kCom1, c.irq, c.uart, pic);
    PortRecord* port = nullptr;
    PortStatus = 4711;
    openPort(port, 0, 2148, 4096);
    EXPECT_TRUE(bus.finished());
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);

    // An open port costs exactly three blocks: the record, the receive ring and the transmit ring,
    // here 2148 and 4096 bytes on top of the record.
    EXPECT_EQ(dos::heapFreeBytes(), free_before - kRecordBytes - 2148 - 4096);
    EXPECT_EQ(portSlot(1), port);
    EXPECT_EQ(port->slot, 1);
    EXPECT_EQ(port->entry, 1);
    EXPECT_EQ(port->base, kCom1);
    EXPECT_EQ(port->irq, c.irq);
    EXPECT_EQ(port->vector, c.vector);
    // The installed handler is picked by the port's entry number, not by its IRQ or COM number.
    EXPECT_EQ(pc::interruptVector(c.vector), interruptEntry(1));
    EXPECT_EQ(port->options, c.options);
    EXPECT_EQ(port->noRearm, c.no_rearm);
    // The UART keeps DTR and RTS as it had them; only OUT2 is added.
    EXPECT_EQ(port->mcr, (c.uart.mcr & 0xF7) | 0x08);
    EXPECT_EQ(port->lsr, c.uart.lsr);
    EXPECT_EQ(port->msr, c.uart.msr);
    // The record's LCR starts at 0 and isn't taken from the UART; the value found there goes to
    // savedState.lcr. setLine later writes this 0 back when it leaves the divisor registers.
    EXPECT_EQ(port->lcr, 0);
    // Worked out from the divisor as 115200 / divisor, so 12 gives 9600. A divisor of 0 is taken
    // as 115200 and must not reach the division.
    EXPECT_EQ(port->baud, c.baud);
    EXPECT_EQ(port->dataBits, 8);
    EXPECT_EQ(port->stopBits, 1);
    EXPECT_EQ(port->parity, 0);
    EXPECT_TRUE(port->txIdle);
    EXPECT_FALSE(port->txIntOn);
    EXPECT_EQ(port->xonChar, 0x11);
    EXPECT_EQ(port->xoffChar, 0x13);
    EXPECT_EQ(port->closeProc, &closePort);
    EXPECT_EQ(port->rxCount, 0);
    // An empty ring has its in and out pointers both at the start of the buffer; the end pointer
    // lies one past the last byte, so end minus start is the full size asked for.
    EXPECT_EQ(port->rxIn, port->rxBuf);
    EXPECT_EQ(port->rxOut, port->rxBuf);
    EXPECT_EQ(port->rxEnd - port->rxBuf, 2148);
    EXPECT_EQ(port->txIn, port->txBuf);
    EXPECT_EQ(port->txEnd - port->txBuf, 4096);
    const UartState& saved = port->savedState;
    EXPECT_EQ(saved.ier, c.uart.ier);
    EXPECT_EQ(saved.mcr, c.uart.mcr);
    EXPECT_EQ(saved.lcr, c.uart.lcr);
    EXPECT_EQ(saved.divisorLow, c.uart.dll);
    EXPECT_EQ(saved.divisorHigh, c.uart.dlm);
    EXPECT_EQ(saved.fifoState, c.fifo_state);
    EXPECT_EQ(saved.vector, found_vector);

    // Given back at once, memory only: each row starts from nothing open.
    forgetPort(port);
    // The next row reads found_vector before it opens, so it must not find the handler that this
    // row's open installed.
    test_support::powerUpVectors();
  }
}

TEST_F(UartOpenTest, ActivateAndDeactivateRunWithInterruptsOff) {
  struct Case {
    const char* name;
    std::uint8_t irq, vector;
    std::uint16_t options_after_activate;
  } cases[] = {
      {"IRQ 4", 4, 0x0C, 0x0077},
      {"IRQ 10", 10, 0x72, 0x1077},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetUartLayer();
    setPortDefaults(0, 0, c.irq, c.vector);
    pic = PicMasks{};
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    const std::uint8_t mcr = port->mcr;

    // Scripted with the record's MCR, since deactivation switches OUT2 off by writing a value
    // derived from it. The activation below therefore starts from that value with bit 3 clear.
    scriptDeactivate(bus, kCom1, mcr, c.irq, pic);
    deactivatePort(port, true);
    EXPECT_TRUE(noAccessWithInterruptsOn(bus));
    EXPECT_TRUE(bus.finished());
    // The vector found at the open was the default handler, and deactivatePort puts it back
    // without closing the port; the record stays valid for activatePort.
    EXPECT_EQ(pc::interruptVector(c.vector), pc::defaultIrqHandler(c.irq)) << "vector restored";

    // The record is spoilt on purpose, so that the checks below show activatePort setting up the
    // transmit flags again and not just leaving them.
    port->txIdle = false;
    port->txIntOn = true;
    // Bit 1000h is set to the wrong value for each IRQ: on for IRQ 4, where activation must clear
    // it (1077h to 0077h), and off for IRQ 10, where it must set it (0077h to 1077h).
    port->options = 0x0077 | (c.irq < 8 ? 0x1000 : 0);  // activatePort's own bit
    scriptActivate(bus, kCom1, c.irq, static_cast<std::uint8_t>(mcr & 0xF7), pic, 0x61, 0x31);
    activatePort(port, true);
    EXPECT_TRUE(noAccessWithInterruptsOn(bus));
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(pc::interruptVector(c.vector), interruptEntry(port->entry));
    EXPECT_EQ(port->options, c.options_after_activate);
    // The line and modem status read during activation, 61h and 31h in the script, end up in the
    // record.
    EXPECT_EQ(port->lsr, 0x61);
    EXPECT_EQ(port->msr, 0x31);
    EXPECT_TRUE(port->txIdle);
    EXPECT_FALSE(port->txIntOn);
    EXPECT_TRUE(pc::interruptsEnabled());

    forgetPort(port);
  }
}

TEST_F(UartOpenTest, ComThreeAndFourAreChosenAtEveryOpen) {
  // Not an alternate-address machine: 3E8h, IRQ 4, vector 0Ch for COM3,
  // whatever setPortDefaults said.
  setPortDefaults(2, 0x3000, 7, 0x0F);
  scriptOpen(bus, kCom3, 4, FoundUart{}, pic);
  PortRecord* port = nullptr;
  openPort(port, 2, 100, 100);
  EXPECT_TRUE(bus.finished());
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(port->base, kCom3);
  EXPECT_EQ(port->irq, 4);
  EXPECT_EQ(port->vector, 0x0C);

  // COM4 at 2E8h has no UART here; the choice stays in the table.
  setPortDefaults(3, 0x3000, 7, 0x0F);
  PortRecord* com4 = nullptr;
  // The open fails, yet it has already replaced 3000h, IRQ 7 and vector 0Fh by COM4's standard
  // values, and they aren't rolled back.
  openPort(com4, 3, 100, 100);
  EXPECT_EQ(PortStatus, status::kNoUart);
  EXPECT_EQ(comBase[3], 0x2E8);
  EXPECT_EQ(comIrq[3], 3);
  EXPECT_EQ(comVector[3], 0x0B);
}

// A failed open must set the handle to null, give back whatever it had already allocated and leave
// no slot or interrupt entry taken, whichever step failed.
TEST_F(UartOpenTest, OpenFailuresFreeEverything) {
  struct Case {
    const char* name;
    std::uint8_t index;
    std::uint16_t rx, tx;
    // One byte short at each stage: kRecordBytes - 1 fails at the record, + 99 fails at the
    // 100-byte receive ring, and + 100 + 99 has room for the record and that ring but fails at the
    // transmit ring.
    std::optional<std::int32_t> room;  // heap left free, counted from the record
    std::uint16_t status;
  } cases[] = {
      {"receive ring of 9", 0, 9, 100, std::nullopt, 8901},
      {"transmit ring of 65522", 0, 100, 65522, std::nullopt, 8901},
      {"both out of range", 0, 65522, 9, std::nullopt, 8901},
      {"no memory for the record", 0, 100, 100, kRecordBytes - 1, 8},
      {"no memory for the receive ring", 0, 100, 100, kRecordBytes + 99, 8},
      {"no memory for the transmit ring", 0, 100, 100, kRecordBytes + 100 + 99, 8},
      // Nothing on the bus at 2F8h: every register reads FFh.
      {"no UART at COM2", 1, 100, 100, std::nullopt, 8906},
      {"index beyond COM8", 9, 100, 100, std::nullopt, 8906},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t free_before = dos::heapFreeBytes();
    PortRecord dummy;
    // The handle starts non-null so that the null expected afterwards has to come from openPort.
    PortRecord* port = &dummy;
    {
      // The small budget holds inside this block; leaving it restores the old budget before
      // free_before is compared.
      std::optional<HeapRoom> room;
      if (c.room) room.emplace(*c.room);
      PortStatus = 4711;
      openPort(port, c.index, c.rx, c.tx);
      if (c.room) {
        // Checked while the limit still holds: the full room is free again, so a record or ring
        // allocated before the failure was released.
        EXPECT_EQ(dos::heapFreeBytes(), *c.room);
      }
    }
    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(dos::heapFreeBytes(), free_before);
    EXPECT_EQ(portSlot(1), nullptr);
    EXPECT_FALSE(entryInUse[0]);
    // Ring sizes and memory are settled before the UART is probed, so the COM1 rows end with their
    // own status and not with the one for a missing UART.
    EXPECT_TRUE(bus.finished()) << "the scripted UART at COM1 is not touched";
  }
}

// Four ports can be open at once, even all on the same base address; each takes the next slot and
// the next interrupt entry.
TEST_F(UartOpenTest, FifthOpenFindsNoEntry) {
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    // Each open works on the 8259 masks, so every round starts from the same ones.
    pic = PicMasks{};
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->slot, i + 1);
    EXPECT_EQ(port->entry, i + 1);
  }
  const std::int32_t free_before = dos::heapFreeBytes();
  const FoundUart u;
  // The fifth open still probes the UART and reads its state, and is refused after that. Nothing
  // is scripted beyond these three steps, so the refusal must come before the activation.
  scriptPlausible(bus, kCom1, u.ier, u.iir, u.mcr);
  scriptIerWritable(bus, kCom1, u.ier, 0x00);
  scriptReadState(bus, kCom1, u);
  PortRecord* fifth = nullptr;
  openPort(fifth, 0, 100, 100);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(PortStatus, status::kNoFreeSlot);
  EXPECT_EQ(fifth, nullptr);
  // The refusal comes after the memory was needed, so the record and both rings have to be
  // returned here as well.
  EXPECT_EQ(dos::heapFreeBytes(), free_before);
  EXPECT_EQ(portSlot(5), nullptr);
}

TEST_F(UartOpenTest, ClosePortFollowsTheOptions) {
  struct Case {
    const char* name;
    // The port opens with 0077h. Clearing 0030h leaves 0047h, clearing 0020h leaves 0057h and
    // clearing 0010h leaves 0067h, which covers the four combinations of the two options.
    std::uint16_t clear_mask;  // clearOptions after opening
    bool restores_state;       // 0010h left
    bool drops_lines;          // 0020h left
  } cases[] = {
      {"options as opened", 0x0000, true, true},
      {"after the door's clearOptions 30h", 0x0030, false, false},
      {"0010h only", 0x0020, true, false},
      {"0020h only", 0x0010, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t free_before = dos::heapFreeBytes();
    pic = PicMasks{};
    // FIFO on, so restoring the state also sets it again.
    const FoundUart u{.ier = 0x05, .iir = 0xC1, .mcr = 0x0B, .lcr = 0x1B, .dll = 0x30};
    PortRecord* port = openCom1(100, 100, u);
    ASSERT_NE(port, nullptr);
    clearOptions(port, c.clear_mask);
    const std::uint8_t mcr = port->mcr;

    bus.section("closePort");
    // Deactivation comes first whatever the options say, so the port no longer interrupts while
    // its registers are being put back.
    scriptDeactivate(bus, kCom1, mcr, 4, pic);
    if (c.restores_state) {
      // The divisor can be reached only while LCR bit 7 is set, hence 9Bh before DLL and DLM and
      // the plain 1Bh after them.
      bus.write(reg(kCom1, uart::kIer), u.ier)
          .write(reg(kCom1, uart::kMcr), u.mcr)
          .write(reg(kCom1, uart::kLcr), u.lcr | 0x80)
          .write(reg(kCom1, uart::kDll), u.dll)
          .write(reg(kCom1, uart::kDlm), u.dlm)
          .write(reg(kCom1, uart::kLcr), u.lcr);
      // Restoring detects the UART type again, because the FIFO is set just for a 16550A.
      scriptDetect(bus, kCom1, u);
      bus.write(reg(kCom1, uart::kFcr), 0x01).write(reg(kCom1, uart::kFcr), 0x81, "FIFO on, 8");
    } else {
      // DTR and RTS stay as they are, and no line register is written.
      bus.write(reg(kCom1, uart::kMcr), static_cast<std::uint8_t>(mcr & 0xF7), "OUT2 off");
    }
    // This has to follow the restore: the saved MCR is 0Bh, and writing it after the lines were
    // dropped would raise DTR and RTS again.
    if (c.drops_lines) bus.write(reg(kCom1, uart::kMcr), 0x00, "all lines off");
    scriptDiscardReads(bus, kCom1, 0x60, 0xB0);

    PortRecord* handle = port;
    PortStatus = 4711;
    closePort(handle);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(portSlot(1), nullptr);
    EXPECT_FALSE(entryInUse[0]);
    // Expected in all rows, including those that don't restore the UART state, since deactivation
    // already puts the vector back.
    EXPECT_EQ(pc::interruptVector(0x0C), pc::defaultIrqHandler(4));
    EXPECT_EQ(dos::heapFreeBytes(), free_before);
  }
}

TEST_F(UartOpenTest, ClosePortWithANullHandleOnlyClearsTheStatus) {
  PortRecord* handle = nullptr;
  PortStatus = 4711;
  closePort(handle);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(handle, nullptr);
}

// A speed of 0 keeps the divisor, and speeds outside 110 to 115200 are refused before any register
// or record field changes. Parity runs 0 none, 1 odd, 2 even, 3 mark, 4 space.
TEST_F(UartOpenTest, SetLine) {
  struct Case {
    const char* name;
    std::int32_t baud;
    std::uint8_t parity, data_bits, stop_bits;
    std::optional<std::uint16_t> divisor;  // written; none: the divisor is kept
    // Data bits less 5, plus 04h for two stop bits, plus the parity bits. Even parity with 7 data
    // bits and 2 stop bits gives 18h + 02h + 04h = 1Eh.
    std::uint8_t lcr;                      // the frame written
    std::uint16_t status;
  } cases[] = {
      {"0 changes only the frame", 0, 2, 7, 2, std::nullopt, 0x1E, 0},
      {"33600 gives divisor 3", 33600, 0, 8, 1, 3, 0x03, 0},
      {"110 gives divisor 1047", 110, 1, 8, 1, 1047, 0x0B, 0},
      {"115200 gives divisor 1", 115200, 3, 5, 1, 1, 0x28, 0},
      {"space parity", 2400, 4, 6, 2, 48, 0x3D, 0},
      {"109 is refused", 109, 0, 8, 1, std::nullopt, 0, 18903},
      {"115201 is refused", 115201, 0, 8, 1, std::nullopt, 0, 18903},
      {"a negative speed is refused", -9600, 0, 8, 1, std::nullopt, 0, 18903},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pic = PicMasks{};
    PortRecord* port = openCom1();
    ASSERT_NE(port, nullptr);
    port->lsr = 0xA5;  // markers: refreshed only with a speed
    port->msr = 0x5A;
    port->lcr = 0x07;
    const PortRecord before = *port;

    const bool refused = c.status != 0;
    if (c.divisor) {
      // The divisor goes out low byte first: 110 baud gives 1047, which is 0417h, so DLL gets 17h
      // and DLM 04h. LCR then returns to the record's old value, and the new frame follows as a
      // write of its own.
      bus.write(reg(kCom1, uart::kLcr), 0x80, "DLAB on")
          .write(reg(kCom1, uart::kDll), static_cast<std::uint8_t>(*c.divisor & 0xFF), "DLL")
          .write(reg(kCom1, uart::kDlm), static_cast<std::uint8_t>(*c.divisor >> 8), "DLM")
          .write(reg(kCom1, uart::kLcr), 0x07, "the record's LCR");
    }
    if (!refused) bus.write(reg(kCom1, uart::kLcr), c.lcr, "frame");
    if (c.divisor) scriptDiscardReads(bus, kCom1, 0x61, 0x31);

    PortStatus = 4711;
    setLine(port, c.baud, c.parity, c.data_bits, c.stop_bits);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(PortStatus, c.status);
    if (refused) {
      // After a refusal the record must still describe the line as the UART has it.
      EXPECT_EQ(port->baud, before.baud);
      EXPECT_EQ(port->lcr, before.lcr);
      EXPECT_EQ(port->parity, before.parity);
      EXPECT_EQ(port->dataBits, before.dataBits);
      EXPECT_EQ(port->stopBits, before.stopBits);
    } else {
      EXPECT_EQ(port->baud, c.baud == 0 ? before.baud : c.baud);
      EXPECT_EQ(port->lcr, c.lcr);
      EXPECT_EQ(port->parity, c.parity);
      EXPECT_EQ(port->dataBits, c.data_bits);
      EXPECT_EQ(port->stopBits, c.stop_bits);
    }
    // The status registers are read again just after a new divisor, so the markers survive both a
    // refusal and a change of the frame alone.
    EXPECT_EQ(port->lsr, c.divisor ? 0x61 : 0xA5);
    EXPECT_EQ(port->msr, c.divisor ? 0x31 : 0x5A);
    forgetPort(port);
  }
}

TEST_F(UartOpenTest, GetLineFromTheUart) {
  struct Case {
    const char* name;
    std::uint8_t lcr, dll, dlm;
    // How many times the transmitter reads as busy before it is empty. The wait is bounded: after
    // 30000 reads getLine goes on, so a transmitter that never empties can't hang it.
    int busy_reads;
    std::int32_t baud;
    std::uint8_t parity, data_bits, stop_bits;
  } cases[] = {
      {"LCR 1Bh: 8 data bits, 1 stop bit, even", 0x1B, 0x03, 0x00, 0, 38400, 2, 8, 1},
      {"LCR 07h: 8 data bits, 2 stop bits, none", 0x07, 0x0C, 0x00, 0, 9600, 0, 8, 2},
      {"odd", 0x0A, 0x17, 0x04, 0, 110, 1, 7, 1},
      {"mark", 0x29, 0x01, 0x00, 0, 115200, 3, 6, 1},
      {"space", 0x38, 0x01, 0x00, 0, 115200, 4, 5, 1},
      {"stick bit without parity is none", 0x23, 0x01, 0x00, 0, 115200, 0, 8, 1},
      {"divisor 0 reads as 115200", 0x03, 0x00, 0x00, 0, 115200, 0, 8, 1},
      {"a busy transmitter is waited for", 0x03, 0x30, 0x00, 7, 2400, 0, 8, 1},
      {"after 30000 reads the divisor is read anyway", 0x03, 0x60, 0x00, 30000, 1200, 0, 8, 1},
  };
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  // One open port serves all rows, because getLine overwrites the record's speed and frame each
  // time. Divisor 0417h is 1047, and 115200 / 1047 comes out as 110.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptGetLine(bus, kCom1, c.lcr, c.dll, c.dlm, c.busy_reads);
    std::int32_t baud = 0;
    // 99 is no valid setting, so an output that getLine failed to store would show.
    std::uint8_t parity = 99, data_bits = 99, stop_bits = 99;
    PortStatus = 4711;
    getLine(port, baud, parity, data_bits, stop_bits, true);
    // While LCR bit 7 is set, the first two registers are the divisor and not data and IER. An
    // interrupt handler running in that time would take a divisor byte for a received character.
    EXPECT_TRUE(noAccessWithInterruptsOn(bus));
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(data_bits, c.data_bits);
    EXPECT_EQ(stop_bits, c.stop_bits);
    EXPECT_EQ(port->baud, c.baud);
    EXPECT_EQ(port->parity, c.parity);
    EXPECT_EQ(port->dataBits, c.data_bits);
    EXPECT_EQ(port->stopBits, c.stop_bits);
  }

  // Without reading the UART: the record's line, and no access.
  port->baud = 14400;
  port->parity = 1;
  std::int32_t baud = 0;
  std::uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  getLine(port, baud, parity, data_bits, stop_bits, false);
  EXPECT_EQ(baud, 14400);
  EXPECT_EQ(parity, 1);
  EXPECT_EQ(data_bits, port->dataBits);
  EXPECT_EQ(stop_bits, port->stopBits);
}

TEST_F(UartOpenTest, DtrAndRts) {
  PortRecord* port = openCom1();
  ASSERT_NE(port, nullptr);
  struct SetCase {
    bool dtr, rts;
    // The written byte is built from scratch, not merged with the old MCR: 08h for OUT2, plus 01h
    // for DTR and 02h for RTS.
    std::uint8_t mcr;
  } sets[] = {{false, false, 0x08}, {true, false, 0x09}, {false, true, 0x0A}, {true, true, 0x0B}};
  for (const SetCase& c : sets) {
    SCOPED_TRACE(testing::Message() << "set DTR " << c.dtr << " RTS " << c.rts);
    port->mcr = 0x17;  // OUT1 and loop back are cleared, OUT2 set
    bus.write(reg(kCom1, uart::kMcr), c.mcr);
    PortStatus = 4711;
    setDtrRts(port, c.dtr, c.rts);
    EXPECT_TRUE(noAccessWithInterruptsOn(bus));
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(port->mcr, c.mcr);
    EXPECT_EQ(PortStatus, 0);
  }
  struct GetCase {
    std::uint8_t mcr;
    // The answer comes from the UART's MCR, not from the record. 1Ah has bit 1 set and bit 0
    // clear, so RTS is on and DTR off, and the other bits don't matter.
    bool dtr, rts;
  } gets[] = {{0x00, false, false}, {0x09, true, false}, {0x1A, false, true}, {0x0B, true, true}};
  for (const GetCase& c : gets) {
    SCOPED_TRACE(testing::Message() << std::hex << "MCR " << +c.mcr);
    bus.read(reg(kCom1, uart::kMcr), c.mcr);
    // Each output starts as the opposite of the expected answer, so one left unwritten fails.
    bool dtr = !c.dtr, rts = !c.rts;
    PortStatus = 4711;
    getDtrRts(port, dtr, rts);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(dtr, c.dtr);
    EXPECT_EQ(rts, c.rts);
    // The byte is stored whole, including bits that setDtrRts would have cleared, such as the 10h
    // in 1Ah.
    EXPECT_EQ(port->mcr, c.mcr);
    EXPECT_EQ(PortStatus, 0);
  }
}

TEST_F(UartOpenTest, OpenPortWithLine) {
  struct Case {
    const char* name;
    std::uint8_t irq;
    std::int32_t baud;
    // The caller's options replace the 0077h of the open and aren't added to it. Bit 1000h is the
    // exception: if activation set it for the second 8259 it stays, so 0040h on IRQ 11 becomes
    // 1040h.
    std::uint16_t options, options_after;
    std::uint8_t mcr;
  } cases[] = {
      {"0040h raises DTR and RTS", 4, 19200, 0x0040, 0x0040, 0x0B},
      {"without it both drop", 4, 19200, 0x0037, 0x0037, 0x08},
      {"1000h is kept on the second controller", 11, 19200, 0x0040, 0x1040, 0x0B},
      {"1000h given stays", 4, 19200, 0x1000, 0x1000, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    resetUartLayer();
    setPortDefaults(0, 0, c.irq, 0x73);
    pic = PicMasks{};
    const FoundUart u;
    scriptOpen(bus, kCom1, c.irq, u, pic);
    // Opening, line and modem lines come in that order. 19200 baud gives divisor 6; the LCR write
    // of 00h is the fresh record's value, and 03h is the frame with 8 data bits, no parity and 1
    // stop bit.
    bus.section("setLine")
        .write(reg(kCom1, uart::kLcr), 0x80)
        .write(reg(kCom1, uart::kDll), 6)
        .write(reg(kCom1, uart::kDlm), 0)
        .write(reg(kCom1, uart::kLcr), 0x00)
        .write(reg(kCom1, uart::kLcr), 0x03);
    scriptDiscardReads(bus, kCom1, 0x60, 0xB0);
    bus.section("lines").write(reg(kCom1, uart::kMcr), c.mcr);
    PortRecord* port = nullptr;
    openPortWithLine(port, 0, c.baud, 0, 8, 1, 100, 100, c.options);
    EXPECT_TRUE(bus.finished());
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->options, c.options_after);
    EXPECT_EQ(port->baud, c.baud);
    EXPECT_EQ(port->mcr, c.mcr);
    forgetPort(port);
  }
}

TEST_F(UartOpenTest, OpenPortWithLineGivesThePortUpOnABadSpeed) {
  const std::int32_t free_before = dos::heapFreeBytes();
  const FoundUart u;
  scriptOpen(bus, kCom1, 4, u, pic);
  // The speed is refused after the port has been opened in full, so the open must be undone. Just
  // the deactivation is scripted: no saved register state is written back here, unlike a close
  // with option 0010h.
  scriptDeactivate(bus, kCom1, 0x0B, 4, pic);
  PortRecord* port = nullptr;
  openPortWithLine(port, 0, 109, 0, 8, 1, 100, 100, 0x40);
  EXPECT_TRUE(bus.finished());
  // The status must still be that of setLine once the cleanup is done; closePort clears
  // PortStatus, so its result must not replace the error.
  EXPECT_EQ(PortStatus, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(portSlot(1), nullptr);
  EXPECT_FALSE(entryInUse[0]);
  EXPECT_EQ(pc::interruptVector(0x0C), pc::defaultIrqHandler(4));
  EXPECT_EQ(dos::heapFreeBytes(), free_before);
}

// A register with a bit set that a UART keeps at 0 rules the UART out. The second row sets each
// permitted bit (0Fh, CFh, 1Fh), and each of the next three has one bit too many in one register.
TEST_F(UartOpenTest, UartPlausible) {
  struct Case {
    const char* name;
    std::uint8_t ier, iir, mcr;
    bool plausible;
  } cases[] = {
      {"a UART at rest", 0x00, 0x01, 0x03, true}, {"every usable bit set", 0x0F, 0xCF, 0x1F, true},
      {"IER bit 4", 0x10, 0x01, 0x03, false},     {"IIR bit 5", 0x00, 0x21, 0x03, false},
      {"MCR bit 5", 0x00, 0x01, 0x23, false},     {"nothing on the bus", 0xFF, 0xFF, 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptPlausible(bus, kCom1, c.ier, c.iir, c.mcr);
    EXPECT_EQ(uartPlausible(kCom1), c.plausible);
    EXPECT_TRUE(bus.finished());
  }
}

// The value read back decides: 0 means the register took the write, while kept bits or FFh from an
// empty bus mean that it did not.
TEST_F(UartOpenTest, IerWritable) {
  struct Case {
    const char* name;
    std::uint8_t ier, read_back;
    bool writable;
  } cases[] = {
      {"reads back 0", 0x0D, 0x00, true},
      {"keeps its bits", 0x0D, 0x0D, false},
      {"nothing on the bus", 0xFF, 0xFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptIerWritable(bus, kCom1, c.ier, c.read_back);
    EXPECT_EQ(ierWritable(kCom1), c.writable);
    EXPECT_TRUE(bus.finished());
  }
}

TEST_F(UartOpenTest, DetectUartType) {
  struct Case {
    const char* name;
    FoundUart uart;
    // The top two bits classify the chip: 11b is a 16550A, 10b a 16550, and with bit 7 clear it
    // counts as a 16450.
    std::uint8_t iir_after;  // IIR after FCR C1h
    bool fifo_was_on;
    UartType type;
  } cases[] = {
      {"no scratch register", {.type = UartType::k8250B}, 0, false, UartType::k8250B},
      {"no FIFO", {}, 0x01, false, UartType::k16450},
      {"FIFO bits 10b", {}, 0x81, false, UartType::k16550},
      {"FIFO bits 11b", {}, 0xC1, false, UartType::k16550A},
      {"FIFO already on", {.iir = 0xC1}, 0xC1, true, UartType::k16550A},
      // Bit 7 (FIFO enabled) clear: no FIFO to use.
      {"FIFO bits 01b", {}, 0x41, false, UartType::k16450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundUart& u = c.uart;
    // F0h is tried in the scratch register. An 8250B doesn't keep it, and detection ends there
    // without touching IIR or FCR.
    bus.read(reg(kCom1, uart::kScr), u.scr).write(reg(kCom1, uart::kScr), 0xF0);
    if (c.type == UartType::k8250B) {
      bus.read(reg(kCom1, uart::kScr), 0x00);
    } else {
      // The old scratch value goes back at once. IIR is read before FCR is written, because that
      // is the last moment to see whether the FIFO was already on.
      bus.read(reg(kCom1, uart::kScr), 0xF0)
          .write(reg(kCom1, uart::kScr), u.scr)
          .read(reg(kCom1, uart::kIir), u.iir)
          .write(reg(kCom1, uart::kFcr), 0xC1)
          .read(reg(kCom1, uart::kIir), c.iir_after);
      // A FIFO that detection itself switched on is switched off again; one that was on before is
      // left on.
      if (!c.fifo_was_on) bus.write(reg(kCom1, uart::kFcr), 0x01).write(reg(kCom1, uart::kFcr), 0);
    }
    // With false the presence tests are skipped, so the scratch register is the first access.
    EXPECT_EQ(detectUartType(kCom1, false), c.type);
    EXPECT_TRUE(bus.finished());
  }
}

TEST_F(UartOpenTest, DetectUartTypePresenceTests) {
  // No UART: nothing is written.
  scriptPlausible(bus, kCom1, 0xFF, 0xFF, 0xFF);
  EXPECT_EQ(detectUartType(kCom1, true), UartType::kNone);
  EXPECT_TRUE(bus.finished());

  // The registers look plausible, but IER reads back 04h, so detection stops before it writes to
  // the scratch register.
  scriptPlausible(bus, kCom1, 0x00, 0x01, 0x00);
  scriptIerWritable(bus, kCom1, 0x00, 0x04);
  EXPECT_EQ(detectUartType(kCom1, true), UartType::kNone);
  EXPECT_TRUE(bus.finished());

  const FoundUart u;
  scriptPlausible(bus, kCom1, u.ier, u.iir, u.mcr);
  scriptIerWritable(bus, kCom1, u.ier, 0x00);
  scriptDetect(bus, kCom1, u);
  EXPECT_EQ(detectUartType(kCom1, true), UartType::k16550A);
  EXPECT_TRUE(bus.finished());
}

TEST_F(UartOpenTest, SetFifo) {
  struct Case {
    bool enable;
    // The trigger level is rounded down to 1, 4, 8 or 14 bytes: 3 gives 1, 7 gives 4, 13 gives 8
    // and 255 gives 14. A level of 0 also gives 1, and with enable off the level is ignored.
    std::uint8_t level, fcr;
  } cases[] = {
      {false, 14, 0x00}, {true, 0, 0x01},  {true, 3, 0x01},  {true, 4, 0x41},   {true, 7, 0x41},
      {true, 8, 0x81},   {true, 13, 0x81}, {true, 14, 0xC1}, {true, 255, 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "enable " << c.enable << " level " << +c.level);
    // FCR is written twice, first 01h and then the final value, even when the FIFO is to be off.
    bus.write(reg(kCom1, uart::kFcr), 0x01).write(reg(kCom1, uart::kFcr), c.fcr);
    setFifo(kCom1, c.enable, c.level);
    EXPECT_TRUE(bus.finished());
  }
}

// Just its address matters: it can be told apart from the default handlers when found in a vector.
void someHandler() {}

TEST_F(UartOpenTest, UartStateRoundTrip) {
  // Two table indexes share COM1's base: the state reads the first one's
  // vector and writes both.
  setPortDefaults(5, kCom1, 0, 0x0D);
  pc::setInterruptVector(0x0C, &someHandler);
  const FoundUart u{.ier = 0x0F, .iir = 0xC1, .mcr = 0x1B, .lcr = 0x5B, .dll = 0x80, .dlm = 0x01};
  scriptReadState(bus, kCom1, u);
  UartState state;
  readUartState(kCom1, state);
  EXPECT_TRUE(bus.finished());
  EXPECT_EQ(state.ier, 0x0F);
  EXPECT_EQ(state.mcr, 0x1B);
  EXPECT_EQ(state.lcr, 0x5B);
  EXPECT_EQ(state.divisorLow, 0x80);
  EXPECT_EQ(state.divisorHigh, 0x01);
  EXPECT_EQ(state.fifoState, 0xC1);
  // Index 0 comes before index 5 in the table, so the handler is taken from vector 0Ch and not
  // from 0Dh.
  EXPECT_EQ(state.vector, &someHandler);

  struct Case {
    const char* name;
    std::uint8_t fifo_state;
    UartType type;
    std::vector<std::uint8_t> fcr;  // after the detection
  } cases[] = {
      {"FIFO was on: on again with trigger 8", 0xC1, UartType::k16550A, {0x01, 0x81}},
      {"FIFO was off", 0x01, UartType::k16550A, {0x01, 0x00}},
      {"only bit 7 of the FIFO state", 0x81, UartType::k16550A, {0x01, 0x00}},
      {"no 16550A: the FIFO is not touched", 0xC1, UartType::k16450, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears someHandler out of the vectors, so finding it there afterwards shows that
    // writeUartState stored it.
    test_support::powerUpVectors();
    // The FIFO goes on again only if both top bits were set, and then with trigger 8 whatever it
    // had before. 81h has one of them and counts as off.
    state.fifoState = c.fifo_state;
    // LCR is written as 5Bh with bit 7 added, DBh, to reach the divisor, and then plain to leave
    // it.
    bus.write(reg(kCom1, uart::kIer), 0x0F)
        .write(reg(kCom1, uart::kMcr), 0x1B)
        .write(reg(kCom1, uart::kLcr), 0xDB)
        .write(reg(kCom1, uart::kDll), 0x80)
        .write(reg(kCom1, uart::kDlm), 0x01)
        .write(reg(kCom1, uart::kLcr), 0x5B);
    scriptDetect(bus, kCom1, FoundUart{.type = c.type});
    for (std::uint8_t fcr : c.fcr) bus.write(reg(kCom1, uart::kFcr), fcr);
    writeUartState(kCom1, state);
    EXPECT_TRUE(bus.finished());
    EXPECT_EQ(pc::interruptVector(0x0C), &someHandler);
    EXPECT_EQ(pc::interruptVector(0x0D), &someHandler);
    EXPECT_EQ(pc::interruptVector(0x0B), pc::defaultIrqHandler(3)) << "COM2's is not touched";
  }
}

// A ROM model byte above FCh or a missing table settles it as false. Otherwise the table decides:
// a model below FCh counts unless submodel bit 7 is set, FCh counts with submodel 4 but not 3 or
// 1, and FDh doesn't count even when the ROM byte is F8h.
TEST_F(UartOpenTest, AlternateComMachines) {
  struct Case {
    const char* name;
    std::uint8_t model_byte;
    std::optional<SystemConfiguration> table;
    bool alternate;
  } cases[] = {
      {"model byte above FCh", 0xFE, SystemConfiguration{0xF8, 0x00}, false},
      {"no configuration table", 0xFC, std::nullopt, false},
      {"table model below FCh", 0xFC, SystemConfiguration{0xF8, 0x00}, true},
      {"submodel bit 7", 0xFA, SystemConfiguration{0xF8, 0x80}, false},
      {"AT with submodel 4", 0xFC, SystemConfiguration{0xFC, 0x04}, true},
      {"AT with submodel 3", 0xFC, SystemConfiguration{0xFC, 0x03}, false},
      {"AT with submodel 1", 0xFC, SystemConfiguration{0xFC, 0x01}, false},
      {"table model above FCh", 0xF8, SystemConfiguration{0xFD, 0x05}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(altComMachine(c.model_byte, c.table), c.alternate) << c.name;
  }
  // The stand-in is an AT with submodel 1.
  EXPECT_FALSE(isAltComMachine());
}

}  // namespace
}  // namespace serial::uart_test
