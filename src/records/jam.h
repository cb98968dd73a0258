// The JAM message base (revision 1): the layouts of its four files, its
// CRC, and a strict reader of a whole area.
//
// An area is four files sharing a base name: "<base>.jhr" (a 1024-byte base
// header, then the message headers, each 76 bytes and its subfields),
// "<base>.jdt" (the texts, back to back), "<base>.jdx" (an 8-byte index
// record per message number: the receiver's CRC and the header's offset)
// and "<base>.jlr" (last-read records, which the door never writes). All
// numbers are little-endian and unsigned; texts carry no NUL and take their
// length from the field around them.
//
//   records::jam::crc("Bob Artist") == 0xA755A4CF   // lower-cased A-Z first
//   records::jam::BaseHeader h;  h.setSignature();  h.setBaseMessageNumber(1);
//
// Message N is index record N - BaseMsgNum. A writer locks byte 0 of the
// .jhr (length 1) before it writes any of the files, and appends in this
// order: the text, the header, the index record, then the base header
// (ModCounter and ActiveMsgs), so a reader that goes by the index never
// reaches a message whose header or text is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_fields.h"

namespace records::jam {

inline constexpr std::string_view kHeaderExtension = ".jhr";
inline constexpr std::string_view kTextExtension = ".jdt";
inline constexpr std::string_view kIndexExtension = ".jdx";
inline constexpr std::string_view kLastReadExtension = ".jlr";

// "JAM" and a NUL, read as a little-endian 32-bit value.
inline constexpr std::uint32_t kSignature = 0x004D414A;
// CRC, password CRC and index entries that hold nothing.
inline constexpr std::uint32_t kNoCrc = 0xFFFFFFFF;
// The writer's lock: this byte of the .jhr.
inline constexpr std::uint32_t kLockOffset = 0;
inline constexpr std::uint32_t kLockLength = 1;

// The CRC-32 of a name or ID as JAM keeps it: over the text with A-Z
// lower-cased (no other byte changes), reflected polynomial EDB88320h,
// started at FFFFFFFFh, no final XOR. crc("") == FFFFFFFFh.
std::uint32_t crc(std::string_view text);

// Attribute bits of a message header.
namespace attribute {
inline constexpr std::uint32_t kLocal = 0x00000001;
inline constexpr std::uint32_t kInTransit = 0x00000002;
inline constexpr std::uint32_t kPrivate = 0x00000004;
inline constexpr std::uint32_t kRead = 0x00000008;
inline constexpr std::uint32_t kSent = 0x00000010;
inline constexpr std::uint32_t kTypeLocal = 0x00800000;
inline constexpr std::uint32_t kTypeEcho = 0x01000000;
inline constexpr std::uint32_t kTypeNet = 0x02000000;
inline constexpr std::uint32_t kDeleted = 0x80000000;
}  // namespace attribute

// Subfield types (LoID) the door writes or shows, and the longest data
// each may hold (0: no limit given).
namespace subfield {
inline constexpr std::uint16_t kOriginAddress = 0;
inline constexpr std::uint16_t kDestinationAddress = 1;
inline constexpr std::uint16_t kSenderName = 2;
inline constexpr std::uint16_t kReceiverName = 3;
inline constexpr std::uint16_t kMsgId = 4;
inline constexpr std::uint16_t kReplyId = 5;
inline constexpr std::uint16_t kSubject = 6;
inline constexpr std::uint16_t kPid = 7;
inline constexpr std::uint16_t kFtsKludge = 2000;
inline constexpr std::uint16_t kTzUtcInfo = 2004;
}  // namespace subfield
std::size_t longestSubfield(std::uint16_t type);

// The base header at offset 0 of the .jhr.
struct BaseHeader : base::Record<1024> {
  static constexpr std::size_t kSignatureAt = 0;
  static constexpr std::size_t kDateCreated = 4;
  static constexpr std::size_t kModCounter = 8;
  static constexpr std::size_t kActiveMessages = 12;
  static constexpr std::size_t kPasswordCrc = 16;
  static constexpr std::size_t kBaseMessageNumber = 20;

