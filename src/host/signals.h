// Signals: the ways the operating system ends the door.
//
// SIGINT, SIGTERM and SIGHUP only set a flag; the keyboard test picks it up
// at its next poll and ends the program the normal way, so the exit steps
// run. A second such signal while the first is being handled ends the
// program at once (the terminal is still given back). Crash signals (SIGSEGV,
// SIGABRT, SIGBUS, SIGFPE) give the terminal back with async-signal-safe
// calls and then take their default action.
#pragma once

namespace host {

// Installs the handlers; run before the sysop's terminal is opened, so the
// terminal library finds them in place and installs none of its own.
void installSignalHandlers();

// The number of an ending signal that came and was not taken yet, else 0.
// Taking it marks it as being handled.
int takeEndingSignal();

// The terminal window changed size since the last call.
bool takeResize();

}  // namespace host
