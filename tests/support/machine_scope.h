// MachineScope: a fresh stand-in PC for the scope's life.
//
// It makes a new pc::Machine (board, video memory, real time, no DOS state
// yet: no keys, no exit steps, no open files, a full heap) current, and
// puts it back out of use at the end. On both ends it also puts the
// process state of the rooms above the machine back to its start-up
// state: the serial layer's PortOps, PortStatus, portSlots and port
// defaults, the door kit's DoorState and the application's AppState. Each
// is reset only in a test program that links its room (the room's header
// is reachable), so every test program uses this one scope.
//
//   test_support::MachineScope machine;
//   ScriptedLine line;
//   machine.board().attachComPort(1, line);
//   pc::outPort(0x3FC, 0x0B);
#pragma once

#include "pc/interrupt_vectors.h"
#include "pc/machine.h"

#if __has_include("serial/port_ops.h")
#include "serial/port_ops.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"
#define ARTDESK_SCOPE_SERIAL 1
#endif
#if __has_include("doorkit/door_state.h")
#include "doorkit/door_state.h"
#define ARTDESK_SCOPE_KIT 1
#endif
#if __has_include("app/app_state.h")
#include "app/app_state.h"
#define ARTDESK_SCOPE_APP 1
#endif

namespace test_support {

// The process state outside the machine, back to how the program starts.
// It runs while the machine that state used is current, so what it lets go
// of (a capture file, a roster) goes back to that machine.
inline void resetProcessState() {
#ifdef ARTDESK_SCOPE_APP
  app::appState() = app::AppState{};
#endif
#ifdef ARTDESK_SCOPE_KIT
  kit::doorState() = kit::DoorState{};
#endif
#ifdef ARTDESK_SCOPE_SERIAL
  // The records the slots point at are the machine's heap blocks; the heap
  // frees them with the machine.
  serial::PortOps = serial::PortOpsTable{};
  serial::portSlots.fill(nullptr);
  serial::resetUartLayer();
  serial::PortStatus = 0;
#endif
}

// Every interrupt vector of the current machine back to its power-up
// content, for a test that takes vectors row by row.
inline void powerUpVectors() {
  for (int n = 0; n < 256; ++n) pc::setInterruptVector(static_cast<std::uint8_t>(n), nullptr);
  for (int irq = 0; irq < 16; ++irq)
    pc::setInterruptVector(pc::irqVector(irq), pc::defaultIrqHandler(irq));
}

class MachineScope {
 public:
  MachineScope() {
    resetProcessState();
    previous_ = pc::exchangeCurrentMachine(&machine_);
  }
  ~MachineScope() {
    resetProcessState();
    pc::exchangeCurrentMachine(previous_);
  }
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

  pc::Machine& machine() { return machine_; }
  pc::Board& board() { return machine_.board(); }

 private:
  pc::Machine machine_;
  pc::Machine* previous_ = nullptr;
};

}  // namespace test_support
