// The UART interrupt service, the rings and flow control.
//
// The handler and the foreground share the record: the handler only moves
// rxIn and txOut, the foreground only rxOut and txIn, and the foreground
// changes shared counts and flags with interrupts disabled. In the stand-in
// PC an interrupt is delivered only at a port access, a poll point or when
// the interrupt flag comes back on, so a single read-modify-write of a count
// between two of those is already indivisible with respect to the handler.

#include "pc/interrupt_vectors.h"
#include "pc/machine.h"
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

// IER with the transmitter-empty interrupt off (0Dh) and on (0Fh).
constexpr std::uint8_t kIerIdle =
    uart::kIerReceivedData | uart::kIerLineStatus | uart::kIerModemStatus;
constexpr std::uint8_t kIerSending = kIerIdle | uart::kIerThrEmpty;

// IIR bits 2-1 once bit 0 says an interrupt is pending; bit 3 (the FIFO's
// character time-out) is left out, so a time-out counts as received data.
enum class IirSource : std::uint8_t {
  kModemStatus = 0,
  kThrEmpty = 1,
  kReceivedData = 2,
  kLineStatus = 3,
};
IirSource sourceOf(std::uint8_t iir) { return static_cast<IirSource>((iir >> 1) & 3); }

// swFlowMode bits.
constexpr std::uint8_t kSwSendXoff = 0x01;  // XOFF/XON for our receive ring
constexpr std::uint8_t kSwObeyXoff = 0x02;  // hold sending on the remote's XOFF

// txBlocked values.
constexpr std::uint8_t kNotHeld = 0;
constexpr std::uint8_t kHeldByLines = 1;
constexpr std::uint8_t kHeldByXoff = 2;

// setHardwareFlow mode bits.
constexpr std::uint16_t kHwDropDtr = 0x01;
constexpr std::uint16_t kHwDropRts = 0x02;
constexpr std::uint16_t kHwWatchDsr = 0x04;
constexpr std::uint16_t kHwWatchCts = 0x08;
constexpr std::uint16_t kHwDtrOnLow = 0x10;
constexpr std::uint16_t kHwRtsOnLow = 0x20;
constexpr std::uint16_t kHwDsrLow = 0x40;
constexpr std::uint16_t kHwCtsLow = 0x80;

// The change bits of msr kept until a caller clears them: CTS, DSR, DCD.
constexpr std::uint8_t kMsrKeptChanges = kMsrCtsChanged | kMsrDsrChanged | kMsrDcdChanged;

// Flow answers of hardwareFlowState and softwareFlowState.
constexpr std::uint8_t kFlowOff = 0, kFlowOn = 1, kFlowSendHeld = 2, kFlowReceiveHeld = 3,
                       kFlowBothHeld = 4;

constexpr std::uint16_t kSmallestLevel = 10;

std::uint8_t* advance(std::uint8_t* at, std::uint8_t* start, std::uint8_t* end) {
  ++at;
  return at == end ? start : at;
}

// The routines below take their registers as UartRegisters, or as
// pc::Board::UartBlock where the UART is known to answer its block and the
// interrupt flag is off (the handler and putChar): the same accesses.
template <typename Registers>
[[gnu::always_inline]] inline void waitForLsr(Registers& regs, std::uint8_t bit) {
  for (;;) {
    const std::uint8_t lsr = regs.in(uart::kLsr);
    if ((lsr & bit) != 0) return;
  }
}
void waitForLsr(std::uint16_t base, std::uint8_t bit) {
  UartRegisters regs = uartRegisters(base);
  waitForLsr(regs, bit);
}

