// Arbitrary JAM area files through records::jam::readArea (the strict
// reader the sysop's tool runs on areas other programs wrote), beside the
// tests' own byte-by-byte decoder (tests/support/jam_bytes.h).
//
// The input: a flags byte (bit 0: the header file ends after the base
// header bytes given, so it is short), the .jdt's and the .jdx's lengths
// (two bytes each, little-endian), a count g and the first g bytes of the
// base header (the rest of its 1024 bytes are zero), then the .jdt, the
// .jdx, and the rest is the .jhr after its base header (the messages'
// headers).
//
// Checks: a problem names one of the three files and an offset inside it;
// every message read, on a problem too, lies inside the files (its header
// and subfields in the .jhr past the base header, the subfields filling
// SubfieldLen, its text in the .jdt) and holds the bytes found there; a
// sound area is one the second decoder finds sound too, with the same
// messages, each with the signature, revision 1, its own number and its
// receiver's CRC, and ActiveMsgs the count of those not deleted; a
// problem the second decoder does not see is one of those checks failing.
// What the sysop's tool shows of a message read (its subfields through
// tools::shown, its text through tools::shownLines, in UTF-8 and in ASCII)
// holds no control but the LF ending each line of the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "records/jam.h"
#include "support/jam_bytes.h"
#include "tool_support.h"

namespace {

namespace jam = records::jam;

constexpr std::uint8_t kShortHeaderFlag = 0x01;
constexpr std::uint32_t kSignature = 0x004D414A;

base::ConstBytes bytesOf(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::size_t sizeOf(std::string_view file, std::string_view jhr, std::string_view jdt,
                   std::string_view jdx) {
  if (file == jam::kHeaderExtension) return jhr.size();
  if (file == jam::kTextExtension) return jdt.size();
  fuzz::check(file == jam::kIndexExtension, "a problem names one of the three files");
  return jdx.size();
}

void checkInside(const jam::Message& m, std::string_view jhr, std::string_view jdt) {
  const std::uint64_t at = m.header_offset;
  fuzz::check(at >= jam::BaseHeader::kSize, "a header past the base header");
  const std::uint64_t fields_end = at + jam::MessageHeader::kSize + m.header.subfieldLength();
  fuzz::check(fields_end <= jhr.size(), "a header and its subfields inside the .jhr");
  fuzz::check(std::equal(m.header.bytes.begin(), m.header.bytes.end(),
                         reinterpret_cast<const std::uint8_t*>(jhr.data() + at)),
              "the header's bytes are the file's");
  std::uint64_t f = at + jam::MessageHeader::kSize;
  for (const jam::Subfield& s : m.subfields) {
    fuzz::check(f + 8 + s.data.size() <= fields_end, "a subfield inside SubfieldLen");
    fuzz::check(jhr.substr(f + 8, s.data.size()) == s.data, "a subfield's bytes are the file's");
    f += 8 + s.data.size();
  }
  fuzz::check(f == fields_end, "the subfields fill SubfieldLen");
  const std::uint64_t text_end = std::uint64_t{m.header.textOffset()} + m.header.textLength();
  fuzz::check(text_end <= jdt.size(), "a text inside the .jdt");
  fuzz::check(m.text == jdt.substr(m.header.textOffset(), m.header.textLength()),
              "a text's bytes are the file's");
}

// Shown text: well-formed UTF-8 (ASCII in the ASCII form) with no C0, DEL
// or C1 control, LF allowed only where `lines`.
void checkShown(std::string_view text, bool lines, bool ascii) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    char32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      fuzz::check(!ascii, "the ASCII form is ASCII");
      fuzz::check(lead >= 0xC2 && lead <= 0xF4, "a UTF-8 lead byte");
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      fuzz::check(i + length <= text.size(), "a whole UTF-8 sequence");
      code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        fuzz::check((next & 0xC0) == 0x80, "a UTF-8 continuation byte");
        code = (code << 6) | (next & 0x3Fu);
      }
    }
    const bool line_end = lines && code == '\n';
    fuzz::check(line_end || (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F)),
                "what the tool shows holds no control");
    i += length;
  }
  if (lines && !text.empty()) fuzz::check(text.back() == '\n', "each line shown ends");
}

