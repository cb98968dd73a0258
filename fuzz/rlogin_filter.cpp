// Arbitrary bytes from an rlogin client through host::RloginFilter over a
// scripted inner line on a clock that stands still, in chunks the input
// chooses.
//
// The input is a run of chunks, each a control byte and up to 15 bytes:
// the low four bits are the chunk's length; bit 4 gives the chunk's bytes
// a framing error; bit 5 lets the hold run out after the chunk (the door
// takes what there is, the clock moves on by the hold, the door takes
// again); bit 6 takes only one byte after the chunk instead of all there
// are; bit 7 ends the connection before the chunk (once the hold has run
// out) and connects again.
//
// Checks: what the filter gives, errors and all, is what an independent
// reading of each connection's bytes makes of them: the bytes after each
// run-out of the hold looked at on their own for a marker (FF FF 73 73)
// that starts with the first untaken byte there, a whole marker taking
// itself and the 8 bytes after it out, every other byte passing; then an
// LF right after a CR dropped and any other LF made a CR, with its errors.
// So input with no window-size message comes out unchanged but for its
// line ends, however it was split. Nothing is left held once the hold has
// run out.
#include "host/rlogin_filter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "support/scripted_line.h"

namespace {

using host::ReceivedByte;
using host::RloginFilter;

constexpr std::uint8_t kLengthMask = 0x0F;
constexpr std::uint8_t kErrorFlag = 0x10;
constexpr std::uint8_t kRunOutFlag = 0x20;
constexpr std::uint8_t kOneByteFlag = 0x40;
constexpr std::uint8_t kReconnectFlag = 0x80;
constexpr std::uint8_t kCr = 0x0D, kLf = 0x0A;

std::int64_t g_now_us = 1'000'000;
std::int64_t standingClock() { return g_now_us; }

using Bytes = std::vector<ReceivedByte>;
// A connection: its bytes, cut where the hold ran out.
using Connection = std::vector<Bytes>;

Bytes reference(const Connection& connection) {
  Bytes typed;
  int skip = 0;
  for (const Bytes& part : connection) {
    for (std::size_t i = 0; i < part.size();) {
      if (skip > 0) {
        --skip;
        ++i;
        continue;
      }
      bool marker = i + RloginFilter::kMarker.size() <= part.size();
      for (std::size_t k = 0; marker && k < RloginFilter::kMarker.size(); ++k) {
        marker = part[i + k].value == RloginFilter::kMarker[k];
      }
      if (marker) {
        i += RloginFilter::kMarker.size();
        skip = RloginFilter::kSizeBytes;
        continue;
      }
      typed.push_back(part[i++]);
    }
  }
  Bytes out;
  bool after_cr = false;
  for (ReceivedByte b : typed) {
    const bool was_after_cr = after_cr;
    after_cr = b.value == kCr;
    if (b.value == kLf) {
      if (was_after_cr) continue;
      b.value = kCr;
    }
    out.push_back(b);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  g_now_us = 1'000'000;
  auto owned = std::make_unique<test_support::ScriptedLine>();
  test_support::ScriptedLine* line = owned.get();
  RloginFilter filter(std::move(owned), &standingClock);

  Bytes out;
  const auto take = [&](bool all) {
    filter.pump();
    while (std::optional<ReceivedByte> b = filter.receive()) {
      out.push_back(*b);
      if (!all) break;
    }
  };
  const auto runOut = [&] {
    take(true);
    g_now_us += RloginFilter::kHoldUs;
    take(true);
    fuzz::check(filter.nextDeadlineUs() == 0, "nothing held once the hold ran out");
  };

  std::vector<Connection> connections(1, Connection(1));
  while (!in.empty()) {
    const std::uint8_t control = in.byte();
    const std::string_view chunk = in.take(control & kLengthMask);
    if ((control & kReconnectFlag) != 0) {
      runOut();
      line->dropCarrier();
      filter.pump();
      line->setModemInputs({true, true, true, false});
      filter.pump();
      connections.emplace_back(1);
    }
    const std::uint8_t errors = (control & kErrorFlag) != 0 ? host::line_error::kFraming : 0;
    for (const char c : chunk) {
      const ReceivedByte b{static_cast<std::uint8_t>(c), errors};
      line->feed(b.value, b.errors);
      connections.back().back().push_back(b);
    }
    if ((control & kRunOutFlag) != 0) {
      runOut();
      connections.back().emplace_back();
    } else {
      take((control & kOneByteFlag) == 0);
    }
  }
  runOut();

  Bytes expected;
  for (const Connection& c : connections) {
    const Bytes part = reference(c);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  fuzz::check(out.size() == expected.size(), "as many bytes as the reference reading gives");
  for (std::size_t i = 0; i < out.size(); ++i) {
    fuzz::check(out[i].value == expected[i].value, "the bytes the reference reading gives");
    fuzz::check(out[i].errors == expected[i].errors, "each byte with its own errors");
  }
  return 0;
}
