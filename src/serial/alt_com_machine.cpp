// The BIOS machine test: whether this machine has COM3 and COM4 at other
// addresses than an AT's.

#include "pc/bios.h"
#include "serial/uart_internal.h"

namespace serial {

namespace {

// The BIOS model byte of an AT; the machines with other COM3/COM4 addresses
// answer less, or an AT model byte with a submodel above 3.
constexpr std::uint8_t kModelAtByte = 0xFC;

}  // namespace

bool altComMachine(std::uint8_t modelByte, std::optional<SystemConfiguration> table) {
  constexpr std::uint8_t kSubmodelFlag = 0x80;
  if (modelByte > kModelAtByte || !table) return false;
  if ((table->submodel & kSubmodelFlag) != 0) return false;
  if (table->model < kModelAtByte) return true;
  return table->model == kModelAtByte && table->submodel > 3;
}

bool isAltComMachine() {
  constexpr std::uint8_t kConfigurationService = 0xC0;
  const std::uint8_t model = pc::readMemoryByte(pc::kBiosSegment, pc::kModelByteOffset);
  if (model > kModelAtByte) return altComMachine(model, std::nullopt);
  pc::BiosRegisters regs;
  regs.ax = kConfigurationService << 8;
  regs.es = 0;
  regs.bx = 0;
  pc::systemServices(regs);
  if ((regs.es == 0 && regs.bx == 0) || regs.carry) return altComMachine(model, std::nullopt);
  const SystemConfiguration table{
      pc::readMemoryByte(regs.es, static_cast<std::uint16_t>(regs.bx + 2)),
      pc::readMemoryByte(regs.es, static_cast<std::uint16_t>(regs.bx + 3))};
  return altComMachine(model, table);
}

}  // namespace serial
