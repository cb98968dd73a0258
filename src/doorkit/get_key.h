// Key acquisition and the call watch.
//
// getKey never blocks (apart from the bounded wait after a caller's ESC):
// it takes at most one key from the caller's line and the local keyboard,
// acts on the sysop's hot keys, and watches the call (carrier, time limit
// with a two-minute warning, the 300-second inactivity limit, the status
// bar clock). An end of the call found here runs endDoor and ends the
// program with exit code 0; getKey does not return then.
//
//   for (;;) {
//     char k = getKey();       // 0: nothing this time
//     if (k == '\r') break;
//   }
#pragma once

#include <cstdint>
#include <string_view>

#include "doorkit/door_startup.h"  // CallEnd
#include "doorkit/sysop_chat.h"    // sysopChat, which getKey runs on F1 and ESC

namespace kit {

// The key of this call, 0 when none (or a hot key / extended key).
char getKey();

// Changes the caller's allowed time; redraws the bar clock while it shows.
void adjustTime(std::int16_t seconds);

// The call watch of a wait that takes no key from the caller: output
// waiting for room on the line (the port's abort check, drainAbortCheck),
// a display between its lines, a save waiting for a shared file's lock
// (between the slices of dos::File::lock). It watches what getKey watches
// around its key, with the same endings: the carrier and the BBS's
// hang-up, the time limit with the two-minute warning, the inactivity
// limit (counted from the last key getKey took), the bar clock, and the
// sysop's hot keys.
//
// It never reads the caller's line: keys typed during output wait for the
// next getKey. Of the local keyboard it takes only an extended key at the
// head of the buffer, and not F1 or a macro key: those send text (the chat
// waits for keys), so they stay queued for getKey, as ordinary keys do.
// The two-minute warning goes out only when the transmit ring has room for
// all of it, so it never waits inside a wait; until then it stays due.
// Before the call has started, once shutdown has begun (endDoor drains the
// port again) and inside itself the watch does nothing, so an end of the
// call from a wait cannot recurse.
void watchWait();

// The abort check the kit installs on the caller's port (drainOutput polls
// it): it sleeps in the idle wait while nothing moves (a drain would spin
// otherwise) and runs watchWait. During the call it never ends the drain
// (the watch ends the call itself); during shutdown it ends it once the
// carrier is gone, as nobody is left to read.
bool drainAbortCheck();

inline constexpr std::int32_t kWarningSeconds = 120;
inline constexpr std::int16_t kTimeStepSeconds = 300;  // PgUp, PgDn
// How long to wait for each of the two characters after a caller's ESC
// (ticks of 1/18.2 s: about a second).
inline constexpr std::int32_t kEscapeTailWaitTicks = 18;

inline constexpr std::string_view kTwoMinuteWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// What the call watch decides after the key of a call, from the three
// clock readings and the warning flag. A pure function, so the watch can be
// checked without a clock.
struct WatchReadings {
  std::int32_t timeLeft = 0;         // seconds, timeLeft()
  std::int32_t idleTimeLeft = 0;     // seconds, idleTimeLeft()
  std::int32_t refreshTimeLeft = 0;  // seconds, refreshTimeLeft()
  bool warningGiven = false;
};
struct WatchDecision {
  bool endForTime = false;        // time used up: nothing else happens
  bool sendWarning = false;       // the two-minute warning, once
  bool rearmWarning = false;      // time went back above two minutes
  bool endForInactivity = false;  // after the warning, before the refresh
  bool refreshClock = false;      // a second has passed: bar clock, new stamp
};
WatchDecision watchCall(const WatchReadings& readings);

// What the call watch will next find due, from one reading of the counter
// and the stamps: the time limit, the two-minute warning (while not given),
// the inactivity limit, and the status bar's clock (only while someone can
// see it). The idle wait sleeps until then. A pure function, so the choice
// can be checked without a clock.
struct DueReadings {
  std::int32_t nowTicks = 0;
  std::int32_t startTicks = 0;
  std::int32_t secondsLeft = 0;  // the allowance, doorInfo.secondsLeft
  std::int32_t lastKeyTicks = 0;
  std::int32_t lastRefreshTicks = 0;
  bool warningGiven = false;
  bool barClockSeen = false;  // a bar is shown and a terminal or a spy shows it
};
// Ticks from nowTicks to the earliest of them still ahead; 0 when none is
// (what is due already is the watch's to act on now, not to wait for).
std::int32_t ticksUntilDue(const DueReadings& readings);

// The last step of every end of the call found here, run after endDoor:
// ends the program with exit code 0. Tests install one that records the
// reason and throws; should one return, the program still ends.
using CallExit = void (*)(CallEnd reason);
void setCallExit(CallExit exit);  // nullptr: the normal exit

}  // namespace kit
