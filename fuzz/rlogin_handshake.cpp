// Arbitrary bytes from an rlogin peer through tools::parseRloginHandshake,
// read as the rlogin server reads its socket.
//
// The input: a byte whose low three bits give a count n, n chunk lengths
// (one byte each: the reads the peer's bytes come in, the last repeated),
// then the peer's bytes. The server appends each read (at most the longest
// opening and one byte past it in all) and judges everything received so
// far, until the verdict is no longer "incomplete".
//
// Checks: the verdict of every prefix of the bytes, taken one byte at a
// time, is monotone (once refused or accepted, every longer prefix is
// refused) and never "incomplete" past the longest opening there is; the
// chunked read comes to the same verdict as the byte-at-a-time one, except
// that a whole opening with bytes right behind it in the same read is
// refused for those bytes; an accepted opening is what an independent
// split at the NULs finds (a leading NUL, three fields and nothing after)
// with its fields inside their bounds: the caller's name 1..30 CP437
// characters or empty, no controls, no blanks at its ends; the server user
// and the terminal type printable ASCII within their byte bounds; a speed
// of at most nine digits. A reason is printable ASCII, never the peer's
// raw bytes.
#include "server/rlogin_handshake.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"

namespace {

using tools::HandshakeIncomplete;
using tools::HandshakeParse;
using tools::HandshakeRefused;
using tools::RloginHandshake;

constexpr std::uint8_t kCountMask = 0x07;
constexpr std::string_view kAfterReason = "after the handshake, before the server's answer";

bool printableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool freeOfControls(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

void checkVerdictShape(const HandshakeParse& parsed) {
  if (const auto* r = std::get_if<HandshakeRefused>(&parsed)) {
    fuzz::check(!r->reason.empty(), "a refusal gives a reason");
    fuzz::check(printableAscii(r->reason), "a reason is printable ASCII");
  }
}

// The opening split at its NULs, as the format has it, and the parse's
// fields compared with it.
void checkAccepted(std::string_view bytes, const RloginHandshake& h) {
  fuzz::check(!bytes.empty() && bytes[0] == '\0', "an opening starts with a NUL");
  fuzz::check(bytes.back() == '\0', "an opening ends with a NUL");
  std::vector<std::string_view> fields;
  std::size_t at = 1;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\0', at);
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  fuzz::check(fields.size() == 3, "an opening is three fields, each ended by a NUL");
  fuzz::check(fields[0].size() <= tools::kClientUserBytes, "the client user within its bytes");
  fuzz::check(fields[1].size() <= tools::kServerUserBytes, "the server user within its bytes");
  fuzz::check(fields[2].size() <= tools::kTerminalBytes, "the terminal within its bytes");

  const std::string& name = h.caller_name;
  fuzz::check(name.size() <= tools::kCallerNameCharacters, "a name of at most 30 characters");
  fuzz::check(freeOfControls(name), "a name holds no control");
  fuzz::check(name.empty() || (name.front() != ' ' && name.back() != ' '),
              "a name has no blanks at its ends");
  fuzz::check(!name.empty() || tools::withoutOuterBlanks(fields[0]).empty(),
              "no name only when the client user is empty or blanks");
  fuzz::check(h.server_user == fields[1], "the server user as sent");
  fuzz::check(printableAscii(h.server_user), "the server user is printable ASCII");
  fuzz::check(printableAscii(h.terminal_type), "the terminal type is printable ASCII");
  fuzz::check(fields[2].starts_with(h.terminal_type), "the terminal type is the field's start");
  fuzz::check(h.terminal_type.find('/') == std::string::npos, "the terminal type ends at '/'");
  const std::string_view after = fields[2].substr(h.terminal_type.size());
  if (!h.speed) {
    fuzz::check(after.empty() || after == "/", "no speed only when no digits follow a '/'");
    return;
  }
  std::uint64_t value = 0;
  for (const char c : after.substr(1)) {
    fuzz::check(c >= '0' && c <= '9', "a speed is digits");
    value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(c - '0'), 1u << 31);
  }
  fuzz::check(value == *h.speed, "the speed is the number after the '/'");
  fuzz::check(*h.speed <= 999'999'999u, "a speed of at most nine digits");
}

enum class Kind { kIncomplete, kAccepted, kRefused };
Kind kindOf(const HandshakeParse& parsed) {
  if (std::holds_alternative<HandshakeIncomplete>(parsed)) return Kind::kIncomplete;
  return std::holds_alternative<RloginHandshake>(parsed) ? Kind::kAccepted : Kind::kRefused;
}

bool sameOpening(const RloginHandshake& a, const RloginHandshake& b) {
  return a.caller_name == b.caller_name && a.server_user == b.server_user &&
         a.terminal_type == b.terminal_type && a.speed == b.speed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t count = in.byte() & kCountMask;
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < count; ++i) reads.push_back(in.byte());
  if (reads.empty()) reads.push_back(256);
  const std::string_view bytes = in.rest();

  // One byte at a time: the first prefix that is not incomplete decides.
  std::size_t decided_at = 0;
  HandshakeParse decided = HandshakeIncomplete{};
  for (std::size_t p = 1; p <= bytes.size(); ++p) {
    const HandshakeParse parsed = tools::parseRloginHandshake(bytes.substr(0, p));
    checkVerdictShape(parsed);
    const Kind kind = kindOf(parsed);
    if (p > tools::kHandshakeBytes) {
      fuzz::check(kind != Kind::kIncomplete, "never incomplete past the longest opening");
    }
    if (decided_at == 0) {
      if (kind == Kind::kAccepted)
        checkAccepted(bytes.substr(0, p), std::get<RloginHandshake>(parsed));
      if (kind != Kind::kIncomplete) {
        decided_at = p;
        decided = parsed;
      }
    } else {
      fuzz::check(kind == Kind::kRefused, "once decided, every longer prefix is refused");
    }
  }

  // As the server reads: in the chunks given, within its bound.
  std::string received;
  HandshakeParse chunked = HandshakeIncomplete{};
  std::size_t at = 0;
  for (std::size_t r = 0; at < bytes.size(); ++r) {
    const std::size_t room =
        tools::kHandshakeBytes + 1 - std::min(received.size(), tools::kHandshakeBytes);
    const std::size_t want = std::max<std::size_t>(1, reads[std::min(r, reads.size() - 1)]);
    const std::string_view read = bytes.substr(at, std::min({want, room, std::size_t{256}}));
    at += read.size();
    received.append(read);
    chunked = tools::parseRloginHandshake(received);
    if (kindOf(chunked) != Kind::kIncomplete) break;
  }
  const Kind chunked_kind = kindOf(chunked);
  const Kind decided_kind = kindOf(decided);
  if (decided_kind == Kind::kAccepted && chunked_kind == Kind::kRefused) {
    fuzz::check(received.size() > decided_at, "a whole opening is refused only for bytes after it");
    fuzz::check(std::get<HandshakeRefused>(chunked).reason.ends_with(kAfterReason),
                "and then for those bytes");
  } else {
    fuzz::check(chunked_kind == decided_kind, "the chunked read's verdict is the byte-wise one");
    if (chunked_kind == Kind::kAccepted) {
      fuzz::check(received.size() == decided_at, "accepted at the same byte");
      fuzz::check(
          sameOpening(std::get<RloginHandshake>(chunked), std::get<RloginHandshake>(decided)),
          "the same opening, however it was read");
    }
  }
  return 0;
}