// The receive steps for the byte (and, in FIFO mode, every byte after it)
// that the IIR value `iir` announced.
template <typename Registers>
void receiveBytes(PortRecord* port, std::uint8_t iir, Registers& regs) {
  const bool fifo = (iir & uart::kIirFifoEnabled) != 0;
  for (;;) {
    const std::uint8_t byte = regs.in(uart::kRbr);
    const bool obey = (port->swFlowMode & kSwObeyXoff) != 0;
    if (obey && byte == port->xoffChar) {
      port->txHeldByXoff = true;
    } else if (obey && byte == port->xonChar) {
      port->txHeldByXoff = false;
      if (port->txCount != 0) transmitNext(port);
    } else {
      // The levels are tested against the count before this byte is stored.
      if ((port->swFlowMode & kSwSendXoff) != 0 && port->rxCount >= port->swStopLevel &&
          !port->xoffSent) {
        port->xoffSent = true;
        sendDirect(port, port->xoffChar);
      }
      if ((port->rxLineMask & (kMcrDtr | kMcrRts)) != 0 && port->rxCount >= port->hwStopLevel &&
          !port->rxLinesDropped) {
        port->mcr = static_cast<std::uint8_t>(port->mcr ^ port->rxLineMask);
        port->rxLinesDropped = true;
        regs.out(uart::kMcr, port->mcr);
      }
      if (port->rxCount >= port->rxSize) {
        // The byte is lost; the FIFO's next bytes wait for the next IIR read.
        ++port->rxOverflows;
        return;
      }
      *port->rxIn = byte;
      port->rxIn = advance(port->rxIn, port->rxBuf, port->rxEnd);
      ++port->rxCount;
    }
    if (!fifo) return;
    const std::uint8_t lsr = regs.in(uart::kLsr);
    port->lsr = static_cast<std::uint8_t>(port->lsr | lsr);
    if ((lsr & uart::kLsrDataReady) == 0) return;
  }
}

// The interrupt flag off for a scope, as pc::InterruptsOff, with the
// board's flag reached inline: putChar turns it off and on for every byte.
class FlagOff {
 public:
  FlagOff() : board_(pc::currentBoard()), previous_(board_.disableInterrupts()) {}
  ~FlagOff() { board_.restoreInterrupts(previous_); }
  pc::Board& board() { return board_; }
  FlagOff(const FlagOff&) = delete;
  FlagOff& operator=(const FlagOff&) = delete;

 private:
  pc::Board& board_;
  bool previous_;
};

// sendDirect's steps, inline where a byte of the ring is sent.
template <typename Registers>
[[gnu::always_inline]] inline void sendByte(PortRecord* port, std::uint8_t byte, Registers& regs) {
  // With the THR-empty interrupt on, the next byte follows from it.
  if (port->txIntOn) port->txIdle = false;
  waitForLsr(regs, uart::kLsrThrEmpty);
  regs.out(uart::kThr, byte);
}

// transmitNext's steps, inline in the handler's THR-empty case and in
// putChar.
template <typename Registers>
[[gnu::always_inline]] inline void sendNext(PortRecord* port, Registers& regs) {
  if (((port->msr ^ port->lineExpect) & port->lineMask) != 0) {
    port->txBlocked = kHeldByLines;
    return;
  }
  if ((port->swFlowMode & kSwObeyXoff) != 0) {
    port->txBlocked = kHeldByXoff;
    if (port->txHeldByXoff) return;
  }
  regs.out(uart::kIer, kIerSending);
  port->txIntOn = true;
  sendByte(port, *port->txOut, regs);
  port->txBlocked = kNotHeld;
  --port->txCount;
  port->txOut = advance(port->txOut, port->txBuf, port->txEnd);
}

// uartInterrupt's steps.
template <typename Registers>
[[gnu::always_inline]] inline void serviceInterrupt(PortRecord* port, Registers& regs) {
  for (std::uint8_t iir = regs.in(uart::kIir); (iir & uart::kIirNoInterrupt) == 0;
       iir = regs.in(uart::kIir)) {
    switch (sourceOf(iir)) {
      case IirSource::kLineStatus:
        port->lsr = static_cast<std::uint8_t>(port->lsr | regs.in(uart::kLsr));
        break;
      case IirSource::kReceivedData:
        receiveBytes(port, iir, regs);
        break;
      case IirSource::kThrEmpty:
        port->txIdle = true;
        port->lsr = static_cast<std::uint8_t>(port->lsr | regs.in(uart::kLsr));
        if (port->txCount != 0 && port->txBlocked == kNotHeld) {
          sendNext(port, regs);
        } else {
          regs.out(uart::kIer, kIerIdle);
          port->txIntOn = false;
        }
        break;
      case IirSource::kModemStatus:
        port->msr = static_cast<std::uint8_t>(regs.in(uart::kMsr) | (port->msr & kMsrKeptChanges));
        // A change of CTS or DSR may release a held transmitter.
        if (port->txCount != 0) transmitNext(port);
        break;
    }
  }
  if ((port->options & kOptionSecondController) != 0) {
    regs.board().out(pic::kSecondCommand, pic::kNonSpecificEoi);
  }
  regs.board().out(pic::kFirstCommand, pic::kNonSpecificEoi);
  if (!port->noRearm) {
    // IER off and on again: a condition still pending raises the IRQ line
    // anew, which an edge-triggered controller needs to see.
    const std::uint8_t ier = regs.in(uart::kIer);
    regs.out(uart::kIer, 0);
    regs.out(uart::kIer, ier);
  }
}

