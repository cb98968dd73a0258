#include "pc/interrupt_vectors.h"

#include <array>
#include <utility>

#include "pc/io_bus.h"

namespace pc {

namespace {

constexpr std::uint16_t kFirstControllerCommand = 0x20;
constexpr std::uint16_t kSecondControllerCommand = 0xA0;
constexpr std::uint8_t kNonSpecificEoi = 0x20;

// The BIOS's handler of an IRQ line: acknowledges and returns.
template <int Irq>
void biosIrqHandler() {
  if (Irq >= 8) outPort(kSecondControllerCommand, kNonSpecificEoi);
  outPort(kFirstControllerCommand, kNonSpecificEoi);
}

template <std::size_t... Irq>
constexpr std::array<InterruptHandler, 16> makeBiosHandlers(std::index_sequence<Irq...>) {
  return {&biosIrqHandler<static_cast<int>(Irq)>...};
}
constexpr std::array<InterruptHandler, 16> kBiosHandlers =
    makeBiosHandlers(std::make_index_sequence<16>{});

std::array<InterruptHandler, 256> powerUpTable() {
  std::array<InterruptHandler, 256> table{};
  for (int irq = 0; irq < 16; ++irq) {
    table[irqVector(irq)] = kBiosHandlers[static_cast<std::size_t>(irq)];
  }
  return table;
}

std::array<InterruptHandler, 256>& table() {
  static std::array<InterruptHandler, 256> vectors = powerUpTable();
  return vectors;
}

}  // namespace

InterruptHandler interruptVector(std::uint8_t number) { return table()[number]; }

void setInterruptVector(std::uint8_t number, InterruptHandler handler) {
  table()[number] = handler;
}

InterruptHandler defaultIrqHandler(int irq) {
  return irq >= 0 && irq < 16 ? kBiosHandlers[static_cast<std::size_t>(irq)] : nullptr;
}

void resetInterruptVectors() { table() = powerUpTable(); }

}  // namespace pc
