// MiniBoard: the least of a PC a serial driver test needs, wired for the
// life of one test: one 16550A model over a line at a COM base, the 8259
// pair, the UART's interrupt pin on its IRQ input, and the CPU's delivery.
//
// While it lives: the UART's registers answer on the I/O bus at base..base+7
// and the controllers' at 20h/21h and A0h/A1h; a rising UART pin latches
// its IRQ; while interrupts are on and the controllers have a deliverable
// request (after every port access, when the flag comes back on, at every
// poll point) the request is acknowledged and the handler at its vector
// runs with the flag off, as the CPU would; each pc::pollPoint() pumps the
// UART first. The destructor takes all of it off the bus and the CPU.
// Interrupt vectors are not touched: a test resets them itself.
//
//   test_support::ScriptedLine line;
//   test_support::MiniBoard board(line);   // COM1: 3F8h, IRQ 4
//   line.feed("hi");
//   pc::pollPoint();                       // bytes in, interrupt delivered
//
// A proper board object of the stand-in PC replaces this one later.
#pragma once

#include <cstdint>
#include <utility>

#include "host/line.h"
#include "pc/cpu.h"
#include "pc/interrupt_vectors.h"
#include "pc/io_bus.h"
#include "pc/pic8259.h"
#include "pc/pic_registers.h"
#include "pc/poll.h"
#include "pc/uart16550.h"
#include "pc/uart_registers.h"

namespace test_support {

class MiniBoard {
 public:
  explicit MiniBoard(host::Line& line, std::uint16_t base = 0x3F8, int irq = 4,
                     pc::Uart16550::Options options = {})
      : uart(line, std::move(options)),
        uart_ports_(
            base, pc::uart::kRegisterCount,
            [this, base](std::uint16_t port) {
              return uart.read(static_cast<std::uint16_t>(port - base));
            },
            [this, base](std::uint16_t port, std::uint8_t value) {
              uart.write(static_cast<std::uint16_t>(port - base), value);
            }),
        first_pic_(pc::pic::kFirstCommand, 2, picReader(), picWriter()),
        second_pic_(pc::pic::kSecondCommand, 2, picReader(), picWriter()) {
    uart.setInterruptOutput([this, irq](bool level) { pics.setIrqLevel(irq, level); });
    pc::setInterruptDelivery([this] { deliver(); });
    pc::setAfterPortAccess([] { pc::deliverPendingInterrupts(); });
    poll_id_ = pc::addPollHandler([this] { uart.pump(); });
  }
  ~MiniBoard() {
    pc::removePollHandler(poll_id_);
    pc::setAfterPortAccess(nullptr);
    pc::setInterruptDelivery(nullptr);
  }
  MiniBoard(const MiniBoard&) = delete;
  MiniBoard& operator=(const MiniBoard&) = delete;

  pc::InterruptControllers pics;
  pc::Uart16550 uart;
  int deliveries = 0;  // handlers run, for a test that wants to see them happen

 private:
  pc::PortReader picReader() {
    return [this](std::uint16_t port) { return pics.read(port); };
  }
  pc::PortWriter picWriter() {
    return [this](std::uint16_t port, std::uint8_t value) { pics.write(port, value); };
  }

  // The CPU taking interrupts: acknowledge, the handler with the flag off,
  // the flag back on (the IRET), as long as anything is deliverable.
  void deliver() {
    while (pc::interruptsEnabled() && pics.deliverable()) {
      const auto vector = pics.acknowledge();
      if (!vector) break;
      const pc::InterruptHandler handler = pc::interruptVector(*vector);
      const bool previous = pc::disableInterrupts();
      ++deliveries;
      if (handler != nullptr) handler();
      pc::restoreInterrupts(previous);
    }
  }

  pc::PortRegistration uart_ports_;
  pc::PortRegistration first_pic_;
  pc::PortRegistration second_pic_;
  int poll_id_ = 0;
};

}  // namespace test_support
