// A wait, from another thread, for a thread of this process to block in
// ppoll() (the idle wait's sleep), read from /proc/self/task/<tid>/syscall:
// a test's caller types or moves the clock once the door sleeps.
//
//   const pid_t door = gettid();
//   std::thread caller([&] {
//     test_support::waitUntilInPpoll(door);
//     line.typeFromAfar('k');
//   });
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/event_wait.h"

namespace test_support {

// True once thread `tid` is in ppoll(); false at the bound on an event.
inline bool waitUntilInPpoll(pid_t tid) {
  const std::string syscall_file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
  const auto give_up = std::chrono::steady_clock::now() + kEventWait;
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream in(syscall_file);
    long number = -1;
    if (in >> number && number == SYS_ppoll) return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace test_support
