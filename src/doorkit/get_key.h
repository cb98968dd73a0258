// Key acquisition and the call watch.
//
// getKey never blocks (apart from the bounded wait after a caller's ESC):
// it takes at most one key from the caller's line and the local keyboard,
// acts on the sysop's hot keys, and watches the call (carrier, time limit
// with a two-minute warning, the 300-second inactivity limit, the status
// bar clock). An end of the call found here runs endDoor and ends the
// program with exit code 0; getKey does not return then.
#pragma once

#include <cstdint>

namespace kit {

// The key of this call, 0 when none (or a hot key / extended key).
char getKey();

// Changes the caller's allowed time; redraws the bar clock while it shows.
void adjustTime(std::int16_t seconds);

// The sysop chat. While chatActive is false it only sends the end-of-chat
// text; the full chat comes with its own module.
void sysopChat();

}  // namespace kit
