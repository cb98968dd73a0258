#include "pc/poll.h"

#include <map>
#include <utility>

#include "pc/cpu.h"

namespace pc {

namespace {
struct Poller {
  std::map<int, std::function<void()>> handlers;
  int next_id = 1;
  bool running = false;
};
Poller& poller() {
  static Poller p;
  return p;
}
}  // namespace

int addPollHandler(std::function<void()> handler) {
  int id = poller().next_id++;
  poller().handlers[id] = std::move(handler);
  return id;
}

void removePollHandler(int id) { poller().handlers.erase(id); }

void pollPoint() {
  Poller& p = poller();
  if (!p.running) {
    // A handler may itself read the clock; that inner poll does nothing.
    p.running = true;
    auto handlers = p.handlers;
    for (auto& [id, h] : handlers) h();
    p.running = false;
  }
  deliverPendingInterrupts();
}

}  // namespace pc
