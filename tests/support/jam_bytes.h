// JAM areas read and written byte by byte from the format's tables, for
// tests, sharing nothing with the door's own JAM code: its own little-endian
// reads and writes, its own CRC (bit by bit, no table) and its own field
// offsets. What the door writes is decoded here as a second opinion beside
// the project's reader; areas "of another program" are built here.
//
//   jam_bytes::Area area;
//   const std::string problem = jam_bytes::decode(jhr, jdt, jdx, area);  // "" when sound
//   area.messages[0].field(jam_bytes::kReceiverName)                      // "Bob Artist"
//
//   jam_bytes::AreaBuilder b(/*base_number=*/5, /*date=*/0x6592A940, /*mod_counter=*/41);
//   b.add(message);  b.addEmptyIndexRecords(3);
//   jam_bytes::Files files = b.files();  // .jhr .jdt .jdx .jlr
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace jam_bytes {

// Subfield types.
constexpr std::uint16_t kOriginAddress = 0;
constexpr std::uint16_t kMsgId = 4;
constexpr std::uint16_t kSenderName = 2;
constexpr std::uint16_t kReceiverName = 3;
constexpr std::uint16_t kSubject = 6;
constexpr std::uint16_t kPid = 7;
constexpr std::uint16_t kFtsKludge = 2000;
constexpr std::uint16_t kSeenBy = 2001;
constexpr std::uint16_t kPath = 2002;
constexpr std::uint16_t kTzUtc = 2004;

// Attribute bits.
constexpr std::uint32_t kLocal = 0x00000001;
constexpr std::uint32_t kSent = 0x00000010;
constexpr std::uint32_t kTypeLocal = 0x00800000;
constexpr std::uint32_t kTypeEcho = 0x01000000;
constexpr std::uint32_t kDeleted = 0x80000000;

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kBaseHeaderBytes = 1024;
constexpr std::uint32_t kFixedHeaderBytes = 76;

inline std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}
inline std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xFF);
}
inline std::string le16Bytes(std::uint16_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string le32Bytes(std::uint32_t v) {
  std::string b(4, '\0');
  put32(b, 0, v);
  return b;
}

// CRC-32 over the text with A-Z lower-cased, reflected polynomial
// EDB88320h, started at all ones, no final XOR; bit by bit.
inline std::uint32_t crc(std::string_view text) {
  std::uint32_t c = 0xFFFFFFFF;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x41 && b <= 0x5A) b = static_cast<unsigned char>(b + 0x20);
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0xEDB88320u : 0u);
  }
  return c;
}

struct Subfield {
  std::uint16_t lo_id = 0;
  std::uint16_t hi_id = 0;
  std::string data;
  bool operator==(const Subfield&) const = default;
  bool operator<(const Subfield& o) const {
    return std::tie(lo_id, hi_id, data) < std::tie(o.lo_id, o.hi_id, o.data);
  }
};

inline std::ostream& operator<<(std::ostream& os, const Subfield& f) {
  return os << "{" << f.lo_id << "/" << f.hi_id << " '" << f.data << "'}";
}

// Every field of the 76-byte fixed header, in file order.
struct FixedHeader {
  std::uint32_t signature = 0;
  std::uint16_t revision = 0;
  std::uint16_t reserved_word = 0;
  std::uint32_t subfield_len = 0;
  std::uint32_t times_read = 0;
  std::uint32_t msgid_crc = 0;
  std::uint32_t reply_crc = 0;
  std::uint32_t reply_to = 0;
  std::uint32_t reply_1st = 0;
  std::uint32_t reply_next = 0;
  std::uint32_t date_written = 0;
  std::uint32_t date_received = 0;
  std::uint32_t date_processed = 0;
  std::uint32_t message_number = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t txt_offset = 0;
  std::uint32_t txt_len = 0;
  std::uint32_t password_crc = 0;
  std::uint32_t cost = 0;
};

struct Message {
  std::uint32_t number = 0;  // from its index record's place
  std::uint32_t to_crc = 0;  // the index record
  std::uint32_t hdr_offset = 0;
  FixedHeader header;
  std::vector<Subfield> subfields;
  std::string text;

  std::string field(std::uint16_t lo_id) const {
    for (const Subfield& f : subfields) {
      if (f.lo_id == lo_id) return f.data;
    }
    return "";
  }
};

