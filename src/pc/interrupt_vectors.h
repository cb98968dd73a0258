// The interrupt vector table of the stand-in PC: 256 vectors, each holding
// the handler the CPU runs for it (a plain function, so a saved vector is a
// value that can be compared and put back).
//
// At power-up the vectors of the sixteen IRQ lines (08h-0Fh for IRQ 0-7,
// 70h-77h for IRQ 8-15) hold handlers standing for the BIOS's own: each only
// sends a non-specific end of interrupt (20h) to its controller, and for
// IRQ 8-15 to the second controller first, then the first. Every other
// vector holds nullptr (nothing is ever delivered to one).
//
//   InterruptHandler old = interruptVector(0x0C);  // COM1's IRQ 4
//   setInterruptVector(0x0C, &myHandler);
//   ...
//   setInterruptVector(0x0C, old);
#pragma once

#include <cstdint>

#include "pc/cpu.h"

namespace pc {

constexpr std::uint8_t kIrq0Vector = 0x08;  // IRQ 0-7 at 08h-0Fh
constexpr std::uint8_t kIrq8Vector = 0x70;  // IRQ 8-15 at 70h-77h

// The vector number of an IRQ line 0..15.
constexpr std::uint8_t irqVector(int irq) {
  return static_cast<std::uint8_t>(irq < 8 ? kIrq0Vector + irq : kIrq8Vector + (irq - 8));
}

InterruptHandler interruptVector(std::uint8_t number);
void setInterruptVector(std::uint8_t number, InterruptHandler handler);

// The power-up handler of an IRQ line 0..15 (end of interrupt only).
InterruptHandler defaultIrqHandler(int irq);

}  // namespace pc
