// Line: what stands behind one emulated UART, the caller's connection.
//
// A line moves bytes between the UART model and the host (a socket, stdio,
// a serial device, a test script) and reports the modem lines the far end
// drives. It never blocks: pump() does the host I/O that is possible right
// now, and the UART takes received bytes only while it has room, so the
// kernel holds the rest. Filters (telnet, UTF-8) are lines that wrap
// another line, so every backend can have them.
//
//   std::unique_ptr<Line> line = ...;  // from openLine (line_setting.h)
//   line->pump();
//   while (room) if (auto b = line->receive()) ...;
//   if (line->readyToSend()) line->send('A');
//
// No POSIX header is exposed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// The modem status lines as the far end drives them (the UART's MSR inputs).
struct ModemInputs {
  bool dcd = false;  // carrier: a connection is up
  bool dsr = false;
  bool cts = false;
  bool ri = false;
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

// Speed and frame as the UART's divisor latch and LCR set them.
struct LineSettings {
  std::uint32_t baud = 0;      // 115200 / divisor; 0 while the divisor is 0
  std::uint8_t data_bits = 8;  // 5..8
  std::uint8_t stop_bits = 1;  // 1 or 2
  char parity = 'N';           // 'N'one, 'O'dd, 'E'ven, 'M'ark, 'S'pace
  friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Line errors a received byte can carry: the LSR's bits for them.
namespace line_error {
constexpr std::uint8_t kParity = 0x04;
constexpr std::uint8_t kFraming = 0x08;
constexpr std::uint8_t kBreak = 0x10;
}  // namespace line_error

struct ReceivedByte {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;  // line_error bits
};

class Line {
 public:
  virtual ~Line() = default;

  // Does the host I/O that is possible now, without blocking: reads input
  // (at most what the line's own small buffer holds), writes queued output,
  // samples modem lines when due. True when anything moved or changed, so
  // the idle wait starts its count again.
  virtual bool pump() = 0;

  // The next received byte, taken out of the line; nothing when none waits.
  virtual std::optional<ReceivedByte> receive() = 0;

  // Whether send() should be given a byte now. Real backends say yes while
  // what they have queued for the far end is short and no once the far end
  // stops taking bytes (the UART then holds its transmitter, so the door
  // waits for the caller instead of losing bytes); the test line can hold
  // the transmitter at will. send() still takes a byte when this says no.
  virtual bool readyToSend() { return true; }
  // Queues one byte for the far end; never blocks.
  virtual void send(std::uint8_t byte) = 0;

  // DTR and RTS as the UART's MCR drives them. Dropping DTR hangs a socket up.
  virtual void setModemControl(bool dtr, bool rts) = 0;
  virtual ModemInputs modemInputs() = 0;
  // Pushed by the UART only when DLAB is cleared, never for the
  // intermediate states of a divisor change.
  virtual void setSettings(const LineSettings& settings) = 0;
  // The speed and frame the host line already has (a serial device's
  // termios when it was opened), which the UART takes as its power-up
  // divisor and LCR, so a door that keeps the speed keeps the device's.
  // Nothing for a line without them (a socket).
  virtual std::optional<LineSettings> hostSettings() const { return std::nullopt; }
  virtual void setBreak(bool on) = 0;

  // Ends the connection as a hang-up does: DCD reads off from now on and
  // what is still queued for the far end is dropped.
  virtual void hangUp() = 0;

  // A listening line that no caller has reached yet (its DCD is off until
  // one does); the machine waits for the caller before the door starts.
  virtual bool awaitingCaller() const { return false; }
  // While it awaits a caller: the address it listens on, "HOST:PORT" with
  // the port the system gave it (asked for port 0: any free one); the host
  // numeric, IPv6 in brackets. Empty for other lines.
  virtual std::string listeningAddress() const { return {}; }

  // The far end's network address when the line is a connected TCP/IP
  // socket ("192.0.2.1", "2001:db8::1"; an IPv4 caller on an IPv6 socket in
  // the IPv4 form), without the port. Empty for any other line (a pipe, a
  // terminal, a Unix-domain socket, a listener with no caller yet).
  virtual std::string peerAddress() const { return {}; }

  // For the idle wait: a descriptor that wakes it when readable or hung up
  // (-1: none), whether it should also wake on writable (output waits), and
  // the monotonic microsecond at which pump() has work that no descriptor
  // announces (a modem-line sample, a paced byte); 0 for none.
  virtual int waitFd() const { return -1; }
  virtual bool wantsWritable() const { return false; }
  virtual std::int64_t nextDeadlineUs() const { return 0; }

  // Output the line holds that the host has not taken yet, on a line that
  // can still deliver it (not hung up, not ended): the shutdown gives it
  // time to leave.
  virtual bool outputQueued() const { return false; }

  // The program is done with the line (its shutdown, before the last
  // output is given time to leave): a protocol with words for its end
  // queues them here (a WebSocket's close frame), and they leave with
  // that output.
  virtual void finish() {}
};

}  // namespace host
