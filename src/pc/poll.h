// Poll points of the stand-in PC, on the current board (board.h).
//
// Reading the tick counter and testing for a key call `pollPoint`: every
// mapped UART is pumped (line input into it, its output out, the modem
// lines), every registered handler runs (the sysop's screen), and pending
// interrupts are delivered.
#pragma once

#include <functional>

namespace pc {

// Answers an id for removal. Handlers run in registration order.
int addPollHandler(std::function<void()> handler);
void removePollHandler(int id);
void pollPoint();

}  // namespace pc