struct Area {
  std::uint32_t signature = 0;
  std::uint32_t date_created = 0;
  std::uint32_t mod_counter = 0;
  std::uint32_t active_msgs = 0;
  std::uint32_t password_crc = 0;
  std::uint32_t base_msg_num = 0;
  bool reserved_zero = false;  // bytes 24-1023
  std::uint32_t index_records = 0;
  std::vector<Message> messages;  // empty index records left out
};

// Decodes an area; answers what does not fit ("" when nothing).
inline std::string decode(std::string_view jhr, std::string_view jdt, std::string_view jdx,
                          Area& area) {
  area = Area{};
  if (jhr.size() < kBaseHeaderBytes) return ".jhr shorter than its base header";
  area.signature = le32(jhr, 0);
  area.date_created = le32(jhr, 4);
  area.mod_counter = le32(jhr, 8);
  area.active_msgs = le32(jhr, 12);
  area.password_crc = le32(jhr, 16);
  area.base_msg_num = le32(jhr, 20);
  area.reserved_zero =
      std::all_of(jhr.begin() + 24, jhr.begin() + kBaseHeaderBytes, [](char c) { return c == 0; });
  if (jdx.size() % 8 != 0) return ".jdx holds a partial record";
  area.index_records = static_cast<std::uint32_t>(jdx.size() / 8);
  for (std::uint32_t i = 0; i < area.index_records; ++i) {
    Message m;
    m.number = area.base_msg_num + i;
    m.to_crc = le32(jdx, 8 * i);
    m.hdr_offset = le32(jdx, 8 * i + 4);
    if (m.to_crc == kNone && m.hdr_offset == kNone) continue;
    const std::string name = "message " + std::to_string(m.number);
    const std::size_t at = m.hdr_offset;
    if (at < kBaseHeaderBytes || at + kFixedHeaderBytes > jhr.size()) {
      return name + ": header outside .jhr";
    }
    FixedHeader& h = m.header;
    h.signature = le32(jhr, at + 0);
    h.revision = le16(jhr, at + 4);
    h.reserved_word = le16(jhr, at + 6);
    h.subfield_len = le32(jhr, at + 8);
    h.times_read = le32(jhr, at + 12);
    h.msgid_crc = le32(jhr, at + 16);
    h.reply_crc = le32(jhr, at + 20);
    h.reply_to = le32(jhr, at + 24);
    h.reply_1st = le32(jhr, at + 28);
    h.reply_next = le32(jhr, at + 32);
    h.date_written = le32(jhr, at + 36);
    h.date_received = le32(jhr, at + 40);
    h.date_processed = le32(jhr, at + 44);
    h.message_number = le32(jhr, at + 48);
    h.attribute = le32(jhr, at + 52);
    h.attribute2 = le32(jhr, at + 56);
    h.txt_offset = le32(jhr, at + 60);
    h.txt_len = le32(jhr, at + 64);
    h.password_crc = le32(jhr, at + 68);
    h.cost = le32(jhr, at + 72);
    const std::size_t end = at + kFixedHeaderBytes + h.subfield_len;
    if (end > jhr.size()) return name + ": subfields past .jhr";
    for (std::size_t f = at + kFixedHeaderBytes; f < end;) {
      if (f + 8 > end) return name + ": a partial subfield header";
      Subfield s;
      s.lo_id = le16(jhr, f);
      s.hi_id = le16(jhr, f + 2);
      const std::uint32_t len = le32(jhr, f + 4);
      if (f + 8 + len > end) return name + ": a subfield past SubfieldLen";
      s.data = std::string(jhr.substr(f + 8, len));
      m.subfields.push_back(std::move(s));
      f += 8 + len;
    }
    if (std::uint64_t{h.txt_offset} + h.txt_len > jdt.size()) return name + ": text past .jdt";
    m.text = std::string(jdt.substr(h.txt_offset, h.txt_len));
    area.messages.push_back(std::move(m));
  }
  return "";
}

struct Files {
  std::string jhr, jdt, jdx, jlr;
};

// A message as another program stores it.
struct MessageFields {
  std::vector<Subfield> subfields;
  std::string text;
  std::uint32_t attribute = kLocal | kTypeLocal;
  std::uint32_t date_written = 0;
  std::uint32_t msgid_crc = kNone;
  bool indexed = true;  // false: deleted, its index record FFFFFFFFh twice
};

