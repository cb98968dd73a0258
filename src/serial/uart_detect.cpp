// UART detection: the plausibility and IER tests that tell a UART from an
// empty port, the scratch and FIFO tests that tell the kinds apart, and the
// FIFO switch.

#include "pc/uart_registers.h"
#include "serial/uart_internal.h"

namespace serial {

namespace uart = pc::uart;

namespace {

constexpr std::uint8_t kScratchTestValue = 0xF0;

// Reserved bits that read as 0 on every 8250-family UART.
constexpr std::uint8_t kIerReserved = 0xF0;
constexpr std::uint8_t kIirReserved = 0x30;
constexpr std::uint8_t kMcrReserved = 0xE0;

// The FIFO-enabled bits of IIR (7-6) as a number: 00b none, 10b a 16550's
// unusable FIFO, 11b a working 16550A FIFO.
constexpr int kIirFifoShift = 6;

}  // namespace

bool uartPlausible(std::uint16_t base) {
  const std::uint8_t ier = inReg(base, uart::kIer);
  const std::uint8_t iir = inReg(base, uart::kIir);
  const std::uint8_t mcr = inReg(base, uart::kMcr);
  return (ier & kIerReserved) == 0 && (iir & kIirReserved) == 0 && (mcr & kMcrReserved) == 0;
}

bool ierWritable(std::uint16_t base) {
  const std::uint8_t old = inReg(base, uart::kIer);
  outReg(base, uart::kIer, 0);
  const std::uint8_t readBack = inReg(base, uart::kIer);
  outReg(base, uart::kIer, old);
  return readBack == 0;
}

UartType detectUartType(std::uint16_t base, bool presenceTests) {
  if (presenceTests && (!uartPlausible(base) || !ierWritable(base))) return UartType::kNone;

  const std::uint8_t scratch = inReg(base, uart::kScr);
  outReg(base, uart::kScr, kScratchTestValue);
  if (inReg(base, uart::kScr) != kScratchTestValue) return UartType::k8250B;
  outReg(base, uart::kScr, scratch);

  const std::uint8_t before = inReg(base, uart::kIir);
  outReg(base, uart::kFcr, uart::kFcrEnable | uart::kFcrTrigger14);
  const std::uint8_t after = inReg(base, uart::kIir);
  if ((before & uart::kIirFifoEnabled) != uart::kIirFifoEnabled) {
    // The FIFO was off: leave it off (the enable bit must be written first).
    outReg(base, uart::kFcr, uart::kFcrEnable);
    outReg(base, uart::kFcr, 0);
  }
  switch (after >> kIirFifoShift) {
    case 2:
      return UartType::k16550;
    case 3:
      return UartType::k16550A;
    // 01b is no pattern of a known UART: bit 7, the FIFO-enabled bit, is
    // clear, so it counts as a UART without a FIFO, like 00b.
    default:
      return UartType::k16450;
  }
}

void setFifo(std::uint16_t base, bool enable, std::uint8_t level) {
  outReg(base, uart::kFcr, uart::kFcrEnable);
  if (!enable) {
    outReg(base, uart::kFcr, 0);
    return;
  }
  std::uint8_t trigger = uart::kFcrTrigger14;
  if (level < 4) {
    trigger = uart::kFcrTrigger1;
  } else if (level < 8) {
    trigger = uart::kFcrTrigger4;
  } else if (level < 14) {
    trigger = uart::kFcrTrigger8;
  }
  outReg(base, uart::kFcr, static_cast<std::uint8_t>(uart::kFcrEnable | trigger));
}

}  // namespace serial
