/*
 * Holds the one shared state, built when doorState is first called.
 */
#include "doorkit/door_state.h"

namespace kit {

namespace {
DoorState& instance() {
  static DoorState state;
  return state;
}
}  // namespace

DoorState& doorState() { return instance(); }

}  // namespace kit