  std::uint32_t signature() const { return base::getUint32(bytes, kSignatureAt); }
  void setSignature() { base::putUint32(bytes, kSignatureAt, kSignature); }
  std::uint32_t dateCreated() const { return base::getUint32(bytes, kDateCreated); }
  void setDateCreated(std::uint32_t v) { base::putUint32(bytes, kDateCreated, v); }
  std::uint32_t modCounter() const { return base::getUint32(bytes, kModCounter); }
  void setModCounter(std::uint32_t v) { base::putUint32(bytes, kModCounter, v); }
  std::uint32_t activeMessages() const { return base::getUint32(bytes, kActiveMessages); }
  void setActiveMessages(std::uint32_t v) { base::putUint32(bytes, kActiveMessages, v); }
  std::uint32_t passwordCrc() const { return base::getUint32(bytes, kPasswordCrc); }
  void setPasswordCrc(std::uint32_t v) { base::putUint32(bytes, kPasswordCrc, v); }
  std::uint32_t baseMessageNumber() const { return base::getUint32(bytes, kBaseMessageNumber); }
  void setBaseMessageNumber(std::uint32_t v) { base::putUint32(bytes, kBaseMessageNumber, v); }
};

// The fixed part of a message header; its subfields follow it directly,
// SubfieldLen bytes of them.
struct MessageHeader : base::Record<76> {
  static constexpr std::size_t kSignatureAt = 0;
  static constexpr std::size_t kRevision = 4;
  static constexpr std::size_t kSubfieldLength = 8;
  static constexpr std::size_t kTimesRead = 12;
  static constexpr std::size_t kMsgIdCrc = 16;
  static constexpr std::size_t kReplyCrc = 20;
  static constexpr std::size_t kReplyTo = 24;
  static constexpr std::size_t kReplyFirst = 28;
  static constexpr std::size_t kReplyNext = 32;
  static constexpr std::size_t kDateWritten = 36;
  static constexpr std::size_t kDateReceived = 40;
  static constexpr std::size_t kDateProcessed = 44;
  static constexpr std::size_t kMessageNumber = 48;
  static constexpr std::size_t kAttribute = 52;
  static constexpr std::size_t kAttribute2 = 56;
  static constexpr std::size_t kTextOffset = 60;
  static constexpr std::size_t kTextLength = 64;
  static constexpr std::size_t kPasswordCrc = 68;
  static constexpr std::size_t kCost = 72;
  static constexpr std::uint16_t kCurrentRevision = 1;

  std::uint32_t signature() const { return base::getUint32(bytes, kSignatureAt); }
  void setSignature() { base::putUint32(bytes, kSignatureAt, kSignature); }
  std::uint16_t revision() const { return base::getUint16(bytes, kRevision); }
  void setRevision(std::uint16_t v) { base::putUint16(bytes, kRevision, v); }
  std::uint32_t subfieldLength() const { return base::getUint32(bytes, kSubfieldLength); }
  void setSubfieldLength(std::uint32_t v) { base::putUint32(bytes, kSubfieldLength, v); }
  std::uint32_t msgIdCrc() const { return base::getUint32(bytes, kMsgIdCrc); }
  void setMsgIdCrc(std::uint32_t v) { base::putUint32(bytes, kMsgIdCrc, v); }
  std::uint32_t replyCrc() const { return base::getUint32(bytes, kReplyCrc); }
  void setReplyCrc(std::uint32_t v) { base::putUint32(bytes, kReplyCrc, v); }
  std::uint32_t dateWritten() const { return base::getUint32(bytes, kDateWritten); }
  void setDateWritten(std::uint32_t v) { base::putUint32(bytes, kDateWritten, v); }
  std::uint32_t messageNumber() const { return base::getUint32(bytes, kMessageNumber); }
  void setMessageNumber(std::uint32_t v) { base::putUint32(bytes, kMessageNumber, v); }
  std::uint32_t attribute() const { return base::getUint32(bytes, kAttribute); }
  void setAttribute(std::uint32_t v) { base::putUint32(bytes, kAttribute, v); }
  std::uint32_t textOffset() const { return base::getUint32(bytes, kTextOffset); }
  void setTextOffset(std::uint32_t v) { base::putUint32(bytes, kTextOffset, v); }
  std::uint32_t textLength() const { return base::getUint32(bytes, kTextLength); }
  void setTextLength(std::uint32_t v) { base::putUint32(bytes, kTextLength, v); }
  std::uint32_t passwordCrc() const { return base::getUint32(bytes, kPasswordCrc); }
  void setPasswordCrc(std::uint32_t v) { base::putUint32(bytes, kPasswordCrc, v); }
};

// The 8 bytes in front of a subfield's data.
struct SubfieldHeader : base::Record<8> {
  static constexpr std::size_t kType = 0;
  static constexpr std::size_t kHighType = 2;
  static constexpr std::size_t kDataLength = 4;

