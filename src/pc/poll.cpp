/*
 * Passes poll calls to the current board; remove a handler while the machine it was added on is
 * current.
 */
#include "pc/poll.h"

#include <utility>

#include "pc/machine.h"

namespace pc {

int addPollHandler(std::function<void()> handler) {
  return currentBoard().addPollHandler(std::move(handler));
}
void removePollHandler(int id) { currentBoard().removePollHandler(id); }
void pollPoint() { currentBoard().pollPoint(); }

}  // namespace pc
