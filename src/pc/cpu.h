// The stand-in CPU's interrupt flag, on the current board (board.h).
//
// One thread: "interrupts disabled" is a flag. Turning it back on (from off)
// delivers whatever the interrupt controllers hold pending; so do port
// accesses made with the flag on and poll points.
//
//   { pc::InterruptsOff guard;  ...update fields the handler shares... }
#pragma once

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
// Delivers what is pending, if the flag is on (never re-entered).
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
