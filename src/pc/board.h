// Board: the stand-in PC as one object, wired as a PC/AT is.
//
// It owns the I/O port bus, the CPU's interrupt flag and its delivery of
// interrupts, the 256 interrupt vectors, the two 8259s, the 16550A UARTs
// of the mapped COM ports (each on its line) and the poll handlers. A UART
// answers at its COM port's base address and drives its IRQ input; a port
// no device answers reads FFh.
//
// Interrupts are delivered synchronously, one thread: when the interrupt
// flag goes from off to on, after every port access made with the flag on,
// and at every poll point. Delivery acknowledges the highest-priority
// deliverable request (8259 rules), turns the flag off, runs the handler
// at the vector to its end, turns the flag back on (the IRET) and goes on
// while anything is deliverable. It is never re-entered.
//
// The machine (machine.h) owns one. The free functions of io_bus.h, cpu.h,
// poll.h and interrupt_vectors.h act on the current machine's board.
//
//   test_support::MachineScope machine;
//   test_support::ScriptedLine line;
//   machine.board().attachComPort(1, line);   // a 16550A at 3F8h on IRQ 4
//   pc::outPort(0x3FC, 0x0B);                 // DTR, RTS, OUT2
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/idle.h"
#include "host/line.h"
#include "pc/cpu.h"
#include "pc/pic8259.h"
#include "pc/uart16550.h"

namespace pc {

// A registered device's handlers for its ports (io_bus.h's PortRegistration).
using PortReader = std::function<std::uint8_t(std::uint16_t port)>;
using PortWriter = std::function<void(std::uint16_t port, std::uint8_t value)>;

class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- The I/O port bus ----
  // Devices answer a range of ports; a later registration wins where two
  // overlap, and removing it uncovers the earlier one. Answers an id for
  // removal.
  int addPortHandler(std::uint16_t first, std::uint16_t count, PortReader reader,
                     PortWriter writer);
  void removePortHandler(int id);
  // A port access goes through the table of port owners straight to the
  // chip that answers it (the 8259 pair, a UART) or to a registered
  // handler; then the interrupts it made deliverable are delivered.
  [[gnu::always_inline]] std::uint8_t in(std::uint16_t port) {
    std::uint8_t value = 0xFF;
    if (const std::uint16_t owner = port_owner_[port]; owner != 0) {
      const PortRange& r = ranges_[owner - 1u];
      if (r.device == PortDevice::kUart) {
        value = r.uart->read(static_cast<std::uint16_t>(port - r.first));
      } else {
        value = inOther(r, port);
      }
    }
    afterAccess();
    return value;
  }
  [[gnu::always_inline]] void out(std::uint16_t port, std::uint8_t value) {
    if (const std::uint16_t owner = port_owner_[port]; owner != 0) {
      const PortRange& r = ranges_[owner - 1u];
      if (r.device == PortDevice::kUart) {
        r.uart->write(static_cast<std::uint16_t>(port - r.first), value);
      } else {
        outOther(r, port, value);
      }
    }
    afterAccess();
  }

  // ---- The CPU's interrupt flag ----
  bool interruptsEnabled() const { return interrupt_flag_; }
  bool disableInterrupts();
  void enableInterrupts();
  void restoreInterrupts(bool previous);
  // Delivers while the flag is on and the controllers have a request.
  void deliverInterrupts();
  // Handlers run so far: a figure of the board, for benchmarks and tests.
  std::uint64_t interruptsDelivered() const { return delivered_; }

  // ---- Interrupt vectors ----
  InterruptHandler vector(std::uint8_t number) const { return vectors_[number]; }
  void setVector(std::uint8_t number, InterruptHandler handler) { vectors_[number] = handler; }

  InterruptControllers& controllers() { return pics_; }

  // ---- COM ports ----
  // Puts a 16550A on COM port `com` (1..8) over the line: its registers at
  // the port's base address, its interrupt output on the port's IRQ (two
  // UARTs on one IRQ drive it together). The first keeps the line owned by
  // the caller; the second owns it.
  Uart16550& attachComPort(int com, host::Line& line, Uart16550::Options options = {});
  Uart16550& attachComPort(int com, std::unique_ptr<host::Line> line,
                           Uart16550::Options options = {});
  // The UART and line of a mapped port; nullptr for an unmapped one.
  Uart16550* uart(int com);
  host::Line* line(int com);
  // The network address of the far end of a mapped port's line when it is
  // a TCP/IP socket (host::Line::peerAddress), else "".
  std::string peerAddress(int com);
  // The mapped COM ports whose line waits for its first caller (listen).
  std::vector<int> comPortsAwaitingCallers() const;
  // A line uses the process's stdin/stdout (the console must not take them).
  bool stdioTaken() const { return stdio_taken_; }
  void noteStdioTaken();

