#include "app/jam_area.h"

#include <algorithm>
#include <string>

#include "dos/files.h"
#include "dos/program.h"

namespace app {

namespace {

namespace jam = records::jam;

// Runtime errors for an area that is not as the format has it: the DOS
// code for data of an invalid format, and the short record read's.
constexpr std::uint16_t kInvalidFormat = 11;
constexpr std::uint16_t kShortRead = 100;
constexpr std::uint16_t kShortWrite = 101;
// A header whose subfields are longer than this is not looked into for a
// MSGID (the door's own are a few hundred bytes).
constexpr std::uint32_t kLongestSubfieldsLookedAt = 65536;

constexpr std::uint8_t kReadWriteShared = dos::access::kReadWrite | dos::access::kDenyNone;

// Writes `bytes` at `at` through the raw service, so that a failure first
// gives every file of the save back (undo) and then names the place as the
// checked services would.
void writeAt(dos::File& file, std::uint32_t at, std::string_view bytes, SaveUndo& undo) {
  if (bytes.empty()) return;
  std::uint32_t position = 0;
  std::uint16_t code =
      dos::seekFile(file.handle(), static_cast<std::int32_t>(at), dos::SeekFrom::Start, position);
  std::size_t written = 0;
  if (code == dos::error::kNone)
    code = dos::writeFile(file.handle(), bytes.data(), bytes.size(), written);
  if (code == dos::error::kNone && written != bytes.size()) code = kShortWrite;
  if (code != dos::error::kNone) undo.fail(code, "write", file.name());
}

std::string bytesOf(const base::ConstBytes record) {
  return {reinterpret_cast<const char*>(record.data()), record.size()};
}

}  // namespace

JamArea::JamArea(std::string_view base_path, std::uint32_t now) : base_path_(base_path) {
  const std::string header_name = fileName(jam::kHeaderExtension);
  // An existing area is only opened, never created over; a missing one is
  // made by whichever node gets its lock first.
  if (dos::fileExists(header_name)) {
    header_file_.open(header_name, kReadWriteShared);
  } else {
    header_file_.openOrCreate(header_name);
  }
  header_file_.lock(jam::kLockOffset, jam::kLockLength, appendLockWait());
  if (header_file_.size() == 0) {
    create(now);
  } else {
    text_file_.open(fileName(jam::kTextExtension), kReadWriteShared);
    index_file_.open(fileName(jam::kIndexExtension), kReadWriteShared);
  }
  check();
}

void JamArea::create(std::uint32_t now) {
  // Messages without a base header are not an area the door may start
  // anew; that is found before any file is made. Then the other files, and
  // the base header last: a reader that finds a base header finds the rest
  // of the area too.
  index_file_.openOrCreate(fileName(jam::kIndexExtension));
  if (index_file_.size() != 0)
    dos::runtimeError(kShortRead, "read " + header_file_.name(), header_file_.name());
  text_file_.openOrCreate(fileName(jam::kTextExtension));
  dos::File last_read;
  last_read.openOrCreate(fileName(jam::kLastReadExtension));
  last_read.close();
  jam::BaseHeader header;
  header.setSignature();
  header.setDateCreated(now);
  header.setModCounter(0);
  header.setActiveMessages(0);
  header.setPasswordCrc(jam::kNoCrc);
  header.setBaseMessageNumber(1);
  // A base header cut short (a full disk) is cut away again, so that the
  // next save makes the area anew instead of refusing a header file
  // shorter than its base header.
  std::uint32_t position = 0;
  std::size_t written = 0;
  std::uint16_t code = dos::seekFile(header_file_.handle(), 0, dos::SeekFrom::Start, position);
  if (code == dos::error::kNone) {
    code = dos::writeFile(header_file_.handle(), header.bytes.data(), header.bytes.size(), written);
  }
  if (code == dos::error::kNone && written != header.bytes.size()) code = kShortWrite;
  if (code != dos::error::kNone) {
    cutBack(header_file_, 0);
    dos::runtimeError(code, "write " + header_file_.name(), header_file_.name());
  }
}

void JamArea::check() {
  const std::string& header_name = header_file_.name();
  if (header_file_.size() < jam::BaseHeader::kSize) {
    dos::runtimeError(kShortRead, "read " + header_name, header_name);
  }
  header_file_.seek(0);
  header_file_.readRecord(base_header_.span());
  if (base_header_.signature() != jam::kSignature || base_header_.baseMessageNumber() == 0) {
    dos::runtimeError(kInvalidFormat, "read " + header_name, header_name);
  }
  base_number_ = base_header_.baseMessageNumber();
  const std::uint32_t index_bytes = index_file_.size();
  if (index_bytes % jam::IndexRecord::kSize != 0) {
    dos::runtimeError(kInvalidFormat, "read " + index_file_.name(), index_file_.name());
  }
  index_records_ = index_bytes / static_cast<std::uint32_t>(jam::IndexRecord::kSize);
  if (index_records_ == 0) return;
  // The newest message's header must lie inside the header file; older
  // ones are another program's business and are not read.
  jam::IndexRecord newest;
  index_file_.seek(index_bytes - static_cast<std::uint32_t>(jam::IndexRecord::kSize));
  index_file_.readRecord(newest.span());
  const std::uint64_t end = std::uint64_t{newest.headerOffset()} + jam::MessageHeader::kSize;
  if (!newest.empty() &&
      (newest.headerOffset() < jam::BaseHeader::kSize || end > header_file_.size())) {
    dos::runtimeError(kInvalidFormat, "read " + index_file_.name(), index_file_.name());
  }
}

std::string JamArea::fileName(std::string_view extension) const {
  std::string name = base_path_;
  name.append(extension);
  return name;
}

std::string JamArea::newestMsgId() {
  if (index_records_ == 0) return "";
  jam::IndexRecord newest;
  index_file_.seek((index_records_ - 1) * static_cast<std::uint32_t>(jam::IndexRecord::kSize));
  index_file_.readRecord(newest.span());
  if (newest.empty()) return "";
  jam::MessageHeader header;
  header_file_.seek(newest.headerOffset());
  header_file_.readRecord(header.span());
  const std::uint32_t fields = header.subfieldLength();
  if (header.signature() != jam::kSignature || fields > kLongestSubfieldsLookedAt ||
      std::uint64_t{newest.headerOffset()} + jam::MessageHeader::kSize + fields >
          header_file_.size()) {
    return "";
  }
  std::string data(fields, '\0');
  if (header_file_.read(data.data(), data.size()) != data.size()) return "";
  for (std::size_t at = 0; at + jam::SubfieldHeader::kSize <= data.size();) {
    jam::SubfieldHeader head;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), jam::SubfieldHeader::kSize,
                head.bytes.begin());
    const std::size_t begin = at + jam::SubfieldHeader::kSize;
    if (head.dataLength() > data.size() - begin) return "";
    if (head.type() == jam::subfield::kMsgId) return data.substr(begin, head.dataLength());
    at = begin + head.dataLength();
  }
  return "";
}

