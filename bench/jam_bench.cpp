// Posting into a JAM area must not cost more as the area grows: the writer
// reads the base header and the newest index record (and, for echomail,
// the newest header's MSGID), never the older messages, and appends. Each
// benchmark posts one request to ten artists into an area of 100 messages
// and into one of 1,000,000, in turns, in one run, and reports the time
// per post of each and their ratio.
//
//   BM_JamPostGrowth/0   local messages
//   BM_JamPostGrowth/1   echomail (MSGID serials taken from the serials file
//                        beside the area, and the newest MSGID looked up)
//
// The large area is built directly from bytes, in large blocks, before the
// timing starts. Each area's first post is made before the timing too, and
// timed on its own (first_post_1M_ms): for echomail into an area without a
// serials file it looks through every header for the address's highest
// serial, once.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/jam_area.h"
#include "app/jam_post.h"
#include "app/shared_file.h"
#include "records/jam.h"
#include "records/request_record.h"

namespace {

namespace fs = std::filesystem;
namespace jam = records::jam;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSmall = 100;
constexpr std::uint32_t kLarge = 1'000'000;
constexpr std::uint32_t kDate = 0x6592A940;  // 2024-01-01 12:00:00
constexpr int kArtists = 10;

std::string bytesOf(base::ConstBytes record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

// Writes an area of `count` local messages, as the door would have posted
// them, to `base` (a host path without extension).
void buildArea(const fs::path& base, std::uint32_t count) {
  std::ofstream jhr(base.string() + ".jhr", std::ios::binary);
  std::ofstream jdt(base.string() + ".jdt", std::ios::binary);
  std::ofstream jdx(base.string() + ".jdx", std::ios::binary);
  std::ofstream(base.string() + ".jlr", std::ios::binary);
  jam::BaseHeader head;
  head.setSignature();
  head.setDateCreated(kDate);
  head.setModCounter(count);
  head.setActiveMessages(count);
  head.setPasswordCrc(jam::kNoCrc);
  head.setBaseMessageNumber(1);
  std::string headers = bytesOf(head.span());
  std::string texts;
  std::string index;
  std::uint64_t header_at = jam::BaseHeader::kSize;
  std::uint64_t text_at = 0;
  for (std::uint32_t n = 1; n <= count; ++n) {
    const std::string receiver = "Artist " + std::to_string(n % 50);
    std::string fields =
        jam::encodeSubfield({jam::subfield::kSenderName, "Caller " + std::to_string(n)}) +
        jam::encodeSubfield({jam::subfield::kReceiverName, receiver}) +
        jam::encodeSubfield({jam::subfield::kSubject, "Request number " + std::to_string(n)}) +
        jam::encodeSubfield({jam::subfield::kFtsKludge, "CHRS: IBMPC 2"});
    const std::string text = "A picture of a cat, please. (" + std::to_string(n) + ")\r";
    jam::MessageHeader h;
    h.setSignature();
    h.setRevision(jam::MessageHeader::kCurrentRevision);
    h.setSubfieldLength(static_cast<std::uint32_t>(fields.size()));
    h.setMsgIdCrc(jam::kNoCrc);
    h.setReplyCrc(jam::kNoCrc);
    h.setDateWritten(kDate);
    h.setMessageNumber(n);
    h.setAttribute(jam::attribute::kLocal | jam::attribute::kTypeLocal);
    h.setTextOffset(static_cast<std::uint32_t>(text_at));
    h.setTextLength(static_cast<std::uint32_t>(text.size()));
    h.setPasswordCrc(jam::kNoCrc);
    jam::IndexRecord r;
    r.setToCrc(jam::crc(receiver));
    r.setHeaderOffset(static_cast<std::uint32_t>(header_at));
    headers += bytesOf(h.span()) + fields;
    texts += text;
    index += bytesOf(r.span());
    header_at += jam::MessageHeader::kSize + fields.size();
    text_at += text.size();
    if (headers.size() >= (1u << 22)) {
      jhr << headers;
      jdt << texts;
      jdx << index;
      headers.clear();
      texts.clear();
      index.clear();
    }
  }
  jhr << headers;
  jdt << texts;
  jdx << index;
}

// Drive C: is a scratch tree holding both areas.
class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "artdesk-jam-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    setenv("ARTDESK_DRIVE_C", root_.c_str(), 1);
    buildArea(root_ / "small", kSmall);
    buildArea(root_ / "large", kLarge);
  }
  ~Tree() {
    unsetenv("ARTDESK_DRIVE_C");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  std::uint64_t indexRecords(const char* name) const {
    return fs::file_size(root_ / (std::string(name) + ".jdx")) / jam::IndexRecord::kSize;
  }

 private:
  fs::path root_;
};

// One save's part in the area: open and lock it, check it, append the
// request's messages, unlock and close.
void post(const std::string& area_path, const std::vector<records::RequestRecord>& messages,
          bool echo) {
  app::JamSettings settings;
  settings.area = area_path;
  if (echo) settings.address = "2:250/1";
  settings.origin_name = "The Bench BBS";
  app::JamArea area(area_path, kDate);
  const std::uint32_t serial =
      echo ? area.takeMsgIdSerials(settings.address, static_cast<std::uint32_t>(messages.size()),
                                   kDate)
           : 0;
  const std::string text =
      "You have received an ascii request from Caller.\r\n\r\n"
      "Request: A cat\r\n\r\nDetails about the request:\r\nGrey.\r\n\r\n";
  area.append(app::jamMessages(messages, text, settings, kDate, 0, serial));
  area.close();
}

void BM_JamPostGrowth(benchmark::State& state) {
  const bool echo = state.range(0) != 0;
  Tree tree;
  std::vector<records::RequestRecord> messages;
  for (int i = 0; i < kArtists; ++i) {
    records::RequestRecord r;
    r.setRequester("Caller");
    r.setArtist("Artist " + std::to_string(i));
    r.setTitle("A cat");
    messages.push_back(r);
  }
  post("C:\\small", messages, echo);
  const auto first = Clock::now();
  post("C:\\large", messages, echo);
  state.counters["first_post_1M_ms"] =
      std::chrono::duration<double>(Clock::now() - first).count() * 1e3;
  double small_s = 0, large_s = 0;
  long posts = 0;
  for (auto _ : state) {
    for (const bool large : {false, true}) {
      const auto start = Clock::now();
      post(large ? "C:\\large" : "C:\\small", messages, echo);
      (large ? large_s : small_s) += std::chrono::duration<double>(Clock::now() - start).count();
    }
    ++posts;
  }
  state.counters["us_per_post_100"] = small_s / static_cast<double>(posts) * 1e6;
  state.counters["us_per_post_1M"] = large_s / static_cast<double>(posts) * 1e6;
  state.counters["large_to_small"] = large_s / small_s;
  state.counters["large_messages_after"] = static_cast<double>(tree.indexRecords("large"));
}
BENCHMARK(BM_JamPostGrowth)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
