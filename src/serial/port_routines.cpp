#include "serial/port_routines.h"

#include "pc/cpu.h"
#include "serial/port_ops.h"
#include "serial/port_status.h"

namespace serial {

std::uint16_t txFree(PortRecord* port) {
  std::uint16_t rxFree = 0, txFreeBytes = 0, rxUsed = 0, txUsed = 0;
  PortOps.bufferCounts(port, rxFree, txFreeBytes, rxUsed, txUsed);
  return txFreeBytes;
}

bool waitStep(PortRecord* port, const TickTimer& timer) {
  if (timerExpired(timer)) {
    PortStatus = status::kDrainTimedOut;
    return true;
  }
  if (port->abortCheck != nullptr && port->abortCheck()) {
    PortStatus = status::kDrainAborted;
    return true;
  }
  return false;
}

void drainOutput(PortRecord* port, std::uint16_t timeout_ticks) {
  PortStatus = status::kSuccess;
  TickTimer timer;
  startTimer(timer, timeout_ticks);
  // txCount falls as the interrupt handler sends; reading the tick counter
  // in waitStep is where pending interrupts get delivered. No pause between
  // polls.
  while (PortStatus == status::kSuccess && port->txCount != 0) waitStep(port, timer);
  const auto condition = static_cast<std::uint16_t>(PortStatus % status::kReported);
  if (condition == status::kDrainTimedOut || condition == status::kDrainAborted) {
    PortOps.reportError(port, static_cast<std::uint16_t>(condition + status::kReported));
  }
}

void setDtr(PortRecord* port, bool on) { PortOps.setDtrRts(port, on, (port->mcr & kMcrRts) != 0); }

void setRts(PortRecord* port, bool on) { PortOps.setDtrRts(port, (port->mcr & kMcrDtr) != 0, on); }

std::uint8_t modemStatus(PortRecord* port, std::uint8_t keep_mask) {
  std::uint8_t fetched = 0;
  {
    pc::InterruptsOff guard;
    fetched = PortOps.modemStatusByte(port);
    port->msr = fetched;
  }
  // A modem status interrupt may come in between; the mask applies to what
  // the handler recorded by then.
  {
    pc::InterruptsOff guard;
    port->msr = static_cast<std::uint8_t>(port->msr & keep_mask);
  }
  return fetched;
}

bool carrierDetect(PortRecord* port) { return (modemStatus(port, 0xFF) & kMsrDcd) != 0; }

void clearOptions(PortRecord* port, std::uint16_t mask) {
  const auto clearable = static_cast<std::uint16_t>(mask & ~kOptionSecondController);
  port->options = static_cast<std::uint16_t>(port->options & ~clearable);
}

}  // namespace serial
