#include "host/terminal_modes.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/process.h"
#include "host/signals.h"

namespace host {

namespace {

// One held terminal. The crash path reads the table from a signal handler,
// so a slot is filled before it is marked held and unmarked before it is
// reused, and nothing in it is ever allocated.
struct Slot {
  volatile sig_atomic_t held = 0;
  int fd = -1;
  dev_t device = 0;
  termios saved{};
};
Slot g_slots[HeldModes::kMaxHeld];

bool deviceOf(int fd, dev_t& device) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  device = st.st_rdev;
  return true;
}

void installHandlersOnce() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  installSignalHandlers();
}

}  // namespace

std::optional<HeldModes> HeldModes::hold(int fd, std::string& error) {
  termios found{};
  if (tcgetattr(fd, &found) != 0) return std::nullopt;
  dev_t device = 0;
  const bool known_device = deviceOf(fd, device);
  int free_slot = -1;
  for (int i = 0; i < kMaxHeld; ++i) {
    Slot& s = g_slots[i];
    if (s.held == 0) {
      if (free_slot < 0) free_slot = i;
    } else if (known_device && s.device == device) {
      // Held already (the other stdio descriptor): what it had then is
      // what it had before the process changed it.
      found = s.saved;
    }
  }
  if (free_slot < 0) {
    error = "more than " + std::to_string(kMaxHeld) + " terminals held";
    return std::nullopt;
  }
  installHandlersOnce();
  Slot& s = g_slots[free_slot];
  s.fd = fd;
  s.device = known_device ? device : 0;
  s.saved = found;
  std::atomic_signal_fence(std::memory_order_release);
  s.held = 1;
  return HeldModes(free_slot);
}

HeldModes::HeldModes(HeldModes&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }

HeldModes& HeldModes::operator=(HeldModes&& other) noexcept {
  if (this != &other) {
    giveBack();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

const termios& HeldModes::saved() const { return g_slots[slot_].saved; }

void HeldModes::giveBack() {
  if (slot_ < 0) return;
  Slot& s = g_slots[slot_];
  slot_ = -1;
  // Bytes already written are past the modes (output processing happens at
  // write), so only the speed and frame could reach them; a serial line's
  // last bytes leave under the ones they were written for.
  const std::int64_t give_up_us = monotonicMicroseconds() + std::int64_t{kDrainMs} * 1000;
  int queued = 0;
  while (ioctl(s.fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
         monotonicMicroseconds() < give_up_us) {
    sleepMilliseconds(5);
  }
  tcsetattr(s.fd, TCSANOW, &s.saved);
  s.held = 0;
  std::atomic_signal_fence(std::memory_order_release);
}

bool sameTerminal(int a, int b) {
  dev_t device_a = 0, device_b = 0;
  return isatty(a) == 1 && isatty(b) == 1 && deviceOf(a, device_a) && deviceOf(b, device_b) &&
         device_a == device_b;
}

bool setRawModes(int fd, std::string& error) {
  termios modes{};
  if (tcgetattr(fd, &modes) != 0) {
    error = std::strerror(errno);
    return false;
  }
  cfmakeraw(&modes);
  // cfmakeraw leaves the terminal sending XON/XOFF to the far end when its
  // input fills: bytes the door never sent, in the caller's stream.
  modes.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  if (tcsetattr(fd, TCSANOW, &modes) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

void restoreHeldModesFromSignal() {
  for (int i = HeldModes::kMaxHeld - 1; i >= 0; --i) {
    Slot& s = g_slots[i];
    if (s.held == 0) continue;
    s.held = 0;
    tcsetattr(s.fd, TCSANOW, &s.saved);
  }
}

}  // namespace host
