// Opening and closing UART ports, line settings, DTR/RTS, taking over and
// giving back the interrupt, UART detection and saved state.
//
// The register sequences are deliberate down to the number of reads: on a
// UART, reading IIR, LSR, MSR or RBR clears conditions, so each routine reads
// exactly what it needs and, where it wants a clean slate, reads all four.

#include <new>
#include <type_traits>

#include "dos/program.h"
#include "pc/bios.h"
#include "pc/interrupt_vectors.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"
#include "serial/memory.h"
#include "serial/port_ops.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"

namespace serial {

namespace uart = pc::uart;
namespace pic = pc::pic;

namespace {

// IER while a port is open: received data, line status and modem status.
// The THR-empty interrupt (IER 0Fh) is switched on and off by the transmit
// side.
constexpr std::uint8_t kIerOpen =
    uart::kIerReceivedData | uart::kIerLineStatus | uart::kIerModemStatus;
constexpr std::uint8_t kScratchTestValue = 0xF0;

// Reserved bits that read as 0 on every 8250-family UART.
constexpr std::uint8_t kIerReserved = 0xF0;
constexpr std::uint8_t kIirReserved = 0x30;
constexpr std::uint8_t kMcrReserved = 0xE0;

// The FIFO-enabled bits of IIR (7-6) as a number: 00b none, 10b a 16550's
// unusable FIFO, 11b a working 16550A FIFO.
constexpr int kIirFifoShift = 6;

// The BIOS model byte of an AT; the machines with other COM3/COM4 addresses
// answer less, or an AT model byte with a submodel above 3.
constexpr std::uint8_t kModelAtByte = 0xFC;

struct ComDefaults {
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
};
constexpr std::array<ComDefaults, kComIndexes> kComDefaults = {{
    {0x3F8, 4, 0x0C},
    {0x2F8, 3, 0x0B},
    {0x3E8, 4, 0x0C},
    {0x2E8, 3, 0x0B},
    {0x4220, 3, 0x0B},
    {0x4228, 3, 0x0B},
    {0x5220, 3, 0x0B},
    {0x5228, 3, 0x0B},
}};
// COM3 and COM4 on the machines isAltComMachine accepts.
constexpr std::array<ComDefaults, 2> kAltCom34 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};

// LCR bits of the frame codes. Codes outside the caller's limits add nothing.
std::uint8_t parityBits(std::uint8_t parity) {
  constexpr std::array<std::uint8_t, 5> kBits = {0x00, 0x08, 0x18, 0x28, 0x38};
  return parity < kBits.size() ? kBits[parity] : 0;
}
std::uint8_t dataBitsCode(std::uint8_t dataBits) {
  return dataBits >= 5 && dataBits <= 8 ? static_cast<std::uint8_t>(dataBits - 5) : 0;
}
std::uint8_t stopBitsCode(std::uint8_t stopBits) {
  return stopBits == 2 ? uart::kLcrTwoStopBits : 0;
}

// The frame of an LCR value: parity from bits 5-3, 001b odd, 011b even,
// 101b mark, 111b space, any even value none.
std::uint8_t parityOf(std::uint8_t lcr) {
  switch ((lcr >> 3) & 7) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    case 7:
      return 4;
    default:
      return 0;
  }
}

// How many LSR reads getLine spends waiting for the transmitter.
constexpr int kTransmitterWaitReads = 30000;

// The 8259 mask port and bit of an IRQ line. Lines 8..15 are on the second
// controller. Only IRQ 0..15 exist; the bit uses the low three bits.
struct IrqMask {
  std::uint16_t port;
  std::uint8_t bit;
  bool second;
};
IrqMask irqMask(std::uint8_t irq) {
  const bool second = irq >= 8;
  return {second ? pic::kSecondData : pic::kFirstData, static_cast<std::uint8_t>(1u << (irq & 7u)),
          second};
}
constexpr std::uint8_t kCascadeBit = 1u << pic::kCascadeIrq;

// Reads LSR, MSR, RBR and IIR and forgets them: clears whatever the UART
// holds pending.
void discardPending(std::uint16_t base) {
  inReg(base, uart::kLsr);
  inReg(base, uart::kMsr);
  inReg(base, uart::kRbr);
  inReg(base, uart::kIir);
}

