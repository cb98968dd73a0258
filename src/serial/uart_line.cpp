// The line of an open port: speed and frame (setLine, getLine) and the DTR
// and RTS lines (setDtrRts, getDtrRts).

#include "pc/cpu.h"
#include "pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"

namespace serial {

namespace uart = pc::uart;

namespace {

// LCR bits of the frame codes. Codes outside the caller's limits add nothing.
std::uint8_t parityBits(std::uint8_t parity) {
  constexpr std::array<std::uint8_t, 5> kBits = {0x00, 0x08, 0x18, 0x28, 0x38};
  return parity < kBits.size() ? kBits[parity] : 0;
}
std::uint8_t dataBitsCode(std::uint8_t dataBits) {
  return dataBits >= 5 && dataBits <= 8 ? static_cast<std::uint8_t>(dataBits - 5) : 0;
}
std::uint8_t stopBitsCode(std::uint8_t stopBits) {
  return stopBits == 2 ? uart::kLcrTwoStopBits : 0;
}

// The frame of an LCR value: parity from bits 5-3, 001b odd, 011b even,
// 101b mark, 111b space, any even value none.
std::uint8_t parityOf(std::uint8_t lcr) {
  switch ((lcr >> 3) & 7) {
    case 1:
      return 1;
    case 3:
      return 2;
    case 5:
      return 3;
    case 7:
      return 4;
    default:
      return 0;
  }
}

// How many LSR reads getLine spends waiting for the transmitter.
constexpr int kTransmitterWaitReads = 30000;

}  // namespace

void setLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits) {
  constexpr std::int32_t kSlowest = 110;
  constexpr auto kFastest = static_cast<std::int32_t>(uart::kDivisorClock);
  PortStatus = status::kSuccess;
  const std::uint16_t base = port->base;
  if (baud != 0) {
    if (baud < kSlowest || baud > kFastest) {
      PortOps.reportError(port, status::kBadSpeed + status::kReported);
      return;
    }
    const auto divisor = static_cast<std::uint16_t>(kFastest / baud);
    {
      pc::InterruptsOff guard;
      outReg(base, uart::kLcr, uart::kLcrDlab);
      outReg(base, uart::kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      outReg(base, uart::kDlm, static_cast<std::uint8_t>(divisor >> 8));
      outReg(base, uart::kLcr, port->lcr);
    }
    port->baud = baud;
  }
  port->lcr = static_cast<std::uint8_t>(parityBits(parity) | dataBitsCode(dataBits) |
                                        stopBitsCode(stopBits));
  outReg(base, uart::kLcr, port->lcr);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  if (baud != 0) refreshStatus(port);
}

void getLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromUart) {
  PortStatus = status::kSuccess;
  if (fromUart) {
    const std::uint16_t base = port->base;
    std::uint8_t lcr = 0, dll = 0, dlm = 0;
    {
      // Kept off while waiting too: the handler reads RBR and IIR at the
      // addresses the divisor latch takes over.
      pc::InterruptsOff guard;
      for (int reads = 0; reads < kTransmitterWaitReads; ++reads) {
        if ((inReg(base, uart::kLsr) & uart::kLsrTransmitterEmpty) != 0) break;
      }
      lcr = inReg(base, uart::kLcr);
      outReg(base, uart::kLcr, uart::kLcrDlab);
      dll = inReg(base, uart::kDll);
      dlm = inReg(base, uart::kDlm);
      outReg(base, uart::kLcr, lcr);
    }
    const int divisor = dlm * 256 + dll;
    const auto fastest = static_cast<std::int32_t>(uart::kDivisorClock);
    port->baud = divisor == 0 ? fastest : fastest / divisor;
    port->dataBits = static_cast<std::uint8_t>((lcr & uart::kLcrDataBitsMask) + 5);
    port->stopBits = (lcr & uart::kLcrTwoStopBits) != 0 ? 2 : 1;
    port->parity = parityOf(lcr);
  }
  baud = port->baud;
  parity = port->parity;
  dataBits = port->dataBits;
  stopBits = port->stopBits;
}

void setDtrRts(PortRecord* port, bool dtr, bool rts) {
  PortStatus = status::kSuccess;
  // The handler changes mcr too (receive flow control).
  pc::InterruptsOff guard;
  port->mcr = static_cast<std::uint8_t>(uart::kMcrOut2 | (dtr ? uart::kMcrDtr : 0) |
                                        (rts ? uart::kMcrRts : 0));
  outReg(port->base, uart::kMcr, port->mcr);
}

void getDtrRts(PortRecord* port, bool& dtr, bool& rts) {
  PortStatus = status::kSuccess;
  const std::uint8_t mcr = inReg(port->base, uart::kMcr);
  dtr = (mcr & uart::kMcrDtr) != 0;
  rts = (mcr & uart::kMcrRts) != 0;
  port->mcr = mcr;
}

}  // namespace serial
