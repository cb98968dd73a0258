#include "host/idle.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "host/terminal.h"

namespace host {

namespace {
struct WakeFd {
  int fd;
  bool writable;
};
struct IdleState {
  int quiet_polls = 0;
  std::vector<WakeFd> fds;
};
IdleState& idle() {
  static IdleState s;
  return s;
}
}  // namespace

void noteActivity() { idle().quiet_polls = 0; }

bool countIdlePoll() {
  IdleState& s = idle();
  if (s.quiet_polls < kIdlePollsBeforeWait) ++s.quiet_polls;
  return s.quiet_polls >= kIdlePollsBeforeWait;
}

void addWakeFd(int fd) {
  auto& fds = idle().fds;
  if (std::none_of(fds.begin(), fds.end(), [fd](const WakeFd& w) { return w.fd == fd; })) {
    fds.push_back({fd, false});
  }
}

void removeWakeFd(int fd) {
  auto& fds = idle().fds;
  std::erase_if(fds, [fd](const WakeFd& w) { return w.fd == fd; });
}

void setWakeOnWritable(int fd, bool on) {
  for (WakeFd& w : idle().fds) {
    if (w.fd == fd) w.writable = on;
  }
}

void idleWait(int timeout_ms) {
  std::vector<pollfd> watched;
  if (int key_fd = terminalInputFd(); key_fd >= 0) watched.push_back({key_fd, POLLIN, 0});
  for (const WakeFd& w : idle().fds) {
    auto events = static_cast<short>(POLLIN | (w.writable ? POLLOUT : 0));
    watched.push_back({w.fd, events, 0});
  }
  if (watched.empty()) {
    timespec delay{0, static_cast<long>(timeout_ms) * 1000000L};
    nanosleep(&delay, nullptr);  // a signal cuts it short, which is what we want
    return;
  }
  poll(watched.data(), watched.size(), timeout_ms);
}

}  // namespace host