// The same, keeping the line and modem status in the record.
void refreshStatus(PortRecord* port) {
  port->lsr = inReg(port->base, uart::kLsr);
  port->msr = inReg(port->base, uart::kMsr);
  inReg(port->base, uart::kRbr);
  inReg(port->base, uart::kIir);
}

static_assert(sizeof(PortRecord) <= 0xFFFF, "a record is a 16-bit sized heap block");
// Records are freed as plain blocks, without a destructor call.
static_assert(std::is_trivially_destructible_v<PortRecord>);
constexpr auto kRecordBytes = static_cast<std::uint16_t>(sizeof(PortRecord));

// Frees the rings and then the record, which nulls the handle.
void freePort(PortRecord*& handle) {
  freeAndClear(handle->rxBuf, handle->rxSize);
  freeAndClear(handle->txBuf, handle->txSize);
  freeAndClear(handle, kRecordBytes);
}

}  // namespace

void resetUartLayer() {
  for (std::size_t i = 0; i < kComDefaults.size(); ++i) {
    comBase[i] = kComDefaults[i].base;
    comIrq[i] = kComDefaults[i].irq;
    comVector[i] = kComDefaults[i].vector;
  }
  entryInUse.fill(false);
}

void initUartLayer() {
  PortOpsTable& t = PortOps;
  t.openPortWithLine = &openPortWithLine;
  t.openPort = &openPort;
  t.closePort = &closePort;
  t.setLine = &setLine;
  t.getLine = &getLine;
  t.setDtrRts = &setDtrRts;
  t.getDtrRts = &getDtrRts;
  t.getChar = &getChar;
  t.peekChar = &peekChar;
  t.putChar = &putChar;
  t.startTransmit = &startTransmit;
  t.charReady = &charReady;
  t.canSend = &canSend;
  t.sendBreak = &sendBreak;
  t.activatePort = &activatePort;
  t.deactivatePort = &deactivatePort;
  t.saveUartState = &saveUartState;
  t.restoreUartState = &restoreUartState;
  t.reportError = &reportError;
  t.readLineStatus = &readLineStatus;
  t.modemStatusByte = &modemStatusByte;
  t.setHardwareFlow = &setHardwareFlow;
  t.hardwareFlowState = &hardwareFlowState;
  t.setSoftwareFlow = &setSoftwareFlow;
  t.softwareFlowState = &softwareFlowState;
  t.setFlowChars = &setFlowChars;
  t.bufferCounts = &bufferCounts;
  t.flushBuffers = &flushBuffers;
  t.setPortDefaults = &setPortDefaults;
  t.putCharHook = &putChar;

  // The program's exit steps leave the chain before they run, so a step
  // that does nothing is one that only un-chains itself. Open ports are
  // closed by the port interface's own step.
  dos::addExitStep([] {});

  resetUartLayer();
}

void setPortDefaults(std::uint8_t portIndex, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector) {
  PortStatus = status::kSuccess;
  if (portIndex >= kComIndexes) return;
  if (base != 0) comBase[portIndex] = base;
  if (irq != 0) comIrq[portIndex] = irq;
  if (vector != 0) comVector[portIndex] = vector;
}

