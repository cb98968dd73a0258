/*
 * Each call looks up the current board afresh, so a saved flag state goes back to whichever
 * machine is current then.
 */
#include "pc/cpu.h"

#include "pc/machine.h"

namespace pc {

bool interruptsEnabled() { return currentBoard().interruptsEnabled(); }
bool disableInterrupts() { return currentBoard().disableInterrupts(); }
void enableInterrupts() { currentBoard().enableInterrupts(); }
void restoreInterrupts(bool previous) { currentBoard().restoreInterrupts(previous); }
void deliverPendingInterrupts() { currentBoard().deliverInterrupts(); }

}  // namespace pc
