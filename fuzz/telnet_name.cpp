// Arbitrary bytes from a telnet client through tools::TelnetNameDialog,
// read one byte at a time as the telnet server reads them, and again in
// chunks the input chooses.
//
// The input: a flags byte (bits 0-1 the server's charset: cp437, utf8,
// auto, auto), the byte after which the client's answers are given up
// (noAnswer; 0: never), a byte whose low three bits give a count n, n
// chunk lengths (the last repeated; 0 counts as 1), then the client's
// bytes.
//
// Checks: both readings take the same bytes and end the same way (the
// same bytes sent, stage, name, terminal type, UTF-8 or not, name from
// the environment or typed), so the verdict does not hang on how the
// bytes came; a name is 1..30 CP437 characters, no controls, no blanks at
// its ends; a terminal type is printable ASCII within 64 bytes; what is
// sent is whole telnet commands and text with no control but CR, LF and BS
// (fuzz::checkSentText), and at most a few bytes for each byte taken, so
// nothing a client sends makes the dialog loop.
#include "server/telnet_name.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "name_dialog_checks.h"

namespace {

using tools::TelnetNameDialog;

constexpr std::uint8_t kCountMask = 0x07;
// The most one byte may make the dialog send: a question's request and the
// prompt, or a CR's line end and the prompt again.
constexpr std::size_t kMostSentPerByte = 32;

struct Outcome {
  std::string sent;
  std::size_t taken = 0;
  TelnetNameDialog::Stage stage = TelnetNameDialog::Stage::kAsking;
  std::string name;
  std::string terminal_type;
  bool utf8 = false;
  bool from_environment = false;
  bool operator==(const Outcome&) const = default;
};

// Feeds `bytes` in pieces of the lengths given (all 1: as the server
// reads), giving up the answers just before byte `no_answer_at` (0: never).
// After the name, a pending line end may still take the next byte.
Outcome run(tools::Charset charset, std::string_view bytes, const std::vector<std::size_t>& pieces,
            std::size_t no_answer_at) {
  TelnetNameDialog d(charset);
  Outcome o;
  o.sent = d.start();
  std::size_t at = 0;
  for (std::size_t p = 0; at < bytes.size(); ++p) {
    if (d.done() && !d.lineEndPending()) break;
    std::size_t length = std::max<std::size_t>(1, pieces[std::min(p, pieces.size() - 1)]);
    if (no_answer_at > at) length = std::min(length, no_answer_at - at);
    if (no_answer_at != 0 && at == no_answer_at && !d.done()) d.noAnswer(o.sent);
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
  if (no_answer_at != 0 && at == no_answer_at && !d.done()) d.noAnswer(o.sent);
  o.stage = d.stage();
  fuzz::check(d.done() == (o.stage == TelnetNameDialog::Stage::kDone), "done is the last stage");
  o.name = d.name();
  o.terminal_type = d.terminalType();
  o.utf8 = d.utf8();
  o.from_environment = d.fromEnvironment();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const tools::Charset charset = (flags & 3) == 0   ? tools::Charset::kCp437
                                 : (flags & 3) == 1 ? tools::Charset::kUtf8
                                                    : tools::Charset::kAuto;
  const std::size_t no_answer_at = in.byte();
  const std::size_t count = in.byte() & kCountMask;
  std::vector<std::size_t> pieces;
  for (std::size_t i = 0; i < count; ++i) pieces.push_back(in.byte());
  if (pieces.empty()) pieces.push_back(SIZE_MAX);
  const std::string_view bytes = in.rest();

  const Outcome bytewise = run(charset, bytes, {1}, no_answer_at);
  const Outcome chunked = run(charset, bytes, pieces, no_answer_at);
  fuzz::check(chunked == bytewise, "the dialog ends the same however the bytes came");

  if (bytewise.stage == TelnetNameDialog::Stage::kDone) fuzz::checkCallerName(bytewise.name);
  fuzz::check(bytewise.stage == TelnetNameDialog::Stage::kDone || bytewise.name.empty(),
              "no name before the end");
  fuzz::check(bytewise.terminal_type.size() <= tools::kTerminalTypeBytes,
              "a terminal type within its bytes");
  for (const char c : bytewise.terminal_type) {
    fuzz::check(c >= 0x20 && c < 0x7F, "a terminal type is printable ASCII");
  }
  fuzz::checkSentText(fuzz::withoutTelnetCommands(bytewise.sent), bytewise.utf8);
  fuzz::check(bytewise.sent.size() <= kMostSentPerByte * (bytewise.taken + 2),
              "a few bytes sent for each byte taken");
  return 0;
}
