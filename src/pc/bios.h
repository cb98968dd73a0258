// BIOS data and services of the stand-in PC that tell what machine it is.
//
// The machine answers as an AT-class PC: the model byte at F000:FFFEh is
// FCh, and the system-configuration service (interrupt 15h, AH = C0h)
// answers with ES:BX pointing at the configuration table in ROM (F000:E6F5h):
// a length word (8), the model byte FCh, the submodel 01h, the BIOS
// revision 00h and five feature bytes. So a driver's test for the machines
// whose COM3 and COM4 sit at other addresses answers false.
//
//   BiosRegisters r;  r.ax = 0xC000;  // ES:BX 0:0 beforehand
//   systemServices(r);
//   if (!r.carry) model = readMemoryByte(r.es, r.bx + 2);
#pragma once

#include <cstdint>

namespace pc {

constexpr std::uint16_t kBiosSegment = 0xF000;
constexpr std::uint16_t kModelByteOffset = 0xFFFE;
constexpr std::uint16_t kConfigTableOffset = 0xE6F5;
constexpr std::uint8_t kModelAt = 0xFC;
constexpr std::uint8_t kSubmodelAt = 0x01;

// A byte of the BIOS ROM (segment F000h); every other address reads FFh.
std::uint8_t readMemoryByte(std::uint16_t segment, std::uint16_t offset);

struct BiosRegisters {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, es = 0;
  bool carry = false;
};

// Interrupt 15h. AH = C0h: the system-configuration table (carry clear, AH
// 0, ES:BX at the table). Any other function: carry set, AH = 86h (not
// supported), the other registers as they were.
void systemServices(BiosRegisters& regs);

}  // namespace pc
