#include "pc/bios.h"

#include <array>

namespace pc {

namespace {

constexpr std::uint8_t kConfigurationService = 0xC0;
constexpr std::uint8_t kNotSupported = 0x86;

// The configuration table: length word, model, submodel, revision, five
// feature bytes (none of the features a driver of this machine looks at).
constexpr std::array<std::uint8_t, 10> kConfigTable = {0x08, 0x00, kModelAt, kSubmodelAt, 0x00,
                                                       0x00, 0x00, 0x00,     0x00,        0x00};

}  // namespace

std::uint8_t readMemoryByte(std::uint16_t segment, std::uint16_t offset) {
  if (segment != kBiosSegment) return 0xFF;
  if (offset == kModelByteOffset) return kModelAt;
  const auto at = static_cast<std::size_t>(offset - kConfigTableOffset);
  if (offset >= kConfigTableOffset && at < kConfigTable.size()) {
    return kConfigTable[at];
  }
  return 0xFF;
}

void systemServices(BiosRegisters& regs) {
  if ((regs.ax >> 8) != kConfigurationService) {
    regs.ax = static_cast<std::uint16_t>((kNotSupported << 8) | (regs.ax & 0xFF));
    regs.carry = true;
    return;
  }
  regs.es = kBiosSegment;
  regs.bx = kConfigTableOffset;
  regs.ax = static_cast<std::uint16_t>(regs.ax & 0x00FF);
  regs.carry = false;
}

}  // namespace pc
