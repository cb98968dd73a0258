// InterruptControllers: the two cascaded 8259A programmable interrupt
// controllers of a PC/AT, as one device object with sixteen IRQ inputs.
//
// A pure device: it knows its registers and its IRQ input levels, and
// answers the CPU's acknowledge cycle. It never calls the CPU; the board
// asks deliverable() and, when the interrupt flag allows, acknowledge().
//
//   port  read                          write
//   20h   IRR or ISR (as OCW3 chose)    ICW1 (bit 4 set), OCW2 (bits 4-3 00b), OCW3 (01b)
//   21h   IMR                           ICW2..ICW4 during initialisation, else IMR (OCW1)
//   A0h   as 20h, second controller
//   A1h   as 21h, second controller
//
// Power-up state is what the BIOS leaves: both initialised (edge-triggered,
// cascade on IRQ 2, 8086 mode), vector bases 08h and 70h, first mask F8h
// (IRQ 0, 1 and the cascade open), second mask FFh, nothing requested or in
// service. Priorities are fixed, highest first: 0, 1, 2 (that is 8..15 in
// their order), 3..7; a request is delivered only while its level is above
// every level in service on its controller (fully nested mode).
//
//   InterruptControllers pics;
//   pics.write(0x21, 0xE8);       // open IRQ 4 too
//   pics.setIrqLevel(4, true);    // a rising edge latches IRQ 4
//   if (pics.deliverable()) vector = *pics.acknowledge();  // 0Ch
//   pics.write(0x20, 0x20);       // non-specific EOI
//
// Modelled as on the chip:
// - Requests are edge-triggered: a rising input latches its IRR bit; the
//   bit stays latched when the input falls and clears only at acknowledge.
//   A level held high latches nothing new, also across re-initialisation.
// - The second controller's output reaches the first's IR2: its requests
//   need IRQ 2 open on the first controller and no level at or above 2 in
//   service there, besides its own mask and in-service levels. So after an
//   IRQ 8-15 both controllers need an EOI.
// - ICW1 clears the mask, the requests and the in-service levels and
//   selects IRR for command-port reads; ICW2's low three bits are ignored
//   (8086 mode).
// Not modelled (no PC program of this door's kind uses them): priority
// rotation (the rotating EOI forms end an interrupt as their plain forms
// do), special mask mode, poll mode, automatic EOI, buffered mode.
// IRQ 2 as an input: on an AT the bus's IRQ 2 pin is wired to the second
// controller and the BIOS passes it on to vector 0Ah; here it latches on
// the first controller's IR2 directly and is acknowledged at vector base +
// 2 (0Ah) when no request of the second controller is waiting, so a driver
// set up for IRQ 2 sees what it would on an AT.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "pc/pic_registers.h"

namespace pc {

class InterruptControllers {
 private:
  struct Controller;

 public:
  InterruptControllers();

  // One source's wire to an input, found once: drive(level) is
  // driveIrq(irq, source, level), as a UART's output drives its IRQ at
  // every change. A wire to an input outside 0..15 drives nothing. It
  // points into the controllers, which must outlive it.
  class Wire {
   public:
    void drive(bool level) const {
      if (connected()) driveConnected(level);
    }
    // A wire made by wire() to an input 0..15; only such a wire may be
    // driven by driveConnected.
    bool connected() const { return controller_ != nullptr; }
    void driveConnected(bool level) const;

   private:
    friend class InterruptControllers;
    std::uint8_t* high_ = nullptr;  // the input's sources driving it high
    Controller* controller_ = nullptr;
    std::uint8_t bit_ = 0;  // the input's bit on its controller
    std::uint8_t source_ = 0;
  };
  Wire wire(int irq, std::uint8_t source) {
    Wire w;
    if (irq < 0 || irq > 15) return w;
    w.high_ = &sources_[static_cast<std::size_t>(irq)];
    w.controller_ = irq < 8 ? &first_ : &second_;
    w.bit_ = static_cast<std::uint8_t>(1u << (irq & 7));
    w.source_ = source;
    return w;
  }

  // Ports 20h, 21h, A0h, A1h; any other port reads FFh and ignores writes.
  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value) {
    // The first controller's non-specific EOI, which every IRQ 0-7 handler
    // sends, ends the highest level in service: the lowest set ISR bit.
    if (port == pic::kFirstCommand && value == pic::kNonSpecificEoi) {
      first_.isr &= static_cast<std::uint8_t>(first_.isr - 1u);
      return;
    }
    writeOther(port, value);
  }

  // The level of IRQ input 0..15 (others are ignored); a rising level
  // latches a request.
  void setIrqLevel(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    Controller& c = irq < 8 ? first_ : second_;
    const auto b = static_cast<std::uint8_t>(1u << (irq & 7));
    if (level && !(c.inputs & b)) c.irr |= b;
    c.inputs =
        level ? static_cast<std::uint8_t>(c.inputs | b) : static_cast<std::uint8_t>(c.inputs & ~b);
  }

  // An input driven by several device outputs together (COM1 and COM3 on
  // IRQ 4): each source is a bit, and the input is high while any source
  // drives it high.
  void driveIrq(int irq, std::uint8_t source, bool level) {
    if (irq < 0 || irq > 15) return;
    std::uint8_t& high = sources_[static_cast<std::size_t>(irq)];
    high = level ? static_cast<std::uint8_t>(high | source)
                 : static_cast<std::uint8_t>(high & ~source);
    setIrqLevel(irq, high != 0);
  }
  // The source drives the input no more (its device is gone); the input
  // follows at the next level another source drives.
  void releaseIrq(int irq, std::uint8_t source) {
    if (irq < 0 || irq > 15) return;
    sources_[static_cast<std::size_t>(irq)] &= static_cast<std::uint8_t>(~source);
  }

