// Arbitrary bytes from an rlogin caller through tools::RawNameDialog (the
// "Your name: " prompt on the raw line), read one byte at a time as the
// rlogin server reads them, in chunks the input chooses, and with the
// client's window-size messages put in among them.
//
// The input: a flags byte (bit 0: the caller's terminal takes UTF-8; bits
// 4-6: how many window-size messages go in, m), m places (a byte each, an
// offset into the caller's bytes), a byte whose low three bits give a
// count n and n chunk lengths (the last repeated; 0 counts as 1), then the
// caller's bytes.
//
// Checks: the bytewise and the chunked reading take the same bytes and
// end the same (bytes sent, done, name); the caller's bytes with every FFh
// taken out (so none can begin a marker) give the same bytes sent, done
// and name when whole window-size messages (FF FF 73 73 and 8 bytes of
// any value) are put in at the places chosen; a name is 1..30 CP437
// characters, no controls, no blanks at its ends; what is sent is text
// with no control but CR, LF and BS (fuzz::checkSentText).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "name_dialog_checks.h"
#include "server/name_prompt.h"

namespace {

constexpr std::uint8_t kUtf8Flag = 0x01;
constexpr int kMessagesShift = 4;
constexpr std::uint8_t kMessagesMask = 0x07;
constexpr std::uint8_t kCountMask = 0x07;
constexpr std::string_view kMarker = "\xFF\xFF\x73\x73";

struct Outcome {
  std::string sent;
  std::size_t taken = 0;
  bool done = false;
  std::string name;
  bool operator==(const Outcome&) const = default;
};

Outcome run(bool utf8, std::string_view bytes, const std::vector<std::size_t>& pieces) {
  tools::RawNameDialog d(utf8);
  Outcome o;
  o.sent = d.start();
  std::size_t at = 0;
  for (std::size_t p = 0; at < bytes.size(); ++p) {
    if (d.done() && !d.lineEndPending()) break;
    const std::size_t length = std::max<std::size_t>(1, pieces[std::min(p, pieces.size() - 1)]);
    const std::string_view piece = bytes.substr(at, length);
    const bool line_end_only = d.done();
    const std::size_t taken = d.take(piece, o.sent);
    fuzz::check(taken <= piece.size(), "take takes at most what it is given");
    fuzz::check(!line_end_only || taken <= 1, "after the name, only its line end is taken");
    o.taken += taken;
    at += piece.size();
    if (taken < piece.size()) {
      fuzz::check(d.done(), "bytes are left over only once the name is there");
      break;
    }
    if (line_end_only) break;
  }
  o.done = d.done();
  o.name = d.name();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const bool utf8 = (flags & kUtf8Flag) != 0;
  const std::size_t messages = (flags >> kMessagesShift) & kMessagesMask;
  std::vector<std::size_t> places;
  for (std::size_t i = 0; i < messages; ++i) places.push_back(in.byte());
  const std::size_t count = in.byte() & kCountMask;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i) pieces.push_back(in.byte());
  if (pieces.empty()) pieces.push_back(SIZE_MAX);
  const std::string_view bytes = in.rest();

  const Outcome bytewise = run(utf8, bytes, {1});
  const Outcome chunked = run(utf8, bytes, pieces);
  fuzz::check(chunked == bytewise, "the dialog ends the same however the bytes came");
  if (bytewise.done) fuzz::checkCallerName(bytewise.name);
  fuzz::checkSentText(bytewise.sent, utf8);

  // Window-size messages among bytes that cannot begin one; their 8 bytes
  // are the caller's own bytes, whatever they are.
  std::string plain;
  std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(plain),
               [](char c) { return static_cast<std::uint8_t>(c) != 0xFF; });
  std::sort(places.begin(), places.end());
  std::string with_messages;
  std::size_t from = 0;
  for (const std::size_t place : places) {
    const std::size_t to = std::min(place, plain.size());
    with_messages.append(plain, from, to - from);
    from = to;
    with_messages.append(kMarker);
    std::string size_bytes = std::string(bytes.substr(0, 8));
    size_bytes.resize(8, '\xFF');
    with_messages.append(size_bytes);
  }
  with_messages.append(plain, from, std::string::npos);
  const Outcome without = run(utf8, plain, {1});
  const Outcome with = run(utf8, with_messages, {1});
  fuzz::check(with.sent == without.sent, "window-size messages change nothing sent");
  fuzz::check(with.done == without.done && with.name == without.name,
              "window-size messages change nothing typed");
  return 0;
}