template <std::uint8_t Entry>
void entryStub() {
  // Only an open port's vector points here, so its slot holds the record.
  PortRecord* port = portSlot(Entry);
  if (port != nullptr) uartInterrupt(port);
}

constexpr std::array<pc::InterruptHandler, kInterruptEntries> kEntryStubs = {
    &entryStub<1>, &entryStub<2>, &entryStub<3>, &entryStub<4>};

}  // namespace

pc::InterruptHandler interruptEntry(std::uint8_t entry) {
  return entry >= 1 && entry <= kInterruptEntries ? kEntryStubs[entry - 1u] : nullptr;
}

void uartInterrupt(PortRecord* port) {
  // The board runs a handler with the interrupt flag off.
  pc::Board& board = pc::currentBoard();
  if (pc::Uart16550* const chip = board.uartBlockAt(port->base); chip != nullptr) {
    pc::Board::UartBlock regs(board, *chip);
    serviceInterrupt(port, regs);
  } else {
    UartRegisters regs(board, port->base, UartRegisters::kFlagOff);
    serviceInterrupt(port, regs);
  }
}

void transmitNext(PortRecord* port) {
  UartRegisters regs = uartRegisters(port->base);
  sendNext(port, regs);
}

void sendDirect(PortRecord* port, std::uint8_t byte) {
  UartRegisters regs = uartRegisters(port->base);
  sendByte(port, byte, regs);
}

void getChar(PortRecord* port, std::uint8_t& ch) {
  PortStatus = status::kSuccess;
  if (port->rxCount == 0) {
    ch = 0xFF;
    PortOps.reportError(port, status::kRingEmpty + status::kReported);
    PortStatus = status::kRingEmpty;
    return;
  }
  ch = *port->rxOut;
  port->rxOut = advance(port->rxOut, port->rxBuf, port->rxEnd);
  --port->rxCount;

  std::uint16_t code = 0;
  {
    pc::InterruptsOff guard;
    if ((port->lsr & uart::kLsrOverrun) != 0) {
      code = status::kOverrun;
    } else if ((port->lsr & uart::kLsrParityError) != 0) {
      code = status::kParityError;
    } else if ((port->lsr & uart::kLsrFramingError) != 0) {
      code = status::kFramingError;
    }
    constexpr std::uint8_t kReportedErrors =
        uart::kLsrOverrun | uart::kLsrParityError | uart::kLsrFramingError;
    if (code != 0) port->lsr = static_cast<std::uint8_t>(port->lsr & ~kReportedErrors);
    if (code == 0 && port->rxOverflows > 0) {
      code = status::kRingOverflow;
      port->rxOverflows = 0;
    }
  }
  if (code != 0) PortOps.reportError(port, static_cast<std::uint16_t>(code + status::kReported));

  if (port->rxLineMask != 0 && port->rxLinesDropped && port->rxCount < port->hwResumeLevel) {
    pc::InterruptsOff guard;
    port->mcr = static_cast<std::uint8_t>(port->mcr ^ port->rxLineMask);
    outReg(port->base, uart::kMcr, port->mcr);
    port->rxLinesDropped = false;
  }
  if (port->swFlowMode != 0 && port->xoffSent && port->rxCount < port->swResumeLevel) {
    pc::InterruptsOff guard;
    port->xoffSent = false;
    sendDirect(port, port->xonChar);
  }
}

