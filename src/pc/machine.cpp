/*
 * Keeps track of the current machine and hands each part type its slot number, shared by all
 * machines.
 */
#include "pc/machine.h"

#include <atomic>
#include <cstdlib>
#include <utility>

#include "host/process.h"

namespace pc {

Machine::Machine() = default;
Machine::~Machine() = default;

std::size_t Machine::nextPartIndex() {
  static std::atomic<std::size_t> next{0};
  const std::size_t index = next++;
  // Indexes are never given back, so the 33rd part type aborts here rather than run past parts_.
  if (index >= kMaxParts) std::abort();  // raise kMaxParts
  return index;
}

Machine& detail::processMachine() {
  static Machine machine;
  // Later currentMachine calls then find the pointer set and skip this function.
  current_machine = &machine;
  return machine;
}

Machine* exchangeCurrentMachine(Machine* next) {
  Machine* previous = detail::current_machine;
  detail::current_machine = next;
  return previous;
}

std::int64_t RealTime::microseconds() { return host::monotonicMicroseconds(); }

std::int64_t machineMicroseconds() { return currentMachine().time().microseconds(); }

}  // namespace pc
