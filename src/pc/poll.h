// Poll points of the stand-in PC.
//
// Reading the tick counter and testing for a key call `pollPoint`: every
// registered device is pumped (line input into UARTs, pending output out,
// modem lines, the sysop's screen) and pending interrupts are delivered.
#pragma once

#include <functional>

namespace pc {

// Answers an id for removal. Handlers run in registration order.
int addPollHandler(std::function<void()> handler);
void removePollHandler(int id);
void pollPoint();

}  // namespace pc
