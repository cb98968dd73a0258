// PortStatus: the serial layer's last status code.
//
// The serial layer never prints and never ends the program; every failure is
// left here and the caller tests it right after the call. Operations that
// clear it set it to 0 on entry. A code of 10000 or more went through
// reportError (the port's error path): the condition is PortStatus % 10000.
//
//   PortOps.putChar(port, ch);
//   if (PortStatus % status::kReported == status::kRingOverflow) { ... }
#pragma once

#include <cstdint>

namespace serial {

inline std::uint16_t PortStatus = 0;

namespace status {
inline constexpr std::uint16_t kSuccess = 0;
inline constexpr std::uint16_t kNoMemory = 8;           // a block was not obtained (openPort)
inline constexpr std::uint16_t kNoFreeSlot = 2900;      // no slot or no interrupt entry left
inline constexpr std::uint16_t kOverrun = 2901;         // receiver overrun (line status bit 1)
inline constexpr std::uint16_t kParityError = 2902;     // line status bit 2
inline constexpr std::uint16_t kFramingError = 2903;    // line status bit 3
inline constexpr std::uint16_t kRingOverflow = 2921;    // bytes dropped: a ring was full
inline constexpr std::uint16_t kRingEmpty = 2922;       // fewer bytes waiting than asked for
inline constexpr std::uint16_t kDrainTimedOut = 2923;   // drainOutput ran out of ticks
inline constexpr std::uint16_t kDrainAborted = 2926;    // drainOutput ended by the abort check
inline constexpr std::uint16_t kBadSizeOrLevel = 8901;  // ring size or flow threshold out of range
inline constexpr std::uint16_t kBadSpeed = 8903;        // line speed outside 110..115200
inline constexpr std::uint16_t kBadArgument = 8904;     // another argument out of range
inline constexpr std::uint16_t kNotSupported = 8905;    // no driver installed
inline constexpr std::uint16_t kNoUart = 8906;          // no UART answers at the base address
// Added to a condition raised through reportError.
inline constexpr std::uint16_t kReported = 10000;
}  // namespace status

}  // namespace serial
