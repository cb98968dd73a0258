// A long display file at the speed of the screen: lines per second of
// showDisplayFile (colour codes, the local echo, the Ctrl-C poll of every
// line from the tenth on) against writing the same text straight to the
// console, measured in the same run and reported as a ratio. The poll of
// every line is a keyboard test; output between polls keeps the idle wait
// from sleeping, so the ratio stays near the cost of the colour codes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "doorkit/door_state.h"
#include "dos/console.h"
#include "serial/port_ops.h"
#include "term/display_file.h"

namespace {

constexpr int kLines = 2000;
const std::string kLine =
    "@X1FA line of a display file, @X0Eeighty columns @X07or so wide, with colours.....";

std::string makeDisplayFile() {
  std::string dir = (std::filesystem::temp_directory_path() / "artdesk-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  const std::string path = dir + "/long.pcb";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < kLines; ++i) out << kLine << "\r\n";
  return path;
}

void startKit() {
  static bool started = false;
  if (started) return;
  started = true;
  setenv("ARTDESK_CONSOLE", "none", 1);
  dos::consoleStart();
  serial::initPortInterface();
  kit::bindSharedTextDevice();
  kit::DoorState& s = kit::doorState();
  s.doorInfo.setLocalMode(true);
  s.doorInfo.setStatusBarShown(true);
  s.doorInfo.setPageLength(23);
  s.graphicsMode.assign("ANS");
  s.bottomRow = static_cast<std::uint8_t>(dos::screenRows());
  s.localColumn = 1;
  s.localRow = 3;
  dos::setWindow(1, 3, 80, dos::screenRows());
}

double secondsOf(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_LongDisplayAgainstConsole(benchmark::State& state) {
  startKit();
  static const std::string path = makeDisplayFile();
  // What the caller's screen shows of a line: the text without its codes.
  std::string plain;
  for (std::size_t i = 0; i < kLine.size(); ++i) {
    if (kLine.compare(i, 2, "@X") == 0) {
      i += 3;
    } else {
      plain += kLine[i];
    }
  }
  plain += "\r\n";
  double display_s = 0, console_s = 0;
  for (auto _ : state) {
    display_s += secondsOf([] { kit::showDisplayFile(base::String255(path), true); });
    console_s += secondsOf([&] {
      for (int i = 0; i < kLines; ++i) dos::writeText(plain);
    });
  }
  const double lines = static_cast<double>(kLines) * static_cast<double>(state.iterations());
  state.counters["display_lines_per_s"] = lines / display_s;
  state.counters["console_lines_per_s"] = lines / console_s;
  state.counters["display_to_console"] = console_s / display_s;
}
BENCHMARK(BM_LongDisplayAgainstConsole)->Unit(benchmark::kMillisecond);

}  // namespace
