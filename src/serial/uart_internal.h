// The UART driver's inner parts: UART detection and state, the BIOS machine
// test, the interrupt entries and the transmit steps. Shared by the driver's
// files (opening and closing, the line, detection, saved state, the machine
// test, the interrupt service) and by its tests; callers of the serial layer
// use PortOps.
//
// Every routine here touches the UART only through its registers, in a fixed
// order and number of reads and writes: a read of IIR, LSR, MSR or RBR
// clears conditions on a real UART, so an extra read is a fault.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/cpu.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"
#include "serial/port_record.h"

namespace serial {

// A UART register at base + offset (offsets in pc/uart_registers.h).
// Inline, so that each access reaches its register without a search.
[[gnu::always_inline]] inline std::uint8_t inReg(std::uint16_t base, std::uint16_t offset) {
  return pc::inRegister(base, offset);
}
[[gnu::always_inline]] inline void outReg(std::uint16_t base, std::uint16_t offset,
                                          std::uint8_t value) {
  pc::outRegister(base, offset, value);
}

// The registers of the UART at `base` on the current board, found once for
// a routine's run of accesses: regs.in(offset) is inReg(base, offset) and
// regs.out(offset, value) outReg(base, offset, value), without finding the
// machine and the UART again for each.
using UartRegisters = pc::Board::Registers;
inline UartRegisters uartRegisters(std::uint16_t base) {
  return UartRegisters(pc::currentBoard(), base);
}

// Reads LSR, MSR, RBR and IIR, keeping the line and modem status in the
// record: clears whatever the UART holds pending.
inline void refreshStatus(PortRecord* port) {
  port->lsr = inReg(port->base, pc::uart::kLsr);
  port->msr = inReg(port->base, pc::uart::kMsr);
  inReg(port->base, pc::uart::kRbr);
  inReg(port->base, pc::uart::kIir);
}

// What detectUartType finds.
enum class UartType : std::uint8_t {
  kNone = 0,    // no UART (only with the presence tests)
  k8250B = 1,   // no scratch register
  k16450 = 2,   // 8250A or 16450: scratch register, no FIFO
  k16550 = 3,   // FIFO-enabled bits read 10b: FIFO not usable
  k16550A = 4,  // working FIFO
};

// IER AND F0h, IIR AND 30h and MCR AND E0h all 0: bits every 8250-family
// UART reads as 0. All three registers are read, in that order.
bool uartPlausible(std::uint16_t base);

// Writes IER 0, reads it back, writes the old value back; true when the
// read-back was 0.
bool ierWritable(std::uint16_t base);

// The scratch test (SCR F0h), then the FIFO test (FCR C1h, IIR bits 7-6);
// a FIFO that was off is switched off again. With presenceTests, a base
// failing uartPlausible or ierWritable is kNone before anything is written.
UartType detectUartType(std::uint16_t base, bool presenceTests);

// FCR 01h, then 00h to disable, or the trigger for a level (below 4: 1 byte,
// below 8: 4, below 14: 8, else 14) to enable.
void setFifo(std::uint16_t base, bool enable, std::uint8_t level);

// The UART's IER, MCR, LCR and divisor (and for a 16550A the IIR as its
// FIFO state) with the vector of the first COM index at this base; and the
// reverse. The divisor latch is switched in with interrupts disabled.
void readUartState(std::uint16_t base, UartState& state);
void writeUartState(std::uint16_t base, const UartState& state);

// The bytes of the BIOS system-configuration table this test reads.
struct SystemConfiguration {
  std::uint8_t model = 0;     // offset 2
  std::uint8_t submodel = 0;  // offset 3
};

// The decision of isAltComMachine: a model byte above FCh is false; so is
// no table (the service left ES:BX 0:0 or set carry); then a submodel with
// bit 7 set is false, a table model below FCh true, model FCh with a
// submodel above 3 true, anything else false.
bool altComMachine(std::uint8_t modelByte, std::optional<SystemConfiguration> table);

// The BIOS model byte at F000:FFFEh and, when it is FCh or below, the
// system-configuration service (interrupt 15h, AH C0h, ES:BX 0:0 beforehand):
// whether COM3 and COM4 sit at 3220h and 3228h on this machine.
bool isAltComMachine();

// The four interrupt entries, numbered 1..4. Entry k runs uartInterrupt for
// the port in slot k of portSlots; activatePort points a vector at it.
inline constexpr int kInterruptEntries = 4;
pc::InterruptHandler interruptEntry(std::uint8_t entry);
// Which entries an open port holds, entry k at index k - 1.
inline std::array<bool, kInterruptEntries> entryInUse{};

// The handler: loops while the IIR shows an interrupt pending (line status,
// received data, THR empty, modem status), then sends the end of interrupt
// (second controller first) and, unless noRearm, rewrites IER for a fresh
// edge. It allocates nothing and touches nothing but the record and the bus.
void uartInterrupt(PortRecord* port);

// Sends the byte at txOut unless the modem lines or an XOFF hold it; run by
// the handler, and by the foreground with interrupts disabled.
void transmitNext(PortRecord* port);

// Waits for THR empty and writes the byte, bypassing the ring (ring bytes,
// XON, XOFF).
void sendDirect(PortRecord* port, std::uint8_t byte);

}  // namespace serial
