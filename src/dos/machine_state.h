// The DOS stand-in's state that a test sets up or reads directly: the
// types of the machine parts (pc/machine.h) behind the keyboard, the heap
// and the date and time. Internal to dos; tests reach them through
// tests/support/dos_testing.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "dos/clock.h"
#include "dos/keyboard_buffer.h"
#include "host/idle.h"

namespace dos {

struct KeyboardState {
  KeyboardBuffer buffer;
  // Keys typed on the local keyboard (readKey's byte form) not in the
  // buffer yet: they wait here as a terminal's keys wait in the kernel.
  std::deque<char> typed_ahead;
  host::IdlePolicy idle;
  std::uint64_t seen_generation = 0;
  std::uint64_t seen_file_writes = 0;
  std::uint64_t idle_waits = 0;
  std::int64_t last_wait_us = 0;   // what the last idle wait was asked to sleep
  std::int64_t wake_at_us = 0;     // wakeKeyboardTestAt's earliest note, 0 for none
  bool input_taken = false;        // inputTaken since the last keyboard test
  std::uint64_t keys_in = 0;       // keys put into the buffer so far
  std::uint64_t seen_keys_in = 0;  // keys_in at the last keyboard test
};

// ARTDESK_HEAP, or the default when it is unset or bad (a bad one has
// ended start-up already).
std::size_t heapBudgetFromEnvironment();

struct HeapState {
  std::size_t budget = heapBudgetFromEnvironment();
  std::size_t allocated = 0;
};

// A date and time that stand in for the local clock's.
struct DateTimeSource {
  virtual ~DateTimeSource() = default;
  virtual DosDate date() = 0;
  virtual DosTime time() = 0;
  virtual std::int32_t utcOffsetSeconds() { return 0; }
};
struct DateTimeState {
  DateTimeSource* source = nullptr;  // nullptr: the local clock
};

// A test's hook run before every writeFile call (a write of nothing, which
// cuts the file, included), with the host descriptor and the bytes: how a
// test ends the program at a chosen write of a chosen file, as SIGKILL or
// a power loss would. The program never sets it, and no setting reaches it.
struct FileWriteFaults {
  std::function<void(int fd, const void* bytes, std::size_t count)> before_write;
};

}  // namespace dos
