// Benchmarks of the stand-in's hot paths: reading a display file line by
// line through the shared text reader, and console output with scrolling.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "dos/checked_file.h"
#include "dos/console.h"

namespace {

// Times two paths of the dos layer with Google Benchmark: reading a 200-line file made in a fresh
// temporary directory, and writing lines to the console. One-time setup sits behind function-local
// statics, because the library may call a benchmark function several times while it settles on an
// iteration count.
std::string makeDisplayFile() {
  std::string dir = (std::filesystem::temp_directory_path() / "artdesk-bench-XXXXXX").string();
  // mkdtemp replaces the X's inside dir itself, so the file path can only be built after this
  // call.
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  std::string path = dir + "/screen.ans";
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 200; ++i)
    out << "@X1FA line of a display file, eighty columns or so wide.....@X07\r\n";
  return path;
}

void BM_TextReaderDisplayFile(benchmark::State& state) {
  static const std::string path = makeDisplayFile();
  std::size_t bytes = 0;
  for (auto _ : state) {
    dos::TextReader reader;
    reader.open(path, dos::access::kRead);
    while (!reader.atEnd()) {
      auto line = reader.readLine();
      // The 2 accounts for the CR LF that ends each line in the file.
      bytes += line.length() + 2;
      benchmark::DoNotOptimize(line);
    }
    reader.close();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_TextReaderDisplayFile);

void BM_ConsoleWriteScrolling(benchmark::State& state) {
  setenv("ARTDESK_CONSOLE", "none", 1);
  static bool started = false;
  if (!started) {
    dos::consoleStart();
    started = true;
  }
  dos::setWindow(1, 3, 80, 25);
  const std::string line(79, 'x');
  for (auto _ : state) {
    dos::writeText(line);
    dos::writeText("\r\n");
  }
  // 79 characters plus CR LF make 81 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * 81);
}
BENCHMARK(BM_ConsoleWriteScrolling);

}  // namespace
