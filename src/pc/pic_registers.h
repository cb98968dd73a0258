// The two 8259A interrupt controllers of a PC/AT and their command words.
//
//   port  read                         write
//   20h   IRR or ISR (as OCW3 chose)   ICW1 (bit 4 set), OCW2 (bits 4-3 00b), OCW3 (01b)
//   21h   IMR, the mask                ICW2-ICW4 during initialisation, else OCW1 (IMR)
//   A0h   as 20h, second controller
//   A1h   as 21h, second controller
//
// IRQ 0-7 are on the first controller (vectors 08h-0Fh), IRQ 8-15 on the
// second (vectors 70h-77h), which cascades into the first on IRQ 2. IRQ 0
// has the highest priority, then 1, then 8..15 (through IRQ 2), then 3..7.
// Requests are edge-triggered: a rising IRQ line latches one.
#pragma once

#include <cstdint>

namespace pc::pic {

constexpr std::uint16_t kFirstCommand = 0x20;
constexpr std::uint16_t kFirstData = 0x21;  // the mask (IMR) of IRQ 0-7
constexpr std::uint16_t kSecondCommand = 0xA0;
constexpr std::uint16_t kSecondData = 0xA1;  // the mask of IRQ 8-15
constexpr int kCascadeIrq = 2;

// Command words written to the command port.
constexpr std::uint8_t kIcw1 = 0x10;              // bit 4: start of initialisation
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;     // ICW1 bit 0: an ICW4 follows
constexpr std::uint8_t kIcw1Single = 0x02;        // ICW1 bit 1: no cascade (no ICW3)
constexpr std::uint8_t kOcw3 = 0x08;              // bits 4-3 = 01b
constexpr std::uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 0 IRR, 1 ISR
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw2Eoi = 0x20;         // bit 5: end of interrupt
constexpr std::uint8_t kOcw2Specific = 0x40;    // bit 6: for the level in bits 2-0
constexpr std::uint8_t kNonSpecificEoi = 0x20;  // OCW2: the highest level in service ends
constexpr std::uint8_t kSpecificEoi = 0x60;     // OCW2 | level

}  // namespace pc::pic
