/*
 * Computes the checksum that ties a name to an index record, packs subfields into bytes, and
 * checks a message area already loaded into memory. readArea drives the reading: each used index
 * record leads to a header, then to its subfields, then to its text, and a range is compared with
 * the file's size before it is copied. Message::first and crc then tie the header's receiver back
 * to the index record. Messages are added as they pass, so after a problem the Area can hold those
 * before it.
 */
#include "records/jam.h"

#include <algorithm>
#include <array>

namespace records::jam {

namespace {

// Entry n is the CRC of the single byte n, shifted right because the polynomial is reflected. For
// n = 128, seven shifts leave 1 and the eighth gives EDB88320h.
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();

// Does no range check, so the caller must have compared at + length with the size. The view
// borrows the file's bytes; readArea copies it into strings.
std::string_view dataOf(base::ConstBytes bytes, std::size_t at, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes.data()) + at, length};
}

// Fills eight digits from the right, so 1024 gives "00000400h".
std::string hex(std::uint32_t v) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return s + "h";
}

}  // namespace

std::uint32_t crc(std::string_view text) {
  std::uint32_t c = 0xFFFFFFFF;
  for (const char ch : text) {
    auto b = static_cast<std::uint8_t>(ch);
    // Only A-Z are folded, without regard to locale: 42h becomes 62h, while bytes from 80h up go
    // in unchanged.
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + ('a' - 'A'));
    c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  }
  return c;
}

std::size_t longestSubfield(std::uint16_t type) {
  switch (type) {
    case subfield::kOriginAddress:
    case subfield::kDestinationAddress:
    case subfield::kSenderName:
    case subfield::kReceiverName:
    case subfield::kMsgId:
    case subfield::kReplyId:
    case subfield::kSubject:
      return 100;
    case subfield::kPid:
      return 40;
    case subfield::kFtsKludge:
      return 255;
    case subfield::kTzUtcInfo:
      return 5;
    default:
      // A caller that cuts data to this result must test for 0 first, or it would cut everything.
      return 0;
  }
}

std::string encodeSubfield(const Subfield& field) {
  SubfieldHeader head;
  head.setType(field.type);
  // The length counts the data alone: a 3-byte subject is stored as 11 bytes with a length of 3.
  head.setDataLength(static_cast<std::uint32_t>(field.data.size()));
  std::string out(head.bytes.begin(), head.bytes.end());
  out += field.data;
  return out;
}

// Scans in stored order. A subfield with empty data gives the same answer as a missing one.
std::string Message::first(std::uint16_t type) const {
  for (const Subfield& f : subfields) {
    if (f.type == type) return f.data;
  }
  return "";
}

