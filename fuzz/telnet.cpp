// Arbitrary bytes from the far end through host::TelnetFilter over a
// scripted inner line, in chunks the input chooses.
//
// The input is a run of chunks, each a control byte and up to 31 bytes:
// the low five bits are the chunk's length; bit 7 hangs the line up and
// connects it again before the chunk (a new connection: offers again, the
// parser clean); bit 6 takes only one data byte after the chunk instead of
// all that are there (the rest comes out later, in order).
//
// Checks: the data the filter gives equals what an independent decoder
// makes of the same stream (IAC IAC is a data FFh, IAC SB ... IAC SE and
// every other command vanish, CR NUL is CR), so no command byte passes as
// data; the data is never longer than the input; and everything the
// filter sends is whole IAC WILL/WONT/DO/DONT replies, agreeing only to
// what it can do (WILL binary, echo, suppress-go-ahead; DO binary), at
// most its four offers per connection and one reply per option command.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "host/telnet_filter.h"
#include "support/scripted_line.h"

namespace {

namespace telnet = host::telnet;

constexpr std::uint8_t kLengthMask = 0x1F;
constexpr std::uint8_t kReconnectFlag = 0x80;
constexpr std::uint8_t kOneByteFlag = 0x40;
constexpr std::size_t kOffersPerConnection = 4;

struct Decoded {
  std::string data;
  std::size_t option_commands = 0;  // complete WILL/WONT/DO/DONT x
};

// The data bytes of one connection's stream, read in one pass by index.
Decoded reference(std::string_view s) {
  Decoded d;
  bool after_cr = false;
  std::size_t i = 0;
  const auto at = [&s](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  while (i < s.size()) {
    const std::uint8_t b = at(i++);
    if (b != telnet::kIac) {
      if (after_cr && b == 0) {
        after_cr = false;
        continue;
      }
      after_cr = b == '\r';
      d.data.push_back(static_cast<char>(b));
      continue;
    }
    if (i == s.size()) break;
    const std::uint8_t verb = at(i++);
    if (verb == telnet::kIac) {
      d.data.push_back(static_cast<char>(telnet::kIac));
      after_cr = false;
    } else if (verb >= telnet::kWill) {
      if (i == s.size()) break;
      ++i;
      ++d.option_commands;
    } else if (verb == telnet::kSb) {
      // Skip to IAC SE; inside, IAC and the byte after it go together.
      while (i < s.size()) {
        if (at(i) != telnet::kIac) {
          ++i;
          continue;
        }
        const bool end = i + 1 < s.size() && at(i + 1) == telnet::kSe;
        i += 2;
        if (end) break;
      }
    }
    // Any other byte after IAC is a two-byte command.
  }
  return d;
}

bool agreeable(std::uint8_t verb, std::uint8_t option) {
  if (verb == telnet::kWill) {
    return option == telnet::kOptionBinary || option == telnet::kOptionEcho ||
           option == telnet::kOptionSuppressGoAhead;
  }
  if (verb == telnet::kDo) return option == telnet::kOptionBinary;
  return verb == telnet::kWont || verb == telnet::kDont;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  auto owned = std::make_unique<test_support::ScriptedLine>();
  test_support::ScriptedLine* line = owned.get();
  host::TelnetFilter filter(std::move(owned));

  std::string out;
  const auto take = [&](bool all) {
    while (std::optional<host::ReceivedByte> b = filter.receive()) {
      fuzz::check(b->errors == 0, "no line error made up");
      out.push_back(static_cast<char>(b->value));
      if (!all) break;
    }
  };

  std::vector<std::string> connections(1);
  std::size_t fed = 0;
  while (!in.empty()) {
    const std::uint8_t control = in.byte();
    const std::string_view chunk = in.take(control & kLengthMask);
    if ((control & kReconnectFlag) != 0) {
      take(true);
      line->dropCarrier();
      filter.pump();
      line->setModemInputs({true, true, true, false});
      filter.pump();
      connections.emplace_back();
    }
    line->feed(chunk);
    connections.back().append(chunk);
    fed += chunk.size();
    take((control & kOneByteFlag) == 0);
  }
  take(true);

  std::string expected;
  std::size_t option_commands = 0;
  for (const std::string& c : connections) {
    const Decoded d = reference(c);
    expected += d.data;
    option_commands += d.option_commands;
  }
  fuzz::check(out == expected, "the data is what the reference decoder finds");
  fuzz::check(out.size() <= fed, "no more data than input");

  const std::string& sent = line->sent();
  fuzz::check(sent.size() % 3 == 0, "only three-byte replies are sent");
  for (std::size_t i = 0; i + 2 < sent.size(); i += 3) {
    const auto verb = static_cast<std::uint8_t>(sent[i + 1]);
    const auto option = static_cast<std::uint8_t>(sent[i + 2]);
    fuzz::check(static_cast<std::uint8_t>(sent[i]) == telnet::kIac, "a reply starts with IAC");
    fuzz::check(verb >= telnet::kWill, "a reply is WILL, WONT, DO or DONT");
    fuzz::check(agreeable(verb, option), "agrees only to what the filter can do");
  }
  fuzz::check(sent.size() / 3 <= kOffersPerConnection * connections.size() + option_commands,
              "at most the offers and one reply per option command");
  return 0;
}