void peekChar(PortRecord* port, std::uint8_t& ch, std::uint16_t position) {
  PortStatus = status::kSuccess;
  if (port->rxCount < position) {
    ch = 0xFF;
    PortOps.reportError(port, status::kRingEmpty + status::kReported);
    PortStatus = status::kRingEmpty;
    return;
  }
  // Positions count from 1, so 0 is out of range like one beyond the ring.
  if (position > port->rxSize || position == 0) {
    PortOps.reportError(port, status::kBadArgument + status::kReported);
    return;
  }
  const auto ahead = static_cast<std::size_t>(position - 1u);
  const auto toEnd = static_cast<std::size_t>(port->rxEnd - port->rxOut);
  ch = ahead < toEnd ? port->rxOut[ahead] : port->rxBuf[ahead - toEnd];
}

void putChar(PortRecord* port, std::uint8_t ch) {
  PortStatus = status::kSuccess;
  if (port->txCount >= port->txSize) {
    PortOps.reportError(port, status::kRingOverflow + status::kReported);
    return;
  }
  FlagOff guard;
  *port->txIn = ch;
  ++port->txCount;
  port->txIn = advance(port->txIn, port->txBuf, port->txEnd);
  if (port->txIdle) {
    pc::Board& board = guard.board();
    if (pc::Uart16550* const chip = board.uartBlockAt(port->base); chip != nullptr) {
      pc::Board::UartBlock regs(board, *chip);
      sendNext(port, regs);
    } else {
      UartRegisters regs(board, port->base, UartRegisters::kFlagOff);
      sendNext(port, regs);
    }
  }
}

void startTransmit(PortRecord* port) {
  if (port->txIdle) transmitNext(port);
}

bool charReady(PortRecord* port) { return port->rxCount > 0; }

bool canSend(PortRecord* port) { return port->txCount < port->txSize; }

void bufferCounts(PortRecord* port, std::uint16_t& rxFree, std::uint16_t& txFree,
                  std::uint16_t& rxUsed, std::uint16_t& txUsed) {
  rxFree = static_cast<std::uint16_t>(port->rxSize - port->rxCount);
  txFree = static_cast<std::uint16_t>(port->txSize - port->txCount);
  rxUsed = port->rxCount;
  txUsed = port->txCount;
}

void flushBuffers(PortRecord* port, bool rx, bool tx) {
  if (rx) {
    {
      pc::InterruptsOff guard;
      port->rxOut = port->rxIn;
      port->rxCount = 0;
    }
    if (port->rxLinesDropped) {
      port->rxLinesDropped = false;
      if ((port->rxLineMask & kMcrDtr) != 0) {
        setDtrRts(port, (port->rxLineOnState & kMcrDtr) != 0, (port->mcr & kMcrRts) != 0);
      }
      if ((port->rxLineMask & kMcrRts) != 0) {
        setDtrRts(port, (port->mcr & kMcrDtr) != 0, (port->rxLineOnState & kMcrRts) != 0);
      }
    }
    if (port->swFlowMode != 0 && port->xoffSent) {
      port->xoffSent = false;
      putChar(port, port->xonChar);
    }
  }
  if (tx) {
    pc::InterruptsOff guard;
    port->txOut = port->txIn;
    port->txCount = 0;
  }
}

void sendBreak(PortRecord* port) {
  PortStatus = status::kSuccess;
  const std::uint16_t base = port->base;
  const std::uint8_t lcr = inReg(base, uart::kLcr);
  pc::InterruptsOff guard;
  waitForLsr(base, uart::kLsrThrEmpty);
  outReg(base, uart::kThr, 0x00);
  waitForLsr(base, uart::kLsrThrEmpty);
  outReg(base, uart::kLcr, static_cast<std::uint8_t>(lcr | uart::kLcrBreak));
  waitForLsr(base, uart::kLsrTransmitterEmpty);
  outReg(base, uart::kLcr, lcr);
}

std::uint8_t readLineStatus(PortRecord* port) {
  port->lsr = inReg(port->base, uart::kLsr);
  return port->lsr;
}

std::uint8_t modemStatusByte(PortRecord* port) { return port->msr; }

