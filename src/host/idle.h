// The idle wait: how a door that polls for keys in a tight loop sleeps.
//
// The keyboard test counts polls in a row where nothing happened; past
// kIdlePollsBeforeWait such polls it blocks until the sysop's keyboard or a
// registered descriptor (a line's fd) is ready, for at most kIdleWaitMs.
// Anything that moves data (a key, a byte in or out of a line, an interrupt)
// calls noteActivity, which ends the idle run.
#pragma once

namespace host {

constexpr int kIdlePollsBeforeWait = 50;
constexpr int kIdleWaitMs = 5;

void noteActivity();
// Counts one poll where nothing happened; answers true once the run of
// such polls is long enough that the caller should block in idleWait.
bool countIdlePoll();

// Descriptors the wait wakes on when they are readable (or hung up), and
// also when writable while the owner says it has output queued.
void addWakeFd(int fd);
void removeWakeFd(int fd);
void setWakeOnWritable(int fd, bool on);

// Blocks until the keyboard or a wake descriptor is ready, a signal comes
// or timeout_ms pass. With nothing to watch it just sleeps.
void idleWait(int timeout_ms);

}  // namespace host
