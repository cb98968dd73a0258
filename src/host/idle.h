// The idle wait: how a door that polls for keys in a tight loop sleeps.
//
// A DOS program waits by polling; on Linux that would burn a core. The
// keyboard test tells IdlePolicy after every poll whether the poll
// achieved anything (a key, a byte in or out of a line, a modem-line
// change, output to the screen or to a file). A run of polls that achieved
// nothing, kQuietPolls long and at least kQuietUs old, ends in a block until
// the next deadline the caller knows of (a paced byte, a FIFO time-out, a
// serial line's modem-line sample, the program's clocks and timers), or
// without a bound when nothing is due. Output is progress, so a display
// never sleeps between its lines, and a door really waiting for the caller
// sleeps in ppoll(), woken at once by a key, a line or a signal.
//
//   IdlePolicy policy;
//   std::int64_t wait_us = policy.poll(progress, now_us, deadline_us);
//   if (wait_us > 0) idleWait(wait_us, line_fds);
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace host {

class IdlePolicy {
 public:
  static constexpr int kQuietPolls = 64;
  static constexpr std::int64_t kQuietUs = 2000;
  // A wait with nothing due: until a descriptor, a key or a signal wakes it.
  static constexpr std::int64_t kUntilWoken = std::numeric_limits<std::int64_t>::max();

  // One poll. `progress`: it achieved something. `next_deadline_us`: the
  // monotonic time of the next thing to do without a wake-up (0: none).
  // Answers how long to block now, in microseconds (kUntilWoken: no
  // bound); 0: go on polling.
  std::int64_t poll(bool progress, std::int64_t now_us, std::int64_t next_deadline_us);

  // One poll of a wait that does nothing between its polls (output waiting
  // for the line): without progress and with a deadline ahead it blocks
  // until then at once, with no quiet run first. With nothing due it is
  // poll(): what the waiter waits for may be nothing a wait can see (a
  // line with no descriptor), so it sleeps only after a quiet run.
  std::int64_t pollWaiting(bool progress, std::int64_t now_us, std::int64_t next_deadline_us);

  int quietPolls() const { return quiet_polls_; }

 private:
  static std::int64_t waitFor(std::int64_t now_us, std::int64_t next_deadline_us);

  int quiet_polls_ = 0;
  std::int64_t last_progress_us_ = 0;
};

// A descriptor the wait wakes on when readable or hung up, and, with
// `writable`, when it can take output.
struct WakeFd {
  int fd = -1;
  bool writable = false;
};

// Blocks until the sysop's keyboard or a wake descriptor is ready, a signal
// comes (the signal handlers wake the wait through a pipe, so a signal that
// arrives just before the block is not missed) or timeout_us pass
// (microsecond precision; kUntilWoken: no time limit). A lone ESC the
// sysop's terminal holds ends the wait when it is due as a key.
void idleWait(std::int64_t timeout_us, std::span<const WakeFd> fds = {});

// The signal handlers' side of that pipe; async-signal-safe.
void wakeIdleWait();
// Makes the pipe; run before signal handlers are installed.
void prepareIdleWake();

}  // namespace host