// Builds an area of another program: messages numbered from the base
// number, headers back to back from 1024, texts back to back from 0.
class AreaBuilder {
 public:
  AreaBuilder(std::uint32_t base_number, std::uint32_t date_created, std::uint32_t mod_counter)
      : jhr_(kBaseHeaderBytes, '\0') {
    jhr_.replace(0, 4, std::string("JAM\0", 4));
    put32(jhr_, 4, date_created);
    put32(jhr_, 8, mod_counter);
    put32(jhr_, 16, kNone);
    put32(jhr_, 20, base_number);
    base_number_ = base_number;
  }

  std::uint32_t nextNumber() const {
    return base_number_ + static_cast<std::uint32_t>(jdx_.size() / 8);
  }

  void add(const MessageFields& m) {
    std::string fields;
    std::string receiver;
    for (const Subfield& f : m.subfields) {
      fields += le16Bytes(f.lo_id) + le16Bytes(f.hi_id) +
                le32Bytes(static_cast<std::uint32_t>(f.data.size())) + f.data;
      if (f.lo_id == kReceiverName && receiver.empty()) receiver = f.data;
    }
    std::string h(kFixedHeaderBytes, '\0');
    h.replace(0, 4, std::string("JAM\0", 4));
    h[4] = 1;
    put32(h, 8, static_cast<std::uint32_t>(fields.size()));
    put32(h, 16, m.msgid_crc);
    put32(h, 20, kNone);
    put32(h, 36, m.date_written);
    put32(h, 48, nextNumber());
    put32(h, 52, m.indexed ? m.attribute : m.attribute | kDeleted);
    put32(h, 60, static_cast<std::uint32_t>(jdt_.size()));
    put32(h, 64, static_cast<std::uint32_t>(m.text.size()));
    put32(h, 68, kNone);
    const auto offset = static_cast<std::uint32_t>(jhr_.size());
    jhr_ += h + fields;
    jdt_ += m.text;
    jdx_ += m.indexed ? le32Bytes(crc(receiver)) + le32Bytes(offset) : std::string(8, '\xFF');
    if (m.indexed) ++active_;
  }

  // Numbers that were never filled (or deleted and packed away).
  void addEmptyIndexRecords(std::uint32_t count) { jdx_.append(8 * std::size_t{count}, '\xFF'); }
  // Text bytes no header names (left by a packer, say).
  void addLooseText(std::string_view bytes) { jdt_ += bytes; }
  // A last-read record (user CRC, user ID, last read, highest read).
  void addLastRead(std::string_view user, std::uint32_t id, std::uint32_t last,
                   std::uint32_t high) {
    jlr_ += le32Bytes(crc(user)) + le32Bytes(id) + le32Bytes(last) + le32Bytes(high);
  }

  Files files() const {
    Files f{jhr_, jdt_, jdx_, jlr_};
    put32(f.jhr, 12, active_);
    return f;
  }

 private:
  std::string jhr_, jdt_, jdx_, jlr_;
  std::uint32_t base_number_ = 1;
  std::uint32_t active_ = 0;
};

// Appends a message to an area as another program does: its text at the
// end of the .jdt, its header at the end of the .jhr, its index record at
// the end of the .jdx (numbered after the last), then ModCounter and, for
// a message that is not deleted, ActiveMsgs one more.
inline void appendMessage(Files& f, const MessageFields& m) {
  AreaBuilder one(le32(f.jhr, 20) + static_cast<std::uint32_t>(f.jdx.size() / 8), 0, 0);
  one.add(m);
  const Files piece = one.files();
  std::string header = piece.jhr.substr(kBaseHeaderBytes);
  put32(header, 60, le32(header, 60) + static_cast<std::uint32_t>(f.jdt.size()));
  const auto offset = static_cast<std::uint32_t>(f.jhr.size());
  f.jhr += header;
  f.jdt += piece.jdt;
  std::string record = piece.jdx;
  if (m.indexed) put32(record, 4, offset);
  f.jdx += record;
  put32(f.jhr, 8, le32(f.jhr, 8) + 1);
  if (m.indexed) put32(f.jhr, 12, le32(f.jhr, 12) + 1);
}

}  // namespace jam_bytes