void checkShownMessage(const jam::Message& m) {
  for (const tools::TextForm form : {tools::TextForm::kUtf8, tools::TextForm::kAscii}) {
    const bool ascii = form == tools::TextForm::kAscii;
    for (const jam::Subfield& s : m.subfields) checkShown(tools::shown(s.data, form), false, ascii);
    checkShown(tools::shownLines(m.text, form, false), true, ascii);
  }
}

bool sameMessage(const jam::Message& m, const jam_bytes::Message& b) {
  if (m.number != b.number || m.header_offset != b.hdr_offset || m.text != b.text ||
      m.subfields.size() != b.subfields.size() ||
      m.header.messageNumber() != b.header.message_number ||
      m.header.attribute() != b.header.attribute || m.header.textOffset() != b.header.txt_offset ||
      m.header.textLength() != b.header.txt_len ||
      m.header.subfieldLength() != b.header.subfield_len) {
    return false;
  }
  for (std::size_t i = 0; i < m.subfields.size(); ++i) {
    if (m.subfields[i].type != b.subfields[i].lo_id || m.subfields[i].data != b.subfields[i].data) {
      return false;
    }
  }
  return true;
}

// Whether the decoder's area passes the checks only the strict reader
// makes: the signatures, revision 1, each header's own number, the
// receivers' CRCs and ActiveMsgs.
bool passesStrictChecks(const jam_bytes::Area& area) {
  if (area.signature != kSignature) return false;
  std::uint32_t active = 0;
  for (const jam_bytes::Message& m : area.messages) {
    if (m.header.signature != kSignature || m.header.revision != 1 ||
        m.header.message_number != m.number) {
      return false;
    }
    const std::string receiver = m.field(jam_bytes::kReceiverName);
    if (!receiver.empty() && m.to_crc != jam_bytes::crc(receiver)) return false;
    if ((m.header.attribute & jam_bytes::kDeleted) == 0) ++active;
  }
  return active == area.active_msgs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  std::size_t text_length = in.byte();
  text_length |= std::size_t{in.byte()} << 8;
  std::size_t index_length = in.byte();
  index_length |= std::size_t{in.byte()} << 8;
  const std::size_t given = in.byte();
  std::string jhr(in.take(given));
  if ((flags & kShortHeaderFlag) == 0) jhr.resize(jam::BaseHeader::kSize, '\0');
  const std::string jdt(in.take(text_length));
  const std::string jdx(in.take(index_length));
  if ((flags & kShortHeaderFlag) == 0) jhr.append(in.rest());

  jam::Area area;
  const std::optional<jam::AreaProblem> problem =
      jam::readArea(bytesOf(jhr), bytesOf(jdt), bytesOf(jdx), area);
  for (const jam::Message& m : area.messages) {
    checkInside(m, jhr, jdt);
    checkShownMessage(m);
  }

  jam_bytes::Area second;
  const std::string second_problem = jam_bytes::decode(jhr, jdt, jdx, second);
  if (problem) {
    fuzz::check(problem->offset <= sizeOf(problem->file, jhr, jdt, jdx),
                "a problem's offset inside its file");
    fuzz::check(!problem->what.empty(), "a problem says what is wrong");
    fuzz::check(!second_problem.empty() || !passesStrictChecks(second),
                "a problem the decoder sees, or one of the strict checks");
    return 0;
  }
  fuzz::check(second_problem.empty(), "a sound area is sound to the decoder too");
  fuzz::check(passesStrictChecks(second), "a sound area passes the strict checks");
  fuzz::check(area.messages.size() == second.messages.size(), "the decoder's messages");
  for (std::size_t i = 0; i < area.messages.size(); ++i) {
    fuzz::check(sameMessage(area.messages[i], second.messages[i]), "each as the decoder reads it");
  }
  return 0;
}
