// The caller's serial port in a remote call: brought up during start-up and
// released during shutdown. In a local call none of these does anything
// and no operation of the serial layer is called.
//
// The port is COM(comPort) with the base address, IRQ and vector of the
// node configuration (0, an empty text or a text that is not a number keeps
// the serial layer's default), opened with a 1000-byte receive and transmit
// ring, the line at the call's speed (baudRate; 0 keeps the UART's) with
// 8 data bits, no parity and 1 stop bit, DTR and RTS raised, and the options
// that would restore the UART or drop DTR at close cleared, so the caller
// stays connected to the BBS after the door. Its abort check is the kit's
// (drainAbortCheck, get_key.h): every wait for the output watches the call.
#pragma once

#include <cstdint>

namespace kit {

// Start-up: opens the caller's port, or writes the one line
// "■ Failed to open port: <status>" and ends the program (exit code 0,
// QVDOOR not written). A comPort outside 1..8 fails with the status of a
// port without a UART (8906).
void bringUpPort();

// Closes the caller's port if it is open and opens it again with the
// call's line settings; fails as bringUpPort does.
void reopenPort();

// Shutdown: waits at most 100 ticks (about 5.5 s) for the output to leave,
// then closes the port with DTR kept up.
void releasePort();

// The ring sizes of the two openings, and the drain limit in ticks.
inline constexpr std::uint16_t kFirstOpenRxBytes = 2148;
inline constexpr std::uint16_t kFirstOpenTxBytes = 4096;
inline constexpr std::uint16_t kCallOpenRxBytes = 1000;
inline constexpr std::uint16_t kCallOpenTxBytes = 1000;
inline constexpr std::uint16_t kReleaseDrainTicks = 100;

}  // namespace kit