void openPort(PortRecord*& handle, std::uint8_t portIndex, std::uint16_t rxSize,
              std::uint16_t txSize) {
  constexpr std::uint16_t kSmallestRing = 10, kLargestRing = 65521;
  PortStatus = status::kSuccess;
  handle = nullptr;
  if (!inRange(rxSize, kSmallestRing, kLargestRing) ||
      !inRange(txSize, kSmallestRing, kLargestRing)) {
    PortStatus = status::kBadSizeOrLevel;
    return;
  }
  if (!tryAlloc(handle, kRecordBytes)) {
    PortStatus = status::kNoMemory;
    return;
  }
  PortRecord* port = ::new (static_cast<void*>(handle)) PortRecord{};
  // freePort frees the rings by the sizes in the record.
  port->rxSize = rxSize;
  port->txSize = txSize;
  port->txBuf = nullptr;
  if (!tryAlloc(port->rxBuf, rxSize) || !tryAlloc(port->txBuf, txSize)) {
    PortStatus = status::kNoMemory;
    freePort(handle);
    return;
  }

  // An index beyond the tables finds base 0, where no UART answers.
  if (portIndex == 2 || portIndex == 3) {
    const ComDefaults& chosen =
        isAltComMachine() ? kAltCom34[portIndex - 2u] : kComDefaults[portIndex];
    comBase[portIndex] = chosen.base;
    comIrq[portIndex] = chosen.irq;
    comVector[portIndex] = chosen.vector;
  }
  const bool known = portIndex < kComIndexes;
  port->base = known ? comBase[portIndex] : 0;
  port->vector = known ? comVector[portIndex] : 0;
  port->portIndex = portIndex;

  if (!uartPlausible(port->base) || !ierWritable(port->base)) {
    PortStatus = status::kNoUart;
    freePort(handle);
    return;
  }
  readUartState(port->base, port->savedState);

  // The first empty slot and the first free entry; both are taken and given
  // back together, so they carry the same number.
  std::uint8_t slot = 0;
  for (std::uint8_t s = 1; s <= kPortSlotCount && slot == 0; ++s) {
    if (portSlot(s) == nullptr) slot = s;
  }
  std::uint8_t entry = 0;
  for (std::uint8_t k = 1; k <= kInterruptEntries && entry == 0 && slot != 0; ++k) {
    if (!entryInUse[k - 1u]) entry = k;
  }
  if (slot == 0 || entry == 0) {
    PortStatus = status::kNoFreeSlot;
    freePort(handle);
    return;
  }
  entryInUse[entry - 1u] = true;
  port->entry = entry;
  port->slot = slot;
  portSlot(slot) = port;

  port->swFlowMode = 0;
  port->txHeldByXoff = false;
  port->xoffSent = false;
  port->xonChar = 0x11;
  port->xoffChar = 0x13;
  port->rxLineMask = 0;
  port->lineMask = 0;
  port->rxLinesDropped = false;
  port->txBlocked = 0;
  port->rxCount = 0;
  port->rxIn = port->rxOut = port->rxBuf;
  port->rxEnd = port->rxBuf + rxSize;
  port->txCount = 0;
  port->txIn = port->txOut = port->txBuf;
  port->txEnd = port->txBuf + txSize;
  port->options = kOptionsAtOpen;
  port->txIdle = true;
  port->txIntOn = false;
  port->rxOverflows = 0;
  port->closeProc = &closePort;
  port->errorHook = &defaultErrorHook;
  port->errorHookData = nullptr;
  port->abortCheck = &defaultAbortCheck;
  port->stripClass = false;
  port->noRearm = detectUartType(port->base, false) == UartType::k8250B;

  std::int32_t baud = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  getLine(port, baud, parity, dataBits, stopBits, true);
  port->lcr = 0;
  bool dtr = false, rts = false;
  getDtrRts(port, dtr, rts);
  port->irq = known ? comIrq[portIndex] : 0;
  deactivatePort(port, false);
  activatePort(port, true);
  PortStatus = status::kSuccess;
}

void openPortWithLine(PortRecord*& handle, std::uint8_t portIndex, std::int32_t baud,
                      std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                      std::uint16_t rxSize, std::uint16_t txSize, std::uint16_t newOptions) {
  openPort(handle, portIndex, rxSize, txSize);
  if (PortStatus != status::kSuccess) return;
  PortRecord* port = handle;
  setLine(port, baud, parity, dataBits, stopBits);
  if (PortStatus != status::kSuccess) {
    // The port is given up again without closePort's UART restoring: only
    // the vector goes back.
    deactivatePort(port, true);
    portSlot(port->slot) = nullptr;
    entryInUse[port->entry - 1u] = false;
    freePort(handle);
    return;
  }
  port->options =
      static_cast<std::uint16_t>(newOptions | (port->options & kOptionSecondController));
  const bool raise = (port->options & kOptionRaiseLinesAtOpen) != 0;
  setDtrRts(port, raise, raise);
}

