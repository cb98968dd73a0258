// What a test does to the DOS stand-in's state on the current machine
// beyond what a program does: type on the local keyboard, read the
// keyboard's counters, set the heap budget, fix the date and time, run a
// hook before every write to a file.
//
//   test_support::MachineScope machine;
//   test_support::pushLocalKeys("y\r");   // readKey gives 'y', then CR
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include "dos/machine_state.h"
#include "dos/settings.h"
#include "pc/machine.h"

namespace test_support {

// Keys as if typed on the local keyboard (readKey's byte form: 0 then the
// scan code for an extended key). They wait outside the keyboard buffer,
// as a terminal's keys wait in the kernel, and move into it while it has
// room.
inline void pushLocalKeys(std::string_view keys) {
  auto& typed = pc::currentMachine().part<dos::KeyboardState>().typed_ahead;
  typed.insert(typed.end(), keys.begin(), keys.end());
}

// The keys in the keyboard buffer now.
inline std::size_t keysBuffered() {
  return pc::currentMachine().part<dos::KeyboardState>().buffer.size();
}

// The idle waits the key-pressed test has made so far.
inline std::uint64_t idleWaitCount() {
  return pc::currentMachine().part<dos::KeyboardState>().idle_waits;
}

// How long the key-pressed test's last idle wait was asked to sleep
// (microseconds; host::IdlePolicy::kUntilWoken: until something wakes it).
inline std::int64_t lastIdleWaitUs() {
  return pc::currentMachine().part<dos::KeyboardState>().last_wait_us;
}

// The key-pressed test's idle policy, with its figures.
inline const host::IdlePolicy& keyboardIdlePolicy() {
  return pc::currentMachine().part<dos::KeyboardState>().idle;
}

// The wake-up noted for the next keyboard test's idle wait (machine
// microseconds; 0: none).
inline std::int64_t keyboardWakeAtUs() {
  return pc::currentMachine().part<dos::KeyboardState>().wake_at_us;
}

// A new heap budget (what is allocated stays counted).
inline void setHeapBudget(std::size_t size_bytes) {
  pc::currentMachine().part<dos::HeapState>().budget =
      size_bytes < dos::kLargestHeapBytes ? size_bytes : dos::kLargestHeapBytes;
}

// A date and time in place of the local clock's; nullptr: the local clock.
// The source must outlive its use.
inline void useDateTime(dos::DateTimeSource* source) {
  pc::currentMachine().part<dos::DateTimeState>().source = source;
}

// A hook run before every writeFile call (a write of nothing, which cuts
// the file, included), with the host descriptor and the bytes: a test that
// ends the process there (SIGKILL) sees what a door cut off at that write
// leaves behind. An empty function: none.
inline void beforeEachFileWrite(
    std::function<void(int fd, const void* bytes, std::size_t count)> hook) {
  pc::currentMachine().part<dos::FileWriteFaults>().before_write = std::move(hook);
}

}  // namespace test_support
