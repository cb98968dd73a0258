// The UART driver: the operations the serial layer's PortOps table holds once
// initUartLayer has run, for 8250-family UARTs driven through their
// registers and the PC's two 8259 interrupt controllers.
//
// Opening a port allocates its PortRecord and both rings on the heap budget,
// takes a slot and one of four interrupt entries, and takes over the UART's
// interrupt; from then on the interrupt handler fills the receive ring and
// empties the transmit ring while the foreground calls getChar and putChar.
// Every failure is a code in PortStatus, never an exit or a message.
//
//   serial::initPortInterface();
//   serial::initUartLayer();
//   PortRecord* port = nullptr;
//   PortOps.openPort(port, 0, 2148, 4096);  // COM1: 3F8h, IRQ 4, vector 0Ch
//   if (PortStatus != 0) { ... }            // 8901, 8, 8906 or 2900; port null
//   PortOps.setLine(port, 38400, 0, 8, 1);  // no parity, 8 data bits, 1 stop bit
//   PortOps.putChar(port, 'A');
//   PortOps.closePort(port);                // port null again
//
// Callers go through PortOps; the functions are declared here so that the
// table can be filled and the driver tested entry by entry.
#pragma once

#include <array>
#include <cstdint>

#include "serial/port_record.h"

namespace serial {

// Start-up, right after initPortInterface: the UART operations in all 30
// PortOps entries (putChar in entry 30 as well), an exit step of its own
// that does nothing but leave the chain, and all four interrupt entries free.
void initUartLayer();

// The default port tables, by port index 0..7 (COM1..COM8):
//
//   index  port  comBase  comIrq  comVector
//   0      COM1  3F8h     4       0Ch
//   1      COM2  2F8h     3       0Bh
//   2      COM3  3E8h     4       0Ch    chosen anew by every openPort of index 2
//   3      COM4  2E8h     3       0Bh    chosen anew by every openPort of index 3
//   4      COM5  4220h    3       0Bh
//   5      COM6  4228h    3       0Bh
//   6      COM7  5220h    3       0Bh
//   7      COM8  5228h    3       0Bh
//
// On a machine isAltComMachine accepts, COM3 and COM4 are 3220h and 3228h,
// both IRQ 3, vector 0Bh.
inline constexpr int kComIndexes = 8;
inline std::array<std::uint16_t, kComIndexes> comBase{};
inline std::array<std::uint8_t, kComIndexes> comIrq{};
inline std::array<std::uint8_t, kComIndexes> comVector{};

// The tables as above and every interrupt entry free: the start-up state,
// also for tests that changed them.
void resetUartLayer();

// Entry 29: each non-zero argument replaces the table entry of that index
// (0 keeps it). An index beyond 7 changes nothing.
void setPortDefaults(std::uint8_t portIndex, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector);

// Entry 2. Ring sizes must lie in 10..65521 (else 8901, nothing allocated).
// On failure the handle is null and PortStatus is 8901, 8 (memory), 8906
// (no UART answers at the base) or 2900 (four ports already open). The UART
// keeps its line, DTR and RTS; OUT2 is added, IER becomes 0Dh, the IRQ is
// unmasked and the port's vector points at its interrupt entry.
void openPort(PortRecord*& handle, std::uint8_t portIndex, std::uint16_t rxSize,
              std::uint16_t txSize);

// Entry 1: openPort, setLine, then options := newOptions (1000h kept) and
// DTR and RTS raised with option 0040h, dropped without it. A bad speed
// closes the port again: the handle is null and PortStatus 18903.
void openPortWithLine(PortRecord*& handle, std::uint8_t portIndex, std::int32_t baud,
                      std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                      std::uint16_t rxSize, std::uint16_t txSize, std::uint16_t newOptions);

// Entry 3. A null handle only clears PortStatus. Without option 0010h only
// the vector is restored and OUT2 cleared (DTR, RTS and the line stay as
// they are); with it the UART gets back what openPort found. Option 0020h
// then drops every MCR line. The handle ends null.
void closePort(PortRecord*& handle);

// Entry 4. baud 110..115200 sets the divisor 115200 / baud (33600 gives 3);
// baud 0 keeps the divisor and sets only the frame. Any other speed is
// 18903 through reportError, and nothing changes. Parity 0..4 (none, odd,
// even, mark, space), data bits 5..8 and stop bits 1..2 are the caller's
// limits; a value outside them adds no bits to the LCR.
void setLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits);