void closePort(PortRecord*& handle) {
  PortStatus = status::kSuccess;
  if (handle == nullptr) return;
  PortRecord* port = handle;
  deactivatePort(port, false);
  if ((port->options & kOptionRestoreAtClose) != 0) {
    writeUartState(port->base, port->savedState);
  } else {
    pc::setInterruptVector(port->vector, port->savedState.vector);
    port->mcr = static_cast<std::uint8_t>(port->mcr & ~uart::kMcrOut2);
    outReg(port->base, uart::kMcr, port->mcr);
  }
  if ((port->options & kOptionDropLinesAtClose) != 0) outReg(port->base, uart::kMcr, 0);
  discardPending(port->base);

  // The handle may be the slot itself (the exit step closes through it), so
  // the slot number is taken before the record goes.
  const std::uint8_t slot = port->slot;
  freeAndClear(port->rxBuf, port->rxSize);
  freeAndClear(port->txBuf, port->txSize);
  entryInUse[port->entry - 1u] = false;
  freeAndClear(handle, kRecordBytes);
  portSlot(slot) = nullptr;
}

void setLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits) {
  constexpr std::int32_t kSlowest = 110;
  constexpr auto kFastest = static_cast<std::int32_t>(uart::kDivisorClock);
  PortStatus = status::kSuccess;
  const std::uint16_t base = port->base;
  if (baud != 0) {
    if (baud < kSlowest || baud > kFastest) {
      PortOps.reportError(port, status::kBadSpeed + status::kReported);
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(kFastest / baud);
    {
      pc::InterruptsOff guard;
      outReg(base, uart::kLcr, uart::kLcrDlab);
      outReg(base, uart::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      outReg(base, uart::kDlm, static_cast<std::uint8_t>(divisor >> 8));
      outReg(base, uart::kLcr, port->lcr);
    }
    port->baud = baud;
  }
  port->lcr = static_cast<std::uint8_t>(parityBits(parity) | dataBitsCode(dataBits) |
                                        stopBitsCode(stopBits));
  outReg(base, uart::kLcr, port->lcr);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (baud != 0) refreshStatus(port);
}

void getLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromUart) {
  PortStatus = status::kSuccess;
  if (fromUart) {
    const std::uint16_t base = port->base;
    std::uint8_t lcr = 0, dll = 0, dlm = 0;
    {
      // Kept off while waiting too: the handler reads RBR and IIR at the
      // addresses the divisor latch takes over.
      pc::InterruptsOff guard;
      for (int reads = 0; reads < kTransmitterWaitReads; ++reads) {
        if ((inReg(base, uart::kLsr) & uart::kLsrTransmitterEmpty) != 0) break;
      }
      lcr = inReg(base, uart::kLcr);
      outReg(base, uart::kLcr, uart::kLcrDlab);
      dll = inReg(base, uart::kDll);
      dlm = inReg(base, uart::kDlm);
      outReg(base, uart::kLcr, lcr);
    }
    const int divisor = dlm * 256 + dll;
    const auto fastest = static_cast<std::int32_t>(uart::kDivisorClock);
    port->baud = divisor == 0 ? fastest : fastest / divisor;
    port->dataBits = static_cast<std::uint8_t>((lcr & uart::kLcrDataBitsMask) + 5);
    port->stopBits = (lcr & uart::kLcrTwoStopBits) != 0 ? 2 : 1;
    port->parity = parityOf(lcr);
  }
  baud = port->baud;
  parity = port->parity;
  dataBits = port->dataBits;
  stopBits = port->stopBits;
}

void setDtrRts(PortRecord* port, bool dtr, bool rts) {
  PortStatus = status::kSuccess;
  // The handler changes mcr too (receive flow control).
  pc::InterruptsOff guard;
  port->mcr = static_cast<std::uint8_t>(uart::kMcrOut2 | (dtr ? uart::kMcrDtr : 0) |
                                        (rts ? uart::kMcrRts : 0));
  outReg(port->base, uart::kMcr, port->mcr);
}

void getDtrRts(PortRecord* port, bool& dtr, bool& rts) {
  PortStatus = status::kSuccess;
  const std::uint8_t mcr = inReg(port->base, uart::kMcr);
  dtr = (mcr & uart::kMcrDtr) != 0;
  rts = (mcr & uart::kMcrRts) != 0;
  port->mcr = mcr;
}

void activatePort(PortRecord* port, bool installEntry) {
  pc::InterruptsOff guard;
  const std::uint16_t base = port->base;
  outReg(base, uart::kIer, 0);
  outReg(base, uart::kIer, kIerOpen);
  refreshStatus(port);
  port->irq = port->portIndex < kComIndexes ? comIrq[port->portIndex] : port->irq;
  const IrqMask mask = irqMask(port->irq);
  if (mask.second) {
    port->options = static_cast<std::uint16_t>(port->options | kOptionSecondController);
  } else {
    port->options = static_cast<std::uint16_t>(port->options & ~kOptionSecondController);
  }
  if (installEntry) pc::setInterruptVector(port->vector, interruptEntry(port->entry));
  pc::outPort(mask.port, static_cast<std::uint8_t>(pc::inPort(mask.port) & ~mask.bit));
  if (mask.second) {
    pc::outPort(pic::kFirstData,
                static_cast<std::uint8_t>(pc::inPort(pic::kFirstData) & ~kCascadeBit));
  }
  port->mcr = static_cast<std::uint8_t>(inReg(base, uart::kMcr) | uart::kMcrOut2);
  outReg(base, uart::kMcr, port->mcr);
  port->txIdle = true;
  port->txIntOn = false;
}

void deactivatePort(PortRecord* port, bool restoreVector) {
  pc::InterruptsOff guard;
  const std::uint16_t base = port->base;
  port->mcr = static_cast<std::uint8_t>(port->mcr & ~uart::kMcrOut2);
  outReg(base, uart::kMcr, port->mcr);
  outReg(base, uart::kIer, 0);
  discardPending(base);
  // IRQ 2 stays open: other devices on the second controller need it.
  const IrqMask mask = irqMask(port->irq);
  pc::outPort(mask.port, static_cast<std::uint8_t>(pc::inPort(mask.port) | mask.bit));
  if (restoreVector) pc::setInterruptVector(port->vector, port->savedState.vector);
}

void saveUartState(PortRecord* port, UartState& state) { readUartState(port->base, state); }

void restoreUartState(PortRecord* port, const UartState& state) {
  writeUartState(port->base, state);
  refreshStatus(port);
}

void readUartState(std::uint16_t base, UartState& state) {
  state.ier = inReg(base, uart::kIer);
  state.mcr = inReg(base, uart::kMcr);
  state.lcr = inReg(base, uart::kLcr);
  {
    pc::InterruptsOff guard;
    outReg(base, uart::kLcr, static_cast<std::uint8_t>(state.lcr | uart::kLcrDlab));
    state.divisorLow = inReg(base, uart::kDll);
    state.divisorHigh = inReg(base, uart::kDlm);
    outReg(base, uart::kLcr, state.lcr);
  }
  // Only a 16550A has a FIFO state worth keeping; any other UART keeps 0.
  state.fifoState = 0;
  if (detectUartType(base, false) == UartType::k16550A) state.fifoState = inReg(base, uart::kIir);
  for (std::size_t i = 0; i < comBase.size(); ++i) {
    if (comBase[i] == base) {
      state.vector = pc::interruptVector(comVector[i]);
      break;
    }
  }
}

void writeUartState(std::uint16_t base, const UartState& state) {
  outReg(base, uart::kIer, state.ier);
  outReg(base, uart::kMcr, state.mcr);
  {
    pc::InterruptsOff guard;
    outReg(base, uart::kLcr, static_cast<std::uint8_t>(state.lcr | uart::kLcrDlab));
    outReg(base, uart::kDll, state.divisorLow);
    outReg(base, uart::kDlm, state.divisorHigh);
    outReg(base, uart::kLcr, state.lcr);
  }
  if (detectUartType(base, false) == UartType::k16550A) {
    constexpr std::uint8_t kTrigger8Bytes = 8;
    if ((state.fifoState & uart::kIirFifoEnabled) == uart::kIirFifoEnabled) {
      setFifo(base, true, kTrigger8Bytes);
    } else {
      setFifo(base, false, 0);
    }
  }
  for (std::size_t i = 0; i < comBase.size(); ++i) {
    if (comBase[i] == base) pc::setInterruptVector(comVector[i], state.vector);
  }
}

bool uartPlausible(std::uint16_t base) {
  const std::uint8_t ier = inReg(base, uart::kIer);
  const std::uint8_t iir = inReg(base, uart::kIir);
  const std::uint8_t mcr = inReg(base, uart::kMcr);
  return (ier & kIerReserved) == 0 && (iir & kIirReserved) == 0 && (mcr & kMcrReserved) == 0;
}

bool ierWritable(std::uint16_t base) {
  const std::uint8_t old = inReg(base, uart::kIer);
  outReg(base, uart::kIer, 0);
  const std::uint8_t readBack = inReg(base, uart::kIer);
  outReg(base, uart::kIer, old);
  return readBack == 0;
}

UartType detectUartType(std::uint16_t base, bool presenceTests) {
  if (presenceTests && (!uartPlausible(base) || !ierWritable(base))) return UartType::kNone;

  const std::uint8_t scratch = inReg(base, uart::kScr);
  outReg(base, uart::kScr, kScratchTestValue);
  if (inReg(base, uart::kScr) != kScratchTestValue) return UartType::k8250B;
  outReg(base, uart::kScr, scratch);

  const std::uint8_t before = inReg(base, uart::kIir);
  outReg(base, uart::kFcr, uart::kFcrEnable | uart::kFcrTrigger14);
  const std::uint8_t after = inReg(base, uart::kIir);
  if ((before & uart::kIirFifoEnabled) != uart::kIirFifoEnabled) {
    // The FIFO was off: leave it off (the enable bit must be written first).
    outReg(base, uart::kFcr, uart::kFcrEnable);
    outReg(base, uart::kFcr, 0);
  }
  switch (after >> kIirFifoShift) {
    case 2:
      return UartType::k16550;
    case 3:
      return UartType::k16550A;
    // 01b is no pattern of a known UART: bit 7, the FIFO-enabled bit, is
    // clear, so it counts as a UART without a FIFO, like 00b.
    default:
      return UartType::k16450;
  }
}

void setFifo(std::uint16_t base, bool enable, std::uint8_t level) {
  outReg(base, uart::kFcr, uart::kFcrEnable);
  if (!enable) {
    outReg(base, uart::kFcr, 0);
    return;
  }
  std::uint8_t trigger = uart::kFcrTrigger14;
  if (level < 4) {
    trigger = uart::kFcrTrigger1;
  } else if (level < 8) {
    trigger = uart::kFcrTrigger4;
  } else if (level < 14) {
    trigger = uart::kFcrTrigger8;
  }
  outReg(base, uart::kFcr, static_cast<std::uint8_t>(uart::kFcrEnable | trigger));
}

bool altComMachine(std::uint8_t modelByte, std::optional<SystemConfiguration> table) {
  constexpr std::uint8_t kSubmodelFlag = 0x80;
  if (modelByte > kModelAtByte || !table) return false;
  if ((table->submodel & kSubmodelFlag) != 0) return false;
  if (table->model < kModelAtByte) return true;
  return table->model == kModelAtByte && table->submodel > 3;
}

bool isAltComMachine() {
  constexpr std::uint8_t kConfigurationService = 0xC0;
  const std::uint8_t model = pc::readMemoryByte(pc::kBiosSegment, pc::kModelByteOffset);
  if (model > kModelAtByte) return altComMachine(model, std::nullopt);
  pc::BiosRegisters regs;
  regs.ax = kConfigurationService << 8;
  regs.es = 0;
  regs.bx = 0;
  pc::systemServices(regs);
  if ((regs.es == 0 && regs.bx == 0) || regs.carry) return altComMachine(model, std::nullopt);
  const SystemConfiguration table{
      pc::readMemoryByte(regs.es, static_cast<std::uint16_t>(regs.bx + 2)),
      pc::readMemoryByte(regs.es, static_cast<std::uint16_t>(regs.bx + 3))};
  return altComMachine(model, table);
}

}  // namespace serial