void setHardwareFlow(PortRecord* port, bool enable, std::uint16_t stopLevel,
                     std::uint16_t resumeLevel, std::uint16_t mode) {
  PortStatus = status::kSuccess;
  if (!enable) {
    port->rxLineMask = 0;
    port->lineMask = 0;
    return;
  }
  if (mode == 0) {
    PortOps.reportError(port, status::kBadArgument + status::kReported);
    return;
  }
  if (!inRange(stopLevel, kSmallestLevel, port->rxSize) ||
      !inRange(resumeLevel, kSmallestLevel, stopLevel)) {
    PortOps.reportError(port, status::kBadSizeOrLevel + status::kReported);
    return;
  }
  port->lineExpect = 0;
  port->lineMask = 0;
  if ((mode & kHwWatchDsr) != 0) {
    port->lineMask = kMsrDsr;
    port->lineExpect = kMsrDsr;
    if ((mode & kHwDsrLow) != 0) port->lineExpect &= static_cast<std::uint8_t>(~kMsrDsr);
  }
  if ((mode & kHwWatchCts) != 0) {
    port->lineMask |= kMsrCts;
    port->lineExpect |= kMsrCts;
    if ((mode & kHwCtsLow) != 0) port->lineExpect &= static_cast<std::uint8_t>(~kMsrCts);
  }
  port->rxLineOnState = 0;
  port->rxLineMask = 0;
  if ((mode & kHwDropDtr) != 0) {
    port->rxLineMask = kMcrDtr;
    port->rxLineOnState = kMcrDtr;
    if ((mode & kHwDtrOnLow) != 0) port->rxLineOnState &= static_cast<std::uint8_t>(~kMcrDtr);
  }
  if ((mode & kHwDropRts) != 0) {
    port->rxLineMask |= kMcrRts;
    port->rxLineOnState |= kMcrRts;
    if ((mode & kHwRtsOnLow) != 0) port->rxLineOnState &= static_cast<std::uint8_t>(~kMcrRts);
  }
  port->hwStopLevel = stopLevel;
  port->hwResumeLevel = resumeLevel;
}

std::uint8_t hardwareFlowState(PortRecord* port) {
  if (port->rxLineMask == 0 && port->lineMask == 0) return kFlowOff;
  const bool sendHeld = port->txBlocked == kHeldByLines;
  if (port->rxLinesDropped && sendHeld) return kFlowBothHeld;
  if (sendHeld) return kFlowSendHeld;
  if (port->rxLinesDropped) return kFlowReceiveHeld;
  return kFlowOn;
}

void setSoftwareFlow(PortRecord* port, bool enable, std::uint16_t stopLevel,
                     std::uint16_t resumeLevel, std::uint8_t mode) {
  PortStatus = status::kSuccess;
  if (!enable) {
    port->swFlowMode = 0;
    return;
  }
  if ((mode & kSwSendXoff) != 0 && (!inRange(stopLevel, kSmallestLevel, port->rxSize) ||
                                    !inRange(resumeLevel, kSmallestLevel, stopLevel))) {
    PortOps.reportError(port, status::kBadSizeOrLevel + status::kReported);
    return;
  }
  port->swFlowMode = mode;
  port->swStopLevel = stopLevel;
  port->swResumeLevel = resumeLevel;
  port->txHeldByXoff = false;
  port->xoffSent = false;
}

std::uint8_t softwareFlowState(PortRecord* port) {
  if (port->swFlowMode == 0) return kFlowOff;
  if (port->xoffSent && port->txHeldByXoff) return kFlowBothHeld;
  if (port->xoffSent) return kFlowReceiveHeld;
  if (port->txHeldByXoff) return kFlowSendHeld;
  return kFlowOn;
}

void setFlowChars(PortRecord* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool resume) {
  {
    pc::InterruptsOff guard;
    if (resume && port->txHeldByXoff) {
      port->txHeldByXoff = false;
      if (port->txCount > 0) startTransmit(port);
    }
  }
  // One character for both would make every XON an XOFF as well.
  if (xonChar != xoffChar) {
    port->xonChar = xonChar;
    port->xoffChar = xoffChar;
  }
}

}  // namespace serial
