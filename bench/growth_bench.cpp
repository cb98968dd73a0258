// Growth of the shared files: the cost of saving a request (log record and
// bulletin) and of posting a message must not depend on how many records
// the files already hold, since both seek to their end and the bulletin
// reads only the newest 30. Each benchmark runs the same operation on a
// small file (100 records) and on a large one (1,000,000 records) in turns,
// in one run, and reports the time per call of each and their ratio.
//
//   BM_SaveRequestGrowth   logRequest: log record appended, bulletin rebuilt
//   BM_PostMessageGrowth   postMessage: text file and header appended
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/message_base.h"
#include "app/request_log.h"
#include "records/message_header.h"
#include "records/request_record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long kSmall = 100;
constexpr long kLarge = 1'000'000;

records::RequestRecord request(long i) {
  records::RequestRecord r;
  r.setRequester("Caller " + std::to_string(i));
  r.setArtist("Artist " + std::to_string(i % 50));
  r.setTitle("Request number " + std::to_string(i));
  return r;
}

// Drive C: holds the small files, drive D: the large ones; the current
// directory (the bulletin, tmpmsg.1) is the tree's root.
class Trees {
 public:
  Trees() {
    std::string pattern = (fs::temp_directory_path() / "artdesk-growth-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    old_cwd_ = fs::current_path();
    for (const char* drive : {"C", "D"}) {
      fs::create_directories(root_ / drive / "DOOR");
      fs::create_directories(root_ / drive / "MSG/Msgbase");
      setenv((std::string("ARTDESK_DRIVE_") + drive).c_str(), (root_ / drive).c_str(), 1);
    }
    fs::current_path(root_);
    std::ofstream(root_ / "tmpmsg.1", std::ios::binary) << "A picture of a cat, please.\r\n";
  }
  ~Trees() {
    fs::current_path(old_cwd_);
    unsetenv("ARTDESK_DRIVE_C");
    unsetenv("ARTDESK_DRIVE_D");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  // Fills a record file with `count` distinct records, written in large
  // blocks.
  template <typename Record, typename Make>
  void fill(const std::string& drive, const std::string& file, long count, Make make) const {
    std::ofstream out(root_ / drive / file, std::ios::binary);
    std::string block;
    for (long i = 0; i < count; ++i) {
      const Record r = make(i);
      block.append(r.bytes.begin(), r.bytes.end());
      if (block.size() >= (1u << 20)) {
        out << block;
        block.clear();
      }
    }
    out << block;
  }

  double records(const std::string& drive, const std::string& file, std::size_t size) const {
    return static_cast<double>(fs::file_size(root_ / drive / file) / size);
  }

 private:
  fs::path root_;
  fs::path old_cwd_;
};

records::MessageHeader header(long i) {
  records::MessageHeader h;
  h.setNumber(static_cast<std::int32_t>(i + 1));
  h.setTo("Artist " + std::to_string(i % 50));
  h.setFrom("Caller " + std::to_string(i));
  h.setSubject("BrackvelArtDesk v1.0");
  return h;
}

// Runs `call(drive)` on both drives in turns and reports the time per call.
template <typename Call>
void compare(benchmark::State& state, Call call) {
  double small_s = 0, large_s = 0;
  long calls = 0;
  for (auto _ : state) {
    for (const char* drive : {"C:", "D:"}) {
      const auto start = Clock::now();
      call(std::string(drive));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      (drive[0] == 'C' ? small_s : large_s) += s;
    }
    ++calls;
  }
  state.counters["us_per_call_100"] = small_s / static_cast<double>(calls) * 1e6;
  state.counters["us_per_call_1M"] = large_s / static_cast<double>(calls) * 1e6;
  state.counters["large_to_small"] = large_s / small_s;
}

void BM_SaveRequestGrowth(benchmark::State& state) {
  Trees trees;
  trees.fill<records::RequestRecord>("C", "DOOR/Brackvel.Dat", kSmall, request);
  trees.fill<records::RequestRecord>("D", "DOOR/Brackvel.Dat", kLarge, request);
  long i = 0;
  compare(state,
          [&](const std::string& drive) { app::logRequest(drive + "\\DOOR", request(++i)); });
  state.counters["large_records_after"] =
      trees.records("D", "DOOR/Brackvel.Dat", records::RequestRecord::kSize);
}
BENCHMARK(BM_SaveRequestGrowth)->Iterations(300)->Unit(benchmark::kMicrosecond);

void BM_PostMessageGrowth(benchmark::State& state) {
  Trees trees;
  trees.fill<records::MessageHeader>("C", "MSG/Msgbase/Headers.Dat", kSmall, header);
  trees.fill<records::MessageHeader>("D", "MSG/Msgbase/Headers.Dat", kLarge, header);
  long i = 0;
  compare(state, [&](const std::string& drive) {
    app::postMessage(drive + "\\MSG", request(++i), "tmpmsg.1");
  });
  state.counters["large_records_after"] =
      trees.records("D", "MSG/Msgbase/Headers.Dat", records::MessageHeader::kSize);
}
BENCHMARK(BM_PostMessageGrowth)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
