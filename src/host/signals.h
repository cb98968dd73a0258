// Signals: the ways the operating system ends the door.
//
// SIGINT, SIGTERM and SIGHUP only set a flag (and wake the idle wait); the
// program picks it up at a poll point: a hang-up in a call, or the normal
// end with the exit steps (dos/program.h). A second such signal while the
// first is being handled ends the program at once (the terminal is still
// given back). SIGPIPE is ignored: a caller who went away is a line's
// carrier loss, not the end of the process. SIGXFSZ is ignored too: a
// write past the file-size limit (RLIMIT_FSIZE) comes out short, as on a
// full disk, instead of ending the door in the middle of a save. Crash
// signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE) give the terminal back with
// async-signal-safe calls and then take their default action. "The terminal" is the sysop's
// and every line's that is one (terminal_modes.h). Both ways out that
// leave from a handler write the log's armed signal line first
// (log_service.h).
#pragma once

namespace host {

// Installs the handlers; run before the sysop's terminal is opened, so the
// terminal library finds them in place and installs none of its own (and
// run by the first terminal whose modes are held, a line's, which may come
// earlier). Running it again changes nothing.
void installSignalHandlers();

// The number of an ending signal that came and was not taken yet, else 0.
// Taking it marks it as being handled.
int takeEndingSignal();
// Whether an ending signal waits to be taken, and whether it is one with
// which the BBS hangs up on a door (SIGHUP, SIGTERM) rather than SIGINT.
bool endingSignalPending();
bool pendingSignalIsHangUp();

// The terminal window changed size since the last call.
bool takeResize();

}  // namespace host
