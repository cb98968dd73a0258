// The idle wait, measured on the stand-in as the door uses it: a loop of
// keyboard tests (the door waiting at a prompt) over a machine with COM1 on
// one end of a socketpair.
//
//   BM_IdleCpu: CPU seconds per wall second while the loop waits 5 s with
//   nothing happening (goal: below 0.001, that is 0.01 s in 10 s).
//   BM_ByteLatency: from a byte written on the far end of the socketpair
//   (by a thread, 20 ms apart, so the loop is asleep in the wait each time)
//   to the loop seeing it in the UART; median and 99th percentile in
//   microseconds (goal: a median below 300).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "dos/console.h"
#include "host/line_setting.h"
#include "host/process.h"
#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/uart_registers.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;

// The process's machine, once: a headless console and COM1 on a socketpair.
int farEnd() {
  static int far = -1;
  if (far >= 0) return far;
  setenv("ARTDESK_CONSOLE", "none", 1);
  dos::consoleStart();
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  host::LineSetting setting;
  setting.backend = host::LineBackend::kFd;
  setting.fd = pair[0];
  std::string error;
  pc::currentBoard().attachComPort(1, host::openLine(setting, error, &pc::machineMicroseconds));
  far = pair[1];
  return far;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleCpu(benchmark::State& state) {
  farEnd();
  for (auto _ : state) {
    const double cpu_before = cpuSeconds();
    const std::int64_t start = host::monotonicMicroseconds();
    while (host::monotonicMicroseconds() - start < 5'000'000) dos::keyPressed();
    const double wall = static_cast<double>(host::monotonicMicroseconds() - start) / 1e6;
    state.counters["cpu_per_wall_s"] = (cpuSeconds() - cpu_before) / wall;
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ByteLatency(benchmark::State& state) {
  const int far = farEnd();
  constexpr int kSamples = 200;
  for (auto _ : state) {
    std::atomic<std::int64_t> written_at{0};
    std::atomic<bool> seen{true};
    std::vector<double> latencies_us;
    std::thread writer([&] {
      for (int i = 0; i < kSamples; ++i) {
        while (!seen.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = false;
        written_at = host::monotonicMicroseconds();
        const char byte = 'k';
        if (send(far, &byte, 1, MSG_NOSIGNAL) != 1) std::abort();
      }
    });
    while (static_cast<int>(latencies_us.size()) < kSamples) {
      dos::keyPressed();
      if ((pc::inPort(kCom1 + pc::uart::kLsr) & pc::uart::kLsrDataReady) != 0) {
        latencies_us.push_back(static_cast<double>(host::monotonicMicroseconds() - written_at));
        pc::inPort(kCom1 + pc::uart::kRbr);
        seen = true;
      }
    }
    writer.join();
    std::sort(latencies_us.begin(), latencies_us.end());
    state.counters["median_us"] = latencies_us[latencies_us.size() / 2];
    state.counters["p99_us"] = latencies_us[latencies_us.size() * 99 / 100];
  }
}
BENCHMARK(BM_ByteLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
