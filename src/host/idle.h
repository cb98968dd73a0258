// The idle wait: how a door that polls for keys in a tight loop sleeps.
//
// A DOS program waits by polling; on Linux that would burn a core. The
// keyboard test tells IdlePolicy after every poll whether the poll
// achieved anything (a key, a byte in or out of a line, a byte the program
// took from a line's ring, a modem-line change, output to the screen or to
// a file). kQuietPolls polls in a row that achieved nothing end in a block
// until the next deadline the caller knows of (a paced byte, a FIFO
// time-out, a serial line's modem-line sample, the program's clocks and
// timers), or without a bound when nothing is due. The run is counted in
// polls, not time: a door that has nothing to do sleeps at its second idle
// poll, so a typed key costs a few polls rather than milliseconds of them.
// Output is progress, so a display never sleeps between its lines, and a
// door really waiting for the caller sleeps in ppoll(), woken at once by a
// key, a line or a signal.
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
  // The first quiet poll after progress may still find the rest of what
  // the progress started (the echo of a key taken at the poll before); the
  // second has nothing left to find.
  static constexpr int kQuietPolls = 2;
  // A wait with nothing due: until a descriptor, a key or a signal wakes it.
  static constexpr std::int64_t kUntilWoken = std::numeric_limits<std::int64_t>::max();

  // One poll. `progress`: it achieved something. `next_deadline_us`: the
  // monotonic time of the next thing to do without a wake-up (0: none).
  // Answers how long to block now, in microseconds (kUntilWoken: no
  // bound); 0: go on polling. `now_us` is the same clock's time.
  //   poll(true, t, 0) == 0; poll(false, t, 0) == 0;
  //   poll(false, t, t + 700) == 700; poll(false, t, 0) == kUntilWoken
  std::int64_t poll(bool progress, std::int64_t now_us, std::int64_t next_deadline_us);

  // One poll of a wait that does nothing between its polls (output waiting
  // for the line): without progress and with a deadline ahead it blocks
  // until then at once, with no quiet run first. With nothing due it is
  // poll(): what the waiter waits for may be nothing a wait can see (a
  // line with no descriptor), so it sleeps only after a quiet run.
  std::int64_t pollWaiting(bool progress, std::int64_t now_us, std::int64_t next_deadline_us);

  int quietPolls() const { return quiet_polls_; }

  // What the policy has answered so far: every poll, the polls that
  // achieved something, and the blocks (an answer above 0). A wait that
  // spins shows as many polls per block or per progress.
  struct Figures {
    std::uint64_t polls = 0;
    std::uint64_t progress = 0;
    std::uint64_t blocks = 0;
  };
  const Figures& figures() const { return figures_; }

 private:
  static std::int64_t waitFor(std::int64_t now_us, std::int64_t next_deadline_us);

  std::int64_t answer(std::int64_t wait_us);

  int quiet_polls_ = 0;
  Figures figures_;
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
