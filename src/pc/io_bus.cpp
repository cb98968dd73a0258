#include "pc/io_bus.h"

#include <map>
#include <utility>

namespace pc {

namespace {
struct Handler {
  std::uint16_t first;
  std::uint16_t count;
  PortReader reader;
  PortWriter writer;
};
struct Bus {
  std::map<int, Handler> handlers;  // by registration id; later ones win
  int next_id = 1;
  std::function<void()> after_access;
};
Bus& bus() {
  static Bus b;
  return b;
}
const Handler* find(std::uint16_t port) {
  const Handler* found = nullptr;
  for (const auto& [id, h] : bus().handlers) {
    if (port >= h.first && port < h.first + h.count) found = &h;
  }
  return found;
}
void afterAccess() {
  if (bus().after_access) bus().after_access();
}
}  // namespace

PortRegistration::PortRegistration(std::uint16_t first, std::uint16_t count, PortReader reader,
                                   PortWriter writer)
    : id_(bus().next_id++) {
  bus().handlers[id_] = Handler{first, count, std::move(reader), std::move(writer)};
}

PortRegistration::PortRegistration(PortRegistration&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

PortRegistration& PortRegistration::operator=(PortRegistration&& other) noexcept {
  if (this != &other) {
    if (id_ != 0) bus().handlers.erase(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

PortRegistration::~PortRegistration() {
  if (id_ != 0) bus().handlers.erase(id_);
}

std::uint8_t inPort(std::uint16_t port) {
  const Handler* h = find(port);
  std::uint8_t value = (h && h->reader) ? h->reader(port) : 0xFF;
  afterAccess();
  return value;
}

void outPort(std::uint16_t port, std::uint8_t value) {
  const Handler* h = find(port);
  if (h && h->writer) h->writer(port, value);
  afterAccess();
}

void setAfterPortAccess(std::function<void()> hook) { bus().after_access = std::move(hook); }

}  // namespace pc
