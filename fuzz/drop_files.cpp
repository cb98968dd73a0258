// Arbitrary bytes as a drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
// CHAIN.TXT) through tools::parseDropFile.
//
// The input: a byte whose low two bits choose the format, then the file.
//
// Checks: a call or an error, and each inside its limits: a call of the
// format read, with a name to show (real name or alias), names in CP437
// with no control, no negative time, security or speed, a descriptor only
// for a call on one (and then 0 or more), notes on lines the format reads;
// an error on a line the format reads, a missing line past the lines the
// file has, the text it holds one of the file's, and its phrase free of
// controls in the UTF-8 form (and ASCII in the ASCII form). The lenient
// reading holds: a UTF-8 byte order mark in front, CR LF for LF, and a
// Ctrl-Z with anything after it at the end change nothing. The format
// formatThatReads names reads the file.
#include "launch/drop_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"

namespace {

using tools::DropCall;
using tools::DropError;
using tools::DropFormat;

constexpr DropFormat kFormats[] = {DropFormat::kDoor32, DropFormat::kDoorSys, DropFormat::kDorinfo,
                                   DropFormat::kChain};

int lastLineRead(DropFormat format) {
  switch (format) {
    case DropFormat::kDoor32:
      return 11;
    case DropFormat::kDoorSys:
      return 36;
    case DropFormat::kDorinfo:
      return 12;
    case DropFormat::kChain:
      return 22;
  }
  return 0;
}

bool freeOfControls(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

void checkCall(DropFormat format, const DropCall& c) {
  fuzz::check(c.format == format, "the call of the format read");
  fuzz::check(!c.real_name.empty() || !c.alias.empty(), "a name to show");
  fuzz::check(freeOfControls(c.real_name) && freeOfControls(c.alias), "names hold no control");
  fuzz::check(c.seconds_left >= 0 && c.security >= 0 && c.baud >= 0, "no negative figure");
  if (c.line == tools::DropLine::kDescriptor) {
    fuzz::check(c.descriptor >= 0, "a descriptor of 0 or more");
  } else {
    fuzz::check(c.descriptor == -1, "a descriptor only for a call on one");
  }
  fuzz::check(!c.node || (c.node_line >= 1 && c.node_line <= lastLineRead(format)),
              "a node on a line the format reads");
  for (const tools::DropNote& n : c.notes) {
    fuzz::check(n.line >= 1 && n.line <= lastLineRead(format), "a note on a line read");
    fuzz::check(!n.text.empty(), "a note says something");
  }
}

void checkError(DropFormat format, std::string_view content, const DropError& e) {
  fuzz::check(e.line >= 1 && e.line <= lastLineRead(format), "an error on a line read");
  if (e.fault == DropError::Fault::kMissing) {
    fuzz::check(e.file_lines < static_cast<std::size_t>(e.line), "a missing line past the file");
    fuzz::check(e.holds.empty(), "a missing line holds nothing");
  } else {
    fuzz::check(content.find(e.holds) != std::string_view::npos, "the text is the file's own");
  }
  const std::string utf8 = tools::dropErrorText(format, e, tools::TextForm::kUtf8);
  fuzz::check(freeOfControls(utf8), "an error's phrase holds no control");
  const std::string ascii = tools::dropErrorText(format, e, tools::TextForm::kAscii);
  fuzz::check(std::all_of(ascii.begin(), ascii.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
              "an error's ASCII phrase is printable ASCII");
}

bool sameVerdict(const std::variant<DropCall, DropError>& a,
                 const std::variant<DropCall, DropError>& b) {
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const DropFormat format = kFormats[in.byte() & 3];
  const std::string_view content = in.rest();

  const auto parsed = tools::parseDropFile(format, content);
  if (const auto* call = std::get_if<DropCall>(&parsed)) {
    checkCall(format, *call);
  } else {
    checkError(format, content, std::get<DropError>(parsed));
  }

  if (!content.starts_with("\xEF\xBB\xBF")) {
    const std::string marked = "\xEF\xBB\xBF" + std::string(content);
    fuzz::check(sameVerdict(tools::parseDropFile(format, marked), parsed),
                "a byte order mark changes nothing");
  }
  if (content.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (const char c : content) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    fuzz::check(sameVerdict(tools::parseDropFile(format, crlf), parsed),
                "CR LF line ends read as LF");
  }
  if (content.find('\x1A') == std::string_view::npos) {
    const std::string ended = std::string(content) + "\x1A" + "garbage\n1\n";
    fuzz::check(sameVerdict(tools::parseDropFile(format, ended), parsed),
                "nothing after a Ctrl-Z is read");
  }
  if (const auto other = tools::formatThatReads(content, format)) {
    fuzz::check(*other != format, "formatThatReads names another format");
    fuzz::check(std::holds_alternative<DropCall>(tools::parseDropFile(*other, content)),
                "the format formatThatReads names reads the file");
  }
  return 0;
}
