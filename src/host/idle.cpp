/*
 * Decides how long a polling program may sleep and carries out that sleep in ppoll. IdlePolicy
 * turns poll results and the next deadline into a wait in microseconds, which idleWait then takes
 * as its time limit. The wake pipe is shared state: prepareIdleWake makes it once, wakeIdleWait
 * writes to it and idleWait drains it.
 */
#include "host/idle.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "host/terminal.h"

namespace host {

namespace {
// The self-pipe: a signal handler writes a byte, the wait wakes and drains.
int g_wake_read = -1;
int g_wake_write = -1;

void drainWakePipe() {
  char buffer[64];
  // The pipe is non-blocking, so the read fails once it is empty and the loop ends.
  while (g_wake_read >= 0 && read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}
}  // namespace

std::int64_t IdlePolicy::poll(bool progress, std::int64_t now_us, std::int64_t next_deadline_us) {
  ++figures_.polls;
  if (progress) {
    ++figures_.progress;
    quiet_polls_ = 0;
    return 0;
  }
  // The count stops at kQuietPolls, so a long idle run cannot overflow it.
  if (quiet_polls_ < kQuietPolls) ++quiet_polls_;
  if (quiet_polls_ < kQuietPolls) return 0;
  return answer(waitFor(now_us, next_deadline_us));
}

std::int64_t IdlePolicy::pollWaiting(bool progress, std::int64_t now_us,
                                     std::int64_t next_deadline_us) {
  // poll() counts this call itself, so the count below is for the direct path alone.
  if (progress || next_deadline_us == 0) return poll(progress, now_us, next_deadline_us);
  ++figures_.polls;
  return answer(waitFor(now_us, next_deadline_us));
}

std::int64_t IdlePolicy::answer(std::int64_t wait_us) {
  if (wait_us > 0) ++figures_.blocks;
  return wait_us;
}

std::int64_t IdlePolicy::waitFor(std::int64_t now_us, std::int64_t next_deadline_us) {
  if (next_deadline_us == 0) return kUntilWoken;
  // A deadline already past gives 0, so the caller polls again instead of blocking.
  return std::max<std::int64_t>(next_deadline_us - now_us, 0);
}

void prepareIdleWake() {
  if (g_wake_read >= 0) return;
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;  // the wait then relies on EINTR
  g_wake_read = fds[0];
  g_wake_write = fds[1];
}

void wakeIdleWait() {
  if (g_wake_write < 0) return;
  // A handler may interrupt code that is about to read errno, so the write must leave no trace
  // there. A full pipe loses nothing, as its waiting bytes already wake ppoll.
  const int saved_errno = errno;
  const char byte = 1;
  ssize_t ignored = write(g_wake_write, &byte, 1);
  (void)ignored;
  errno = saved_errno;
}

void idleWait(std::int64_t timeout_us, std::span<const WakeFd> fds) {
  std::vector<pollfd> watched;
  if (g_wake_read >= 0) watched.push_back({g_wake_read, POLLIN, 0});
  auto watch = [&watched](const WakeFd& w) {
    if (w.fd < 0) return;
    watched.push_back({w.fd, static_cast<short>(POLLIN | (w.writable ? POLLOUT : 0)), 0});
  };
  for (const WakeFd& w : terminalWakeFds()) watch(w);
  for (const WakeFd& w : fds) watch(w);
  const std::int64_t escape_us = terminalKeyDueInUs();
  // A held ESC shortens the wait, even an unbounded one: with 20000 us left, kUntilWoken becomes
  // 20000.
  if (escape_us >= 0) timeout_us = std::min(timeout_us, std::max<std::int64_t>(escape_us, 1));
  timespec timeout{};
  timeout.tv_sec = static_cast<time_t>(timeout_us / 1000000);
  timeout.tv_nsec = static_cast<long>(timeout_us % 1000000) * 1000;
  ppoll(watched.data(), watched.size(), timeout_us == IdlePolicy::kUntilWoken ? nullptr : &timeout,
        nullptr);
  drainWakePipe();
}

}  // namespace host
