// The serial-device backend: a terminal device by path (/dev/ttyS0,
// /dev/ttyUSB0, a pty's slave), a StreamLine on a descriptor of its own.
//
// What it promises:
// - Opened O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC and put in raw mode
//   (no echo, no line editing, no translation, no flow control by the
//   kernel, CLOCAL so the kernel leaves carrier to the line), keeping the
//   speed and frame it had. hostSettings() answers those (a speed above
//   115200, which no divisor gives, reads as 115200). The termios found at
//   open is held (terminal_modes.h): put back when the line is destroyed,
//   after the last output had up to a second to leave at the call's speed,
//   and from the crash path.
// - setSettings() applies the speed and frame at once: the nearest
//   standard termios speed at or below the asked one (33600 becomes 19200,
//   anything below 50 becomes 50; a speed of 0, a zero divisor, keeps the
//   speed), CS5..CS8, parity none, odd, even, mark or space (CMSPAR), one or
//   two stop bits. Received bytes carry no line errors.
// - On a device with modem control, DTR and RTS go out with TIOCMBIS and
//   TIOCMBIC, setBreak() with TIOCSBRK/TIOCCBRK, and DCD, CTS, DSR and RI
//   are read with TIOCMGET at pump(), no more often than every
//   kModemSampleUs; nextDeadlineUs() is the next sample time. hangUp()
//   drops DTR, discards the kernel's unsent output, and DCD reads off from
//   then on.
// - A device that refuses the modem-control calls (a pty: ENOTTY, EINVAL
//   or EIO) falls back, without error, to carrier while open: DCD, DSR and
//   CTS on until end of file or EIO, then off once the received bytes were
//   taken; dropping DTR there ends the line as hangUp() does (the far side
//   is not told).
//
// No POSIX header is exposed here.
#pragma once

#include <memory>
#include <string>

#include "host/process.h"
#include "host/stream_line.h"

struct termios;  // <termios.h>

namespace host {

constexpr std::int64_t kModemSampleUs = 5'000;

// Opens the device; nullptr and a one-line message when it cannot be
// opened or is not a terminal device.
std::unique_ptr<Line> openDeviceLine(const std::string& path, std::string& error,
                                     MicrosecondClock clock = &monotonicMicroseconds);

// The speed and frame of a termios, as hostSettings() answers them.
LineSettings lineSettingsOf(const termios& modes);
// Puts speed and frame into a termios as setSettings() does; the other
// flags are left as they are.
void applyLineSettings(const LineSettings& settings, termios& modes);

}  // namespace host
