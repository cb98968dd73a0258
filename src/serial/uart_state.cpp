// A UART's saved state: what openPort finds and closePort can put back, and
// the save and restore entries of PortOps.

#include "pc/cpu.h"
#include "pc/interrupt_vectors.h"
#include "pc/uart_registers.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"

namespace serial {

namespace uart = pc::uart;

void saveUartState(PortRecord* port, UartState& state) { readUartState(port->base, state); }

// The registers are written first, so refreshStatus runs against the restored UART and not the
// settings being replaced.
void restoreUartState(PortRecord* port, const UartState& state) {
  writeUartState(port->base, state);
  refreshStatus(port);
}

void readUartState(std::uint16_t base, UartState& state) {
  state.ier = inReg(base, uart::kIer);
  state.mcr = inReg(base, uart::kMcr);
  state.lcr = inReg(base, uart::kLcr);
  {
    // While DLAB is set, the addresses of the data and interrupt enable registers reach the
    // divisor latch instead, so an interrupt handler running now would read or change the wrong
    // register. The guard outlives the write that puts LCR back.
    pc::InterruptsOff guard;
    outReg(base, uart::kLcr, static_cast<std::uint8_t>(state.lcr | uart::kLcrDlab));
    state.divisorLow = inReg(base, uart::kDll);
    state.divisorHigh = inReg(base, uart::kDlm);
    outReg(base, uart::kLcr, state.lcr);
  }
  // Only a 16550A has a FIFO state worth keeping; any other UART keeps 0.
  state.fifoState = 0;
  if (detectUartType(base, false) == UartType::k16550A) state.fifoState = inReg(base, uart::kIir);
  // A base that is not in comBase leaves state.vector as the caller passed it.
  for (std::size_t i = 0; i < comBase.size(); ++i) {
    if (comBase[i] == base) {
      state.vector = pc::interruptVector(comVector[i]);
      break;
    }
  }
}

void writeUartState(std::uint16_t base, const UartState& state) {
  outReg(base, uart::kIer, state.ier);
  outReg(base, uart::kMcr, state.mcr);
  {
    pc::InterruptsOff guard;
    outReg(base, uart::kLcr, static_cast<std::uint8_t>(state.lcr | uart::kLcrDlab));
    outReg(base, uart::kDll, state.divisorLow);
    outReg(base, uart::kDlm, state.divisorHigh);
    outReg(base, uart::kLcr, state.lcr);
  }
  if (detectUartType(base, false) == UartType::k16550A) {
    // The FIFO control register is write-only: the saved IIR tells whether the FIFO was on, but
    // not its trigger level, so a restored FIFO gets this fixed one.
    constexpr std::uint8_t kTrigger8Bytes = 8;
    if ((state.fifoState & uart::kIirFifoEnabled) == uart::kIirFifoEnabled) {
      setFifo(base, true, kTrigger8Bytes);
    } else {
      setFifo(base, false, 0);
    }
  }
  for (std::size_t i = 0; i < comBase.size(); ++i) {
    if (comBase[i] == base) pc::setInterruptVector(comVector[i], state.vector);
  }
}

}  // namespace serial
