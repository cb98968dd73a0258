// The stand-in PC's I/O port bus, on the current board (board.h).
//
// Devices register handlers for a range of port addresses; `inPort` and
// `outPort` reach them as the IN and OUT instructions would. A port no device
// answers reads as FFh and ignores writes, as on a PC without that card.
// A registration is an RAII object: the handlers leave the bus (of the
// board it was made on) with it.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

// PortReader and PortWriter, the handlers' types, are the board's (board.h).

class PortRegistration {
 public:
  PortRegistration() = default;
  PortRegistration(std::uint16_t first, std::uint16_t count, PortReader reader, PortWriter writer);
  PortRegistration(PortRegistration&& other) noexcept;
  PortRegistration& operator=(PortRegistration&& other) noexcept;
  PortRegistration(const PortRegistration&) = delete;
  PortRegistration& operator=(const PortRegistration&) = delete;
  ~PortRegistration();

 private:
  Board* board_ = nullptr;
  int id_ = 0;
};

// The IN and OUT instructions on the current machine's board; inline, as
// every register access of a driver goes through them.
[[gnu::always_inline]] inline std::uint8_t inPort(std::uint16_t port) {
  return currentBoard().in(port);
}
[[gnu::always_inline]] inline void outPort(std::uint16_t port, std::uint8_t value) {
  currentBoard().out(port, value);
}

// The same for register `offset` of the device at `base` (a UART's
// registers: pc/uart_registers.h), port base + offset.
[[gnu::always_inline]] inline std::uint8_t inRegister(std::uint16_t base, std::uint16_t offset) {
  return currentBoard().inRegister(base, offset);
}
[[gnu::always_inline]] inline void outRegister(std::uint16_t base, std::uint16_t offset,
                                               std::uint8_t value) {
  currentBoard().outRegister(base, offset, value);
}

}  // namespace pc