void JamArea::append(const std::vector<JamMessage>& messages, SaveUndo& undo) {
  if (messages.empty()) return;
  const std::uint32_t text_length = text_file_.size();
  const std::uint32_t header_length = header_file_.size();
  const std::uint32_t index_length =
      index_records_ * static_cast<std::uint32_t>(jam::IndexRecord::kSize);
  undo.noteStep([this, text_length] { cutBack(text_file_, text_length); });
  undo.noteStep([this, header_length] { cutBack(header_file_, header_length); });
  undo.noteStep([this, index_length] { cutBack(index_file_, index_length); });

  std::string texts;
  std::string headers;
  std::string index;
  std::uint32_t active = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const JamMessage& m = messages[i];
    std::string fields;
    std::string receiver;
    for (const jam::Subfield& f : m.subfields) {
      fields += jam::encodeSubfield(f);
      if (f.type == jam::subfield::kReceiverName && receiver.empty()) receiver = f.data;
    }
    jam::MessageHeader header;
    header.setSignature();
    header.setRevision(jam::MessageHeader::kCurrentRevision);
    header.setSubfieldLength(static_cast<std::uint32_t>(fields.size()));
    header.setMsgIdCrc(m.msgid_crc);
    header.setReplyCrc(jam::kNoCrc);
    header.setDateWritten(m.date_written);
    header.setMessageNumber(nextNumber() + static_cast<std::uint32_t>(i));
    header.setAttribute(m.attribute);
    header.setTextOffset(text_length + static_cast<std::uint32_t>(texts.size()));
    header.setTextLength(static_cast<std::uint32_t>(m.text.size()));
    header.setPasswordCrc(jam::kNoCrc);
    jam::IndexRecord record;
    record.setToCrc(jam::crc(receiver));
    record.setHeaderOffset(header_length + static_cast<std::uint32_t>(headers.size()));
    texts += m.text;
    headers += bytesOf(header.span());
    headers += fields;
    index += bytesOf(record.span());
    if ((m.attribute & jam::attribute::kDeleted) == 0) ++active;
  }
  // Texts, then headers, then the index, then the counts in the base
  // header: until the index grows no reader knows of the new messages.
  writeAt(text_file_, text_length, texts, undo);
  writeAt(header_file_, header_length, headers, undo);
  writeAt(index_file_, index_length, index, undo);
  jam::BaseHeader updated = base_header_;
  updated.setModCounter(base_header_.modCounter() + static_cast<std::uint32_t>(messages.size()));
  updated.setActiveMessages(base_header_.activeMessages() + active);
  const std::string old_counts =
      bytesOf(base::ConstBytes(base_header_.bytes).subspan(jam::BaseHeader::kModCounter, 8));
  undo.noteStep([this, old_counts] {
    std::uint32_t position = 0;
    std::size_t written = 0;
    dos::seekFile(header_file_.handle(), jam::BaseHeader::kModCounter, dos::SeekFrom::Start,
                  position);
    dos::writeFile(header_file_.handle(), old_counts.data(), old_counts.size(), written);
  });
  writeAt(header_file_, jam::BaseHeader::kModCounter,
          bytesOf(base::ConstBytes(updated.bytes).subspan(jam::BaseHeader::kModCounter, 8)), undo);
  base_header_ = updated;
  index_records_ += static_cast<std::uint32_t>(messages.size());
}

void JamArea::close() {
  if (!header_file_.isOpen()) return;
  text_file_.close();
  index_file_.close();
  header_file_.unlock(jam::kLockOffset, jam::kLockLength);
  header_file_.close();
}

}  // namespace app
