/*
 * Reads and writes the current board's vector table, and builds the sixteen power-up IRQ handlers
 * at compile time.
 */
#include "pc/interrupt_vectors.h"

#include <array>
#include <utility>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic_registers.h"

namespace pc {

namespace {

// The BIOS's handler of an IRQ line: acknowledges and returns.
template <int Irq>
void biosIrqHandler() {
  if (Irq >= 8) outPort(pic::kSecondCommand, pic::kNonSpecificEoi);
  outPort(pic::kFirstCommand, pic::kNonSpecificEoi);
}

// A plain function pointer cannot carry its IRQ number, so each line gets its own instantiation:
// element 4 is biosIrqHandler<4>.
template <std::size_t... Irq>
constexpr std::array<InterruptHandler, 16> makeBiosHandlers(std::index_sequence<Irq...>) {
  return {&biosIrqHandler<static_cast<int>(Irq)>...};
}
constexpr std::array<InterruptHandler, 16> kBiosHandlers =
    makeBiosHandlers(std::make_index_sequence<16>{});

}  // namespace

InterruptHandler interruptVector(std::uint8_t number) { return currentBoard().vector(number); }

void setInterruptVector(std::uint8_t number, InterruptHandler handler) {
  currentBoard().setVector(number, handler);
}

// An IRQ outside 0..15 gives nullptr instead of indexing past the table.
InterruptHandler defaultIrqHandler(int irq) {
  return irq >= 0 && irq < 16 ? kBiosHandlers[static_cast<std::size_t>(irq)] : nullptr;
}

}  // namespace pc
