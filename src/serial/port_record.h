// PortRecord: the control block of one open serial port.
//
// openPort allocates and fills one per port and closePort frees it; callers
// keep a pointer to it (the handle). The interrupt handler shares the counts,
// the ring pointers, the status bytes and the flow flags with the
// foreground, which changes them only with interrupts disabled.
#pragma once

#include <cstdint>

#include "pc/cpu.h"
#include "pc/uart_registers.h"

namespace serial {

// Bits of `options`. 0001h, 0002h and 0004h are set at open and never tested.
inline constexpr std::uint16_t kOptionRestoreAtClose = 0x0010;    // write savedState back
inline constexpr std::uint16_t kOptionDropLinesAtClose = 0x0020;  // MCR := 0 at close
inline constexpr std::uint16_t kOptionRaiseLinesAtOpen = 0x0040;  // openPortWithLine: DTR, RTS on
inline constexpr std::uint16_t kOptionSecondController = 0x1000;  // IRQ 8..15; activatePort's own
inline constexpr std::uint16_t kOptionsAtOpen = 0x0077;

// The modem status (`msr`) and modem control (`mcr`) bits, as the UART's
// register table in pc/uart_registers.h defines them:
//   MSR bit 7 DCD | 6 RI | 5 DSR | 4 CTS | 3 DCD changed | 2 RI ended | 1 DSR changed | 0 CTS
//   changed MCR bit 4 loop | 3 OUT2 (IRQ line enable) | 2 OUT1 | 1 RTS | 0 DTR
using pc::uart::kMsrCts;
using pc::uart::kMsrCtsChanged;
using pc::uart::kMsrDcd;
using pc::uart::kMsrDcdChanged;
using pc::uart::kMsrDsr;
using pc::uart::kMsrDsrChanged;
using pc::uart::kMsrRi;

using pc::uart::kMcrDtr;
using pc::uart::kMcrOut2;
using pc::uart::kMcrRts;

// The registers and interrupt vector of one UART as found at open, so that
// closing can give the UART back as it was.
struct UartState {
  std::uint8_t ier = 0;
  std::uint8_t mcr = 0;
  std::uint8_t lcr = 0;
  std::uint8_t divisorLow = 0;
  std::uint8_t divisorHigh = 0;
  std::uint8_t fifoState = 0;  // IIR after type detection; kept for a 16550A only
  pc::InterruptHandler vector = nullptr;
};

struct PortRecord;

// Closes the port the handle points at and sets the handle to null.
using ClosePortProc = void (*)(PortRecord*& handle);
// Told every code reportError raises; changing the code changes nothing else.
using ErrorHookProc = void (*)(void* data, std::uint16_t& code);
// Polled by drainOutput; true ends the wait.
using AbortCheckProc = bool (*)();

// The hooks a port has at open: the error hook does nothing, the abort check
// answers false.
void defaultErrorHook(void* data, std::uint16_t& code);
bool defaultAbortCheck();

struct PortRecord {
  std::uint16_t base = 0;         // I/O base address of the UART
  std::uint16_t options = 0;      // kOption* bits
  std::uint16_t rxSize = 0;       // receive ring, bytes
  std::uint16_t rxCount = 0;      // bytes waiting in the receive ring
  std::uint16_t txSize = 0;       // transmit ring, bytes
  std::uint16_t txCount = 0;      // bytes waiting in the transmit ring
  std::uint16_t rxOverflows = 0;  // received bytes dropped since getChar last said so
  std::uint16_t swStopLevel = 0;  // XON/XOFF thresholds on rxCount
  std::uint16_t swResumeLevel = 0;
  std::uint16_t hwStopLevel = 0;  // DTR/RTS thresholds on rxCount
  std::uint16_t hwResumeLevel = 0;
  std::int32_t baud = 0;  // bits per second

  // Rings: start, write position, read position, one past the end.
  std::uint8_t* rxBuf = nullptr;
  std::uint8_t* rxIn = nullptr;
  std::uint8_t* rxOut = nullptr;
  std::uint8_t* rxEnd = nullptr;
  std::uint8_t* txBuf = nullptr;
  std::uint8_t* txIn = nullptr;
  std::uint8_t* txOut = nullptr;
  std::uint8_t* txEnd = nullptr;

  std::uint8_t portIndex = 0;   // 0..7, COM1..COM8
  std::uint8_t vector = 0;      // interrupt vector in use
  std::uint8_t irq = 0;         // 0..15
  std::uint8_t slot = 0;        // 1..36 in portSlots
  std::uint8_t entry = 0;       // interrupt entry 1..4
  std::uint8_t msr = 0;         // last modem status, change bits 0, 1 and 3 accumulated
  std::uint8_t mcr = 0;         // copy of the modem control register
  std::uint8_t lsr = 0;         // line status, error bits accumulated by the handler
  std::uint8_t lcr = 0;         // copy of the line control register setLine writes
  std::uint8_t swFlowMode = 0;  // 1 send XOFF/XON for the receive ring, 2 obey the remote's
  bool txHeldByXoff = false;    // the remote has sent XOFF
  bool xoffSent = false;        // this side has sent XOFF
  std::uint8_t xonChar = 0;
  std::uint8_t xoffChar = 0;
  bool txIdle = false;   // the foreground must kick the transmitter
  bool txIntOn = false;  // the transmitter-empty interrupt is enabled
  bool noRearm = false;  // UART type 1: the handler skips its interrupt re-arm
  std::uint8_t parity = 0;
  std::uint8_t dataBits = 0;
  std::uint8_t stopBits = 0;
  std::uint8_t txBlocked = 0;      // why sending held back: 0 not, 1 modem lines, 2 XOFF
  std::uint8_t lineExpect = 0;     // send only while msr & lineMask == lineExpect & lineMask
  std::uint8_t lineMask = 0;       // kMsrCts, kMsrDsr
  std::uint8_t rxLineOnState = 0;  // receive flow: on-state of the lines in rxLineMask
  std::uint8_t rxLineMask = 0;     // kMcrDtr, kMcrRts
  bool rxLinesDropped = false;     // receive flow control has dropped its lines
  bool stripClass = false;         // reportError leaves the condition without the 10000

  ClosePortProc closeProc = nullptr;  // used by the exit step; closePort at open
  ErrorHookProc errorHook = &defaultErrorHook;
  void* errorHookData = nullptr;  // handed to errorHook
  AbortCheckProc abortCheck = &defaultAbortCheck;
  UartState savedState;  // the UART as found at open
};

}  // namespace serial
