// dos_probe MODE [ARGS]: runs one way out of the program as a whole
// process, for the tests that watch what a real exit leaves behind (exit
// code, stderr, marker files). Started with ARTDESK_CONSOLE=none.
//
//   runtime DIR     two exit steps append "first" and "second" to DIR/steps,
//                   then a checked open of Z:\MISSING.DAT fails
//   nested DIR      as runtime, but the program ends normally (code 0) and
//                   the most recent exit step fails in the same way
//   lined           registers fd 3 as the caller's line, then fails
//   stdio-lined     registers stdin and stdout as the caller's line, then fails
//   heapfree        prints the free bytes of a fresh heap
//   ticks MS        prints: elapsed_us ticks_before ticks_after, sleeping
//                   MS milliseconds between the two tick readings
#include <cstdio>
#include <fstream>
#include <string>

#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/heap.h"
#include "dos/program.h"
#include "host/process.h"

namespace {

void addMarkerSteps(const std::string& dir, bool fail_in_last) {
  const std::string steps = dir + "/steps";
  dos::addExitStep([steps] { std::ofstream(steps, std::ios::app) << "first\n"; });
  dos::addExitStep([steps, fail_in_last] {
    std::ofstream(steps, std::ios::app) << "second\n";
    if (fail_in_last) {
      dos::File f;
      f.open("Z:\\MISSING.DAT", dos::fileAccessMode());
    }
  });
}

void failOpen() {
  dos::File f;
  f.open("Z:\\MISSING.DAT", dos::fileAccessMode());
}

}  // namespace

int main(int argc, char** argv) {
  dos::setCommandLine(argc, argv);
  dos::consoleStart();
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string arg = argc > 2 ? argv[2] : "";
  if (mode == "runtime") {
    addMarkerSteps(arg, false);
    failOpen();
  } else if (mode == "nested") {
    addMarkerSteps(arg, true);
    dos::exitProgram(0);
  } else if (mode == "stdio-lined") {
    host::addCallerLineFd(0);
    host::addCallerLineFd(1);
    failOpen();
  } else if (mode == "lined") {
    host::addCallerLineFd(3);
    failOpen();
  } else if (mode == "heapfree") {
    std::printf("%d\n", dos::heapFreeBytes());
  } else if (mode == "ticks") {
    const std::int64_t start_us = host::monotonicMicroseconds();
    const std::int32_t before = dos::biosTicks();
    host::sleepMilliseconds(std::stoi(arg));
    const std::int32_t after = dos::biosTicks();
    const std::int64_t elapsed_us = host::monotonicMicroseconds() - start_us;
    std::printf("%lld %d %d\n", static_cast<long long>(elapsed_us), before, after);
  } else {
    std::fprintf(stderr, "dos_probe: unknown mode\n");
    dos::exitProgram(99);
  }
  dos::exitProgram(0);
}