// Entry 5. fromUart false: the record's line. fromUart true: read back from
// the UART (after waiting for the transmitter, at most 30000 LSR reads) and
// stored in the record too; a divisor of 0 reads as 115200.
void getLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromUart);

// Entries 6 and 7. setDtrRts writes MCR := OUT2 | DTR | RTS (OUT1 and loop
// back always cleared); getDtrRts reads the MCR into `mcr`.
void setDtrRts(PortRecord* port, bool dtr, bool rts);
void getDtrRts(PortRecord* port, bool& dtr, bool& rts);

// Entries 15 and 16, with interrupts disabled throughout. activatePort
// enables the UART's interrupts (IER 0Dh), unmasks its IRQ (and IRQ 2 for
// IRQ 8..15, which also sets option 1000h), optionally points the vector at
// the port's interrupt entry, and sets OUT2. deactivatePort clears OUT2 and
// IER, masks the IRQ, and optionally puts back the vector found at open.
void activatePort(PortRecord* port, bool installEntry);
void deactivatePort(PortRecord* port, bool restoreVector);

// Entries 17 and 18: the UART's IER, MCR, LCR, divisor, FIFO state and the
// vector of its IRQ. restoreUartState refreshes `lsr` and `msr` afterwards.
void saveUartState(PortRecord* port, UartState& state);
void restoreUartState(PortRecord* port, const UartState& state);

// Entry 8. The next received byte. An empty ring gives FFh, tells the error
// path 12922 and leaves 2922. A line error collected since the last call
// (overrun, else parity, else framing: 12901..12903) or dropped bytes
// (12921) are reported once, with the byte delivered all the same.
void getChar(PortRecord* port, std::uint8_t& ch);

// Entry 9. The byte at a position among the waiting ones, 1 being the next;
// nothing is removed. Fewer bytes waiting: FFh and 2922 (after 12922). A
// position beyond the ring, or 0, is 18904 and ch is not set.
void peekChar(PortRecord* port, std::uint8_t& ch, std::uint16_t position);

// Entry 10 (and 30). Queues one byte and kicks an idle transmitter; a full
// ring drops the byte with 12921.
void putChar(PortRecord* port, std::uint8_t ch);

// Entry 11: sends the next ring byte when the transmitter is idle.
void startTransmit(PortRecord* port);

// Entries 12, 13, 27, 28: rxCount > 0; txCount < txSize; the rings' free
// and used counts; emptying either ring (an XOFF sent is answered with an
// XON through the transmit ring, dropped receive lines are raised again).
bool charReady(PortRecord* port);
bool canSend(PortRecord* port);
void bufferCounts(PortRecord* port, std::uint16_t& rxFree, std::uint16_t& txFree,
                  std::uint16_t& rxUsed, std::uint16_t& txUsed);
void flushBuffers(PortRecord* port, bool rx, bool tx);

// Entry 14: a break of one character time (a NUL shifted out with the
// break bit on).
void sendBreak(PortRecord* port);

// Entry 20: the LSR read afresh into `lsr`. Entry 21: `msr` as recorded.
std::uint8_t readLineStatus(PortRecord* port);
std::uint8_t modemStatusByte(PortRecord* port);

// Entries 22-26: flow control. Hardware mode bits:
//   01h drop DTR at the stop level  | 02h the same with RTS
//   04h send only while DSR is on   | 08h send only while CTS is on
//   10h DTR's on-state is low       | 20h RTS's on-state is low
//   40h DSR expected low            | 80h CTS expected low
// Software mode bits: 1 send XOFF/XON for the receive ring, 2 obey the
// remote's. Levels lie in 10..rxSize (stop) and 10..stop (resume), else
// 18901; hardware mode 0 is 18904. The states answer 0 off, 1 on, 2 sending
// held, 3 receiving held, 4 both. setFlowChars ignores equal characters.
void setHardwareFlow(PortRecord* port, bool enable, std::uint16_t stopLevel,
                     std::uint16_t resumeLevel, std::uint16_t mode);
std::uint8_t hardwareFlowState(PortRecord* port);
void setSoftwareFlow(PortRecord* port, bool enable, std::uint16_t stopLevel,
                     std::uint16_t resumeLevel, std::uint8_t mode);
std::uint8_t softwareFlowState(PortRecord* port);
void setFlowChars(PortRecord* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool resume);

}  // namespace serial