std::optional<AreaProblem> readArea(base::ConstBytes header_file, base::ConstBytes text_file,
                                    base::ConstBytes index_file, Area& area) {
  // Cleared before the first check, so no failure leaves messages of an earlier read behind.
  area = Area{};
  if (header_file.size() < BaseHeader::kSize) {
    return AreaProblem{kHeaderExtension, header_file.size(),
                       "the file is shorter than its 1024-byte base header"};
  }
  std::copy_n(header_file.begin(), BaseHeader::kSize, area.header.bytes.begin());
  if (area.header.signature() != kSignature) {
    return AreaProblem{kHeaderExtension, 0, "no JAM signature"};
  }
  if (index_file.size() % IndexRecord::kSize != 0) {
    // Points at the first leftover byte: a 20-byte index reports offset 16.
    return AreaProblem{kIndexExtension, index_file.size() - index_file.size() % IndexRecord::kSize,
                       "a partial index record at the end"};
  }
  std::uint32_t active = 0;
  for (std::size_t at = 0; at < index_file.size(); at += IndexRecord::kSize) {
    IndexRecord index;
    std::copy_n(index_file.begin() + static_cast<std::ptrdiff_t>(at), IndexRecord::kSize,
                index.bytes.begin());
    if (index.empty()) continue;
    // The number comes from the record's position, so skipped records still use one up. With base
    // number 1, the record at byte 16 is message 3.
    const std::uint32_t number =
        area.header.baseMessageNumber() + static_cast<std::uint32_t>(at / IndexRecord::kSize);
    // Held in 64 bits so that adding the header size to an offset near FFFFFFFFh can't wrap past
    // the check.
    const std::uint64_t offset = index.headerOffset();
    if (offset < BaseHeader::kSize || offset + MessageHeader::kSize > header_file.size()) {
      return AreaProblem{kIndexExtension, at,
                         "message " + std::to_string(number) + "'s header offset " +
                             hex(index.headerOffset()) + " is outside the header file"};
    }
    Message m;
    m.number = number;
    m.header_offset = index.headerOffset();
    std::copy_n(header_file.begin() + static_cast<std::ptrdiff_t>(offset), MessageHeader::kSize,
                m.header.bytes.begin());
    if (m.header.signature() != kSignature) {
      return AreaProblem{kHeaderExtension, offset,
                         "message " + std::to_string(number) + "'s header has no JAM signature"};
    }
    if (m.header.revision() != MessageHeader::kCurrentRevision) {
      return AreaProblem{kHeaderExtension, offset + MessageHeader::kRevision,
                         "message " + std::to_string(number) + "'s header is of revision " +
                             std::to_string(m.header.revision())};
    }
    if (m.header.messageNumber() != number) {
      return AreaProblem{kHeaderExtension, offset + MessageHeader::kMessageNumber,
                         "the header of message " + std::to_string(number) + " says number " +
                             std::to_string(m.header.messageNumber())};
    }
    const std::uint64_t fields_at = offset + MessageHeader::kSize;
    const std::uint64_t fields_end = fields_at + m.header.subfieldLength();
    if (fields_end > header_file.size()) {
      return AreaProblem{kHeaderExtension, offset + MessageHeader::kSubfieldLength,
                         "message " + std::to_string(number) + "'s subfields run past the file"};
    }
    // Each pass moves on by at least the 8-byte head, so empty subfields can't stall the loop.
    // With SubfieldLen 15, a subfield with 3 data bytes takes 11 and the remaining 4 are reported
    // as partial.
    for (std::uint64_t f = fields_at; f < fields_end;) {
      if (f + SubfieldHeader::kSize > fields_end) {
        return AreaProblem{kHeaderExtension, f,
                           "message " + std::to_string(number) + " ends in a partial subfield"};
      }
      SubfieldHeader head;
      std::copy_n(header_file.begin() + static_cast<std::ptrdiff_t>(f), SubfieldHeader::kSize,
                  head.bytes.begin());
      const std::uint64_t data_at = f + SubfieldHeader::kSize;
      if (data_at + head.dataLength() > fields_end) {
        return AreaProblem{
            kHeaderExtension, f + SubfieldHeader::kDataLength,
            "a subfield of message " + std::to_string(number) + " runs past SubfieldLen"};
      }
      m.subfields.push_back(
          {head.type(), std::string(dataOf(header_file, data_at, head.dataLength()))});
      f = data_at + head.dataLength();
    }
    // Widened before the addition, for the same reason as the header offset. An empty text exactly
    // at the end of the file passes.
    const std::uint64_t text_end = std::uint64_t{m.header.textOffset()} + m.header.textLength();
    if (text_end > text_file.size()) {
      return AreaProblem{kHeaderExtension, offset + MessageHeader::kTextOffset,
                         "message " + std::to_string(number) + "'s text runs past the text file"};
    }
    m.text = std::string(dataOf(text_file, m.header.textOffset(), m.header.textLength()));
    const std::string receiver = m.first(subfield::kReceiverName);
    // A message without a receiver name, or with an empty one, skips this check.
    if (!receiver.empty() && index.toCrc() != crc(receiver)) {
      return AreaProblem{kIndexExtension, at,
                         "message " + std::to_string(number) + "'s receiver CRC " +
                             hex(index.toCrc()) + " is not that of its RECEIVERNAME"};
    }
    // Deleted messages are still handed to the caller; they are only left out of the count.
    if ((m.header.attribute() & attribute::kDeleted) == 0) ++active;
    area.messages.push_back(std::move(m));
  }
  // Can only be compared once the whole index has been walked, so on this problem the Area already
  // holds all its messages.
  if (active != area.header.activeMessages()) {
    return AreaProblem{kHeaderExtension, BaseHeader::kActiveMessages,
                       "ActiveMsgs is " + std::to_string(area.header.activeMessages()) + ", but " +
                           std::to_string(active) + " messages are not deleted"};
  }
  return std::nullopt;
}

}  // namespace records::jam
