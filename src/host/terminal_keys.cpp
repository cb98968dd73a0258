// The sysop's keys: terminal bytes decoded into PC keys (host/keys.h), read
// a small block at a time and only once the keys decoded before are taken.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "host/terminal.h"
#include "host/terminal_state.h"

namespace host {

namespace {
using namespace terminal_state;

// Bytes read from the terminal at a time (each gives a key at most).
constexpr std::size_t kTerminalReadBytes = 32;

void feedBytes(Terminal& t, const char* bytes, std::size_t n) {
  std::vector<PcKey> decoded;
  Clock::time_point now = Clock::now();
  if (t.decoder.pending() && now - t.last_byte >= kEscapeWait) t.decoder.timeOut(decoded);
  for (std::size_t i = 0; i < n; ++i) t.decoder.feed(bytes[i], decoded);
  t.last_byte = now;
  t.keys.insert(t.keys.end(), decoded.begin(), decoded.end());
}

// Reads from the terminal only once every key decoded before is taken, and
// then a small block at most, so a flood of typing (or a paste) waits in
// the kernel instead of in memory.
void readInput(Terminal& t) {
  if (t.input_closed || !t.keys.empty()) return;
  pollfd p{t.in_fd, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return;
  char buffer[kTerminalReadBytes];
  ssize_t n = read(t.in_fd, buffer, sizeof buffer);
  if (n > 0) {
    feedBytes(t, buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    t.input_closed = true;  // the sysop's terminal is gone; the door goes on headless
  }
}
}  // namespace

std::size_t terminalKeysWaiting() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->keysWaiting();
  return term().keys.size();
}

std::optional<PcKey> pollTerminalKey() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->pollKey();
  Terminal& t = term();
  if (!t.open) return std::nullopt;
  readInput(t);
  if (t.keys.empty() && t.decoder.pending() && Clock::now() - t.last_byte >= kEscapeWait) {
    std::vector<PcKey> decoded;
    t.decoder.timeOut(decoded);
    t.keys.insert(t.keys.end(), decoded.begin(), decoded.end());
  }
  if (t.keys.empty()) return std::nullopt;
  PcKey key = t.keys.front();
  t.keys.pop_front();
  return key;
}

std::int64_t terminalKeyDueInUs() {
  if (monitorSlot()) return -1;
  const Terminal& t = term();
  if (!t.open || !t.decoder.pending()) return -1;
  const auto left = t.last_byte + kEscapeWait - Clock::now();
  return std::max<std::int64_t>(std::chrono::ceil<std::chrono::microseconds>(left).count(), 0);
}

std::array<WakeFd, 2> terminalWakeFds() {
  if (const std::unique_ptr<Monitor>& monitor = monitorSlot()) return monitor->wakeFds();
  const Terminal& t = term();
  return {WakeFd{t.open && !t.input_closed ? t.in_fd : -1, false}, WakeFd{}};
}

}  // namespace host
