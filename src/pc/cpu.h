// The stand-in CPU's interrupt flag.
//
// One thread: "interrupts disabled" is a flag. Turning it back on (from off)
// delivers whatever the interrupt controllers hold pending, through the
// delivery hook the interrupt machinery installs.
//
//   { pc::InterruptsOff guard;  ...update fields the handler shares... }
#pragma once

#include <functional>

namespace pc {

// What an interrupt vector holds: the handler the CPU runs for it. A plain
// function, so a saved vector is a value that can be compared and put back.
using InterruptHandler = void (*)();

bool interruptsEnabled();
// Clears the flag (CLI) and answers the previous state.
bool disableInterrupts();
// Sets the flag (STI); delivers pending interrupts when it was off.
void enableInterrupts();
// Puts back a state disableInterrupts answered.
void restoreInterrupts(bool previous);

// Installed by the interrupt controllers; run when the flag goes on and at
// poll points. Never re-entered.
void setInterruptDelivery(std::function<void()> deliver);
void deliverPendingInterrupts();

class InterruptsOff {
 public:
  InterruptsOff() : previous_(disableInterrupts()) {}
  ~InterruptsOff() { restoreInterrupts(previous_); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;

 private:
  bool previous_;
};

}  // namespace pc
