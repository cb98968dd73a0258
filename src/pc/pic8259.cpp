/*
 * Handles the register side of the controller pair: reads choose a register by port, and writes go
 * through two routines shared by both controllers. A command write can start initialisation, after
 * which next_icw steers data writes until it returns to 0 and they reach the mask again.
 */
#include "pc/pic8259.h"

#include <bit>

#include "pc/interrupt_vectors.h"
#include "pc/pic_registers.h"

namespace pc {

namespace {

constexpr std::uint8_t kIcw2BaseMask = 0xF8;
constexpr std::uint8_t kCommandKindMask = 0x18;  // bits 4-3: 00b OCW2, 01b OCW3
constexpr std::uint8_t kOcw2LevelMask = 0x07;

std::uint8_t bit(int level) { return static_cast<std::uint8_t>(1u << level); }

// The lowest set bit's number (the highest priority), 8 when none is set.
int highestLevel(std::uint8_t bits) { return std::countr_zero(bits); }

}  // namespace

InterruptControllers::InterruptControllers() {
  first_.vector_base = kIrq0Vector;
  first_.imr = 0xF8;
  second_.vector_base = kIrq8Vector;
  second_.imr = 0xFF;
}

std::uint8_t InterruptControllers::read(std::uint16_t port) const {
  switch (port) {
    case pic::kFirstCommand:
      // The IRR read includes IR2 raised by the second controller, which first_.irr alone does not
      // hold.
      return first_.read_isr ? first_.isr : firstRequests();
    case pic::kFirstData:
      return first_.imr;
    case pic::kSecondCommand:
      return second_.read_isr ? second_.isr : second_.irr;
    case pic::kSecondData:
      return second_.imr;
    default:
      return 0xFF;
  }
}

void InterruptControllers::writeOther(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case pic::kFirstCommand:
      writeCommand(first_, value);
      break;
    case pic::kFirstData:
      writeData(first_, value);
      break;
    case pic::kSecondCommand:
      writeCommand(second_, value);
      break;
    case pic::kSecondData:
      writeData(second_, value);
      break;
    default:
      break;
  }
}

void InterruptControllers::writeCommand(Controller& c, std::uint8_t value) {
  // Tested first, since with bit 4 set the other bits belong to ICW1. The input levels are kept,
  // so a line still high makes no new edge.
  if (value & pic::kIcw1) {
    c.irr = 0;
    c.isr = 0;
    c.imr = 0;
    c.read_isr = false;
    c.needs_icw4 = (value & pic::kIcw1NeedsIcw4) != 0;
    c.single = (value & pic::kIcw1Single) != 0;
    c.next_icw = 2;
    return;
  }
  if ((value & kCommandKindMask) == pic::kOcw3) {
    // 0Bh selects ISR and 0Ah IRR; without bit 1 the earlier choice stands.
    if (value & pic::kOcw3ReadRegister) c.read_isr = (value & pic::kOcw3ReadIsr) != 0;
    return;
  }
  // OCW2: only the forms that end an interrupt do anything here.
  if (!(value & pic::kOcw2Eoi)) return;
  // 64h ends level 4 whatever else is in service; 20h ends the lowest set bit. With nothing in
  // service the level is 8 and the write changes nothing.
  int level = (value & pic::kOcw2Specific) ? (value & kOcw2LevelMask) : highestLevel(c.isr);
  if (level < 8) c.isr &= static_cast<std::uint8_t>(~bit(level));
}

void InterruptControllers::writeData(Controller& c, std::uint8_t value) {
  switch (c.next_icw) {
    case 2:
      c.vector_base = static_cast<std::uint8_t>(value & kIcw2BaseMask);
      // After ICW1 = 11h (cascaded, ICW4 needed) the steps run 2, 3, 4, 0; after 13h (single) they
      // run 2, 4, 0.
      c.next_icw = !c.single ? 3 : (c.needs_icw4 ? 4 : 0);
      break;
    case 3:  // the cascade wiring: fixed on an AT
      c.next_icw = c.needs_icw4 ? 4 : 0;
      break;
    case 4:  // 8086 mode assumed; see the header for what is not modelled
      c.next_icw = 0;
      break;
    default:
      c.imr = value;
      break;
  }
}

}  // namespace pc
