// Opening and closing UART ports: the port tables, the record and its
// rings, the slot and interrupt entry, and taking over and giving back the
// UART's interrupt. Detection, the line, the saved state and the machine
// test are in uart_detect.cpp, uart_line.cpp, uart_state.cpp and
// alt_com_machine.cpp.
//
// The register sequences are deliberate down to the number of reads: on a
// UART, reading IIR, LSR, MSR or RBR clears conditions, so each routine reads
// exactly what it needs and, where it wants a clean slate, reads all four.

#include <new>
#include <type_traits>

#include "dos/program.h"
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

}  // namespace serial