  std::uint16_t type() const { return base::getUint16(bytes, kType); }
  void setType(std::uint16_t v) { base::putUint16(bytes, kType, v); }
  std::uint32_t dataLength() const { return base::getUint32(bytes, kDataLength); }
  void setDataLength(std::uint32_t v) { base::putUint32(bytes, kDataLength, v); }
};

// One index record of the .jdx; both fields FFFFFFFFh: no message.
struct IndexRecord : base::Record<8> {
  static constexpr std::size_t kToCrc = 0;
  static constexpr std::size_t kHeaderOffset = 4;

  std::uint32_t toCrc() const { return base::getUint32(bytes, kToCrc); }
  void setToCrc(std::uint32_t v) { base::putUint32(bytes, kToCrc, v); }
  std::uint32_t headerOffset() const { return base::getUint32(bytes, kHeaderOffset); }
  void setHeaderOffset(std::uint32_t v) { base::putUint32(bytes, kHeaderOffset, v); }
  bool empty() const { return toCrc() == kNoCrc && headerOffset() == kNoCrc; }
};

struct Subfield {
  std::uint16_t type = 0;
  std::string data;  // as stored: CP437 bytes, no NUL
};

// A subfield's bytes as they go into a header: its 8-byte head, then the
// data (which the writer has cut to longestSubfield already).
std::string encodeSubfield(const Subfield& field);

// One message of an area as the reader finds it.
struct Message {
  std::uint32_t number = 0;
  std::uint32_t header_offset = 0;
  MessageHeader header;
  std::vector<Subfield> subfields;
  std::string text;

  // The data of the first subfield of this type; "" when there is none.
  std::string first(std::uint16_t type) const;
};

// What the strict reader finds in an area: the base header and every
// message the index names (empty records skipped), in number order.
struct Area {
  BaseHeader header;
  std::vector<Message> messages;
};

// Where an area is not as the format has it: the file (its extension) and
// the byte offset in it, and what is wrong.
struct AreaProblem {
  std::string_view file;  // kHeaderExtension, kTextExtension or kIndexExtension
  std::uint64_t offset = 0;
  std::string what;
};

// Reads a whole area from the bytes of its .jhr, .jdt and .jdx, strictly:
// the base header's signature, an index of whole records whose headers lie
// inside the .jhr and carry the signature, revision 1 and their own
// number, subfields that fill SubfieldLen exactly, texts inside the .jdt,
// a receiver CRC that matches RECEIVERNAME, and ActiveMsgs equal to the
// messages not marked deleted. The first problem found is the answer.
std::optional<AreaProblem> readArea(base::ConstBytes header_file, base::ConstBytes text_file,
                                    base::ConstBytes index_file, Area& area);

}  // namespace records::jam
