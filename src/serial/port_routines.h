// Port-level routines built on PortOps: draining the transmit ring, the DTR
// and RTS lines, the modem status and carrier, and option bits.
//
// Each takes the port pointer an open handle holds. drainOutput leaves its
// result in PortStatus; the others leave whatever the operation they call
// left.
#pragma once

#include <cstdint>

#include "serial/port_record.h"
#include "serial/tick_timer.h"

namespace serial {

// Room left in the transmit ring (txSize - txCount), through bufferCounts.
std::uint16_t txFree(PortRecord* port);

// Waits until the transmit ring is empty, at most timeout_ticks. PortStatus
// ends 0, or 12923 on time-out, 12926 when the port's abortCheck ended the
// wait (2923 and 2926 with stripClass); unsent bytes stay in the ring.
void drainOutput(PortRecord* port, std::uint16_t timeout_ticks);

// One poll of drainOutput's wait: true with PortStatus 2923 when the timer
// has run out, else true with 2926 when the abort check says so, else false.
bool waitStep(PortRecord* port, const TickTimer& timer);

// DTR (setDtr) or RTS (setRts) to the given state, the other line as in mcr.
void setDtr(PortRecord* port, bool on);
void setRts(PortRecord* port, bool on);

// The modem status as the driver recorded it, stored back in msr; then msr
// keeps only the bits in keep_mask. FFh reads without clearing; F0h clears
// the accumulated change bits. Answers the byte before the masking.
std::uint8_t modemStatus(PortRecord* port, std::uint8_t keep_mask);

// DCD as last recorded (modemStatus with FFh, bit 7).
bool carrierDetect(PortRecord* port);

// Clears the option bits in mask; kOptionSecondController is never cleared.
void clearOptions(PortRecord* port, std::uint16_t mask);

}  // namespace serial
