/*
 * Ties a port handler's stay on the bus to an object's life; the board is remembered, so removal
 * reaches it even after another machine becomes current.
 */
#include "pc/io_bus.h"

#include <utility>

#include "pc/machine.h"

namespace pc {

PortRegistration::PortRegistration(std::uint16_t first, std::uint16_t count, PortReader reader,
                                   PortWriter writer)
    : board_(&currentBoard()),
      id_(board_->addPortHandler(first, count, std::move(reader), std::move(writer))) {}

// The source is left with a null board, so its destructor removes nothing.
PortRegistration::PortRegistration(PortRegistration&& other) noexcept
    : board_(std::exchange(other.board_, nullptr)), id_(std::exchange(other.id_, 0)) {}

PortRegistration& PortRegistration::operator=(PortRegistration&& other) noexcept {
  if (this != &other) {
    // Its own handlers leave the bus before the other's id overwrites the only record of them.
    if (board_ != nullptr) board_->removePortHandler(id_);
    board_ = std::exchange(other.board_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

PortRegistration::~PortRegistration() {
  if (board_ != nullptr) board_->removePortHandler(id_);
}

}  // namespace pc