  // A hang-up: every mapped line ends as when the caller hangs up (DCD
  // drops at the next poll point).
  void hangUpLines();
  // At the end of the program: each line is told it is finished (a
  // protocol's last words are queued), output still queued on the lines
  // gets up to `timeout_ms` to leave, then the lines are closed.
  void shutDownLines(int timeout_ms);

  // ---- Poll points ----
  int addPollHandler(std::function<void()> handler);
  void removePollHandler(int id);
  // Pumps every UART (and through it its line), runs the poll handlers in
  // registration order, delivers pending interrupts. A handler that itself
  // reaches a poll point (it reads the clock) does not pump again.
  void pollPoint();
  // Whether a line moved a byte or changed a modem line since the last call
  // (paced bytes leaving alone do not count: Uart16550::pumpOnlySentPaced).
  bool takeLineActivity();
  // For the idle wait: every line's descriptor, and the earliest deadline
  // of a UART or a line (0: none).
  std::vector<host::WakeFd> wakeFds() const;
  std::int64_t nextDeadlineUs() const;

 private:
  // Who answers a range of ports: the board's own chips are called
  // directly; a registered handler through its functions.
  enum class PortDevice : std::uint8_t { kControllers, kUart, kHandler };
  struct PortRange {
    int id = 0;
    std::uint16_t first = 0;
    std::uint16_t count = 0;
    PortDevice device = PortDevice::kHandler;
    Uart16550* uart = nullptr;
    PortReader reader;
    PortWriter writer;
  };
  struct MappedPort {
    std::unique_ptr<host::Line> owned_line;
    host::Line* line = nullptr;
    std::unique_ptr<Uart16550> uart;
    int port_handler = 0;
  };

  void powerUpVectors();
  int addPortRange(PortRange range);
  void paintPorts(std::size_t index);
  // The accesses to the 8259 pair and to registered handlers.
  std::uint8_t inOther(const PortRange& r, std::uint16_t port);
  void outOther(const PortRange& r, std::uint16_t port, std::uint8_t value);
  void afterAccess() {
    if (interrupt_flag_ && !delivering_ && pics_.anyRequest()) deliverRequested();
  }
  // deliverInterrupts when a request is deliverable (8259 rules).
  void deliverRequested();
  void forgetUartLevel(int com);

  // In registration order; a later one wins where two overlap.
  std::vector<PortRange> ranges_;
  // For each of the 65536 ports, 1 + the index in ranges_ of the range
  // that answers it, 0 for none: an access looks its owner up, never
  // searches. Repainted from ranges_ when one is removed.
  std::vector<std::uint16_t> port_owner_;
  int next_port_id_ = 1;
  bool interrupt_flag_ = true;
  bool delivering_ = false;
  std::uint64_t delivered_ = 0;
  std::array<InterruptHandler, 256> vectors_{};
  InterruptControllers pics_;
  std::array<MappedPort, 8> com_{};
  bool stdio_taken_ = false;
  std::map<int, std::function<void()>> poll_handlers_;
  int next_poll_id_ = 1;
  bool polling_ = false;
  bool line_activity_ = false;
};

// Maps COM port `com` (1..8) onto the current machine's board as
// ARTDESK_COM<com> names it (`stdio`, `fd:N`, `tcp:HOST:PORT`,
// `listen:HOST:PORT` or a device path, with `telnet`, `rlogin`, `utf8`,
// `pace`; host/line_setting.h): the line opened, a 16550A on it, its
// descriptors registered as the caller's line. With the variable unset the
// port has no UART. Answers the one-line message when the setting is
// malformed or its line cannot be opened ("ARTDESK_COM1: unknown option
// 'telent'"), else nothing. The machine maps the one port its program
// talks through; the other settings open nothing.
std::optional<std::string> mapComPortFromEnvironment(int com);

}  // namespace pc