  // An unmasked request exists whose priority is above every level in
  // service (both controllers' rules applied for IRQ 8-15). Asked after
  // a port access that leaves a request latched (anyRequest).
  bool anyRequest() const { return (first_.irr | second_.irr) != 0; }
  bool deliverable() const {
    return (first_.irr | second_.irr) != 0 && pendingLevel(first_, firstRequests()) >= 0;
  }

  // The INTA cycle: the highest-priority deliverable request moves from
  // IRR to ISR (for IRQ 8-15: the second controller's level and the
  // first's IR2) and its vector is answered. Nothing when none is
  // deliverable.
  std::optional<std::uint8_t> acknowledge() {
    const int number = acknowledgeVector();
    if (number < 0) return std::nullopt;
    return static_cast<std::uint8_t>(number);
  }
  // The same, answering the vector as a number and -1 for none: a request
  // of the first controller alone is its lowest unmasked request bit
  // against its lowest in-service bit.
  [[gnu::always_inline]] int acknowledgeVector() {
    if (second_.irr == 0) {
      // The second controller's output is low: the first answers alone.
      const auto requests = static_cast<std::uint8_t>(first_.irr & ~first_.imr);
      if (requests == 0) return -1;
      // The lowest set bit: the highest priority request, then whether it
      // is above every level in service (a lower bit than the lowest ISR
      // bit, which for an empty ISR is any bit).
      const auto bit = static_cast<std::uint8_t>(requests & -requests);
      const std::uint8_t isr = first_.isr;
      if (isr != 0 && bit >= static_cast<std::uint8_t>(isr & -isr)) return -1;
      first_.isr = static_cast<std::uint8_t>(isr | bit);
      first_.irr = static_cast<std::uint8_t>(first_.irr & ~bit);
      return first_.vector_base + std::countr_zero(bit);
    }
    return acknowledgeCascaded();
  }

 private:
  // acknowledgeVector with a request of the second controller latched.
  int acknowledgeCascaded() {
    const int level = pendingLevel(first_, firstRequests());
    if (level < 0) return -1;
    first_.isr |= levelBit(level);
    const int slave_level = level == pic::kCascadeIrq ? pendingLevel(second_, second_.irr) : -1;
    if (slave_level >= 0) {
      // The second controller answers the cycle; the first's own IR2 latch
      // (a device on IRQ 2) stays for later.
      second_.irr &= static_cast<std::uint8_t>(~levelBit(slave_level));
      second_.isr |= levelBit(slave_level);
      return second_.vector_base + slave_level;
    }
    first_.irr &= static_cast<std::uint8_t>(~levelBit(level));
    return first_.vector_base + level;
  }

  struct Controller {
    std::uint8_t irr = 0;          // latched requests
    std::uint8_t isr = 0;          // levels in service
    std::uint8_t imr = 0;          // masked levels
    std::uint8_t vector_base = 0;  // ICW2, low three bits clear
    std::uint8_t inputs = 0;       // current input levels, for edge detection
    int next_icw = 0;              // 2, 3 or 4 during initialisation, else 0
    bool needs_icw4 = false;
    bool single = false;
    bool read_isr = false;  // OCW3's choice for command-port reads
  };

  // The level (0..7) the controller would ask for with these requests, or
  // -1 when none is unmasked and above every level in service.
  // (The lowest set bit is the highest priority; countr_zero gives 8 for none.)
  static int pendingLevel(const Controller& c, std::uint8_t requests) {
    const int level = std::countr_zero(static_cast<std::uint8_t>(requests & ~c.imr));
    return level < std::countr_zero(c.isr) ? level : -1;
  }
  // The first controller's requests, its IR2 raised while the second
  // controller's output is.
  std::uint8_t firstRequests() const {
    const bool cascade = pendingLevel(second_, second_.irr) >= 0;
    return static_cast<std::uint8_t>(first_.irr | (cascade ? levelBit(pic::kCascadeIrq) : 0));
  }
  static std::uint8_t levelBit(int level) { return static_cast<std::uint8_t>(1u << level); }
  void writeOther(std::uint16_t port, std::uint8_t value);
  static void writeCommand(Controller& c, std::uint8_t value);
  static void writeData(Controller& c, std::uint8_t value);

  Controller first_;
  Controller second_;
  std::array<std::uint8_t, 16> sources_{};  // driveIrq's sources driving each input high
};

inline void InterruptControllers::Wire::driveConnected(bool level) const {
  // setIrqLevel(irq, high != 0): a rising input latches its request.
  Controller& c = *controller_;
  if (level) {
    const auto high = static_cast<std::uint8_t>(*high_ | source_);
    *high_ = high;
    if (high != 0) [[likely]] {
      if (!(c.inputs & bit_)) {
        c.irr |= bit_;
        c.inputs |= bit_;
      }
      return;
    }
  } else {
    const auto high = static_cast<std::uint8_t>(*high_ & ~source_);
    *high_ = high;
    if (high != 0) return;  // another source holds the input high
  }
  c.inputs &= static_cast<std::uint8_t>(~bit_);
}

}  // namespace pc
