#include "app/jam_area.h"

#include <algorithm>
#include <string>

#include "app/jam_post.h"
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
// The index is read in pieces of this many records when it is looked
// through whole.
constexpr std::uint32_t kIndexRecordsRead = 8192;
// A serials file longer than this is not the door's: it is written anew.
constexpr std::uint32_t kLongestSerialsFile = 65536;
constexpr std::string_view kSerialsExtension = ".msgid";

constexpr std::uint8_t kReadWriteShared = dos::access::kReadWrite | dos::access::kDenyNone;

// Writes `bytes` at `at` through the raw service, so that a failure first
// gives every file of the save back (the journal) and then names the place
// as the checked services would.
void writeAt(dos::File& file, std::uint32_t at, std::string_view bytes, SaveJournal& journal) {
  if (bytes.empty()) return;
  std::uint32_t position = 0;
  std::uint16_t code =
      dos::seekFile(file.handle(), static_cast<std::int32_t>(at), dos::SeekFrom::Start, position);
  std::size_t written = 0;
  if (code == dos::error::kNone)
    code = dos::writeFile(file.handle(), bytes.data(), bytes.size(), written);
  if (code == dos::error::kNone && written != bytes.size()) code = kShortWrite;
  if (code != dos::error::kNone) journal.fail(code, "write " + file.name());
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
  recoverSave(BaseKind::Jam, files());
  check();
}

void JamArea::create(std::uint32_t now) {
  // Messages without a base header are not an area the door may start
  // anew; that is found before any file is made. Then the other files, and
  // the base header last: a reader that finds a base header finds the rest
  // of the area too.
  index_file_.openOrCreate(fileName(jam::kIndexExtension));
  if (index_file_.size() != 0) dos::runtimeError(kShortRead, "read " + header_file_.name());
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
    dos::runtimeError(code, "write " + header_file_.name());
  }
}

void JamArea::check() {
  const std::string& header_name = header_file_.name();
  if (header_file_.size() < jam::BaseHeader::kSize) {
    dos::runtimeError(kShortRead, "read " + header_name);
  }
  header_file_.seek(0);
  header_file_.readRecord(base_header_.span());
  if (base_header_.signature() != jam::kSignature || base_header_.baseMessageNumber() == 0) {
    dos::runtimeError(kInvalidFormat, "read " + header_name);
  }
  base_number_ = base_header_.baseMessageNumber();
  const std::uint32_t index_bytes = index_file_.size();
  if (index_bytes % jam::IndexRecord::kSize != 0) {
    dos::runtimeError(kInvalidFormat, "read " + index_file_.name());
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
    dos::runtimeError(kInvalidFormat, "read " + index_file_.name());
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
  return msgIdAt(newest.headerOffset(), header_file_.size());
}

std::string JamArea::msgIdAt(std::uint32_t offset, std::uint32_t header_length) {
  if (offset < jam::BaseHeader::kSize ||
      std::uint64_t{offset} + jam::MessageHeader::kSize > header_length) {
    return "";
  }
  jam::MessageHeader header;
  header_file_.seek(offset);
  header_file_.readRecord(header.span());
  const std::uint32_t fields = header.subfieldLength();
  if (header.signature() != jam::kSignature || fields > kLongestSubfieldsLookedAt ||
      std::uint64_t{offset} + jam::MessageHeader::kSize + fields > header_length) {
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

std::optional<std::uint32_t> JamArea::highestMsgIdSerial(std::string_view address) {
  std::optional<std::uint32_t> highest;
  const std::uint32_t header_length = header_file_.size();
  std::string piece;
  for (std::uint32_t first = 0; first < index_records_; first += kIndexRecordsRead) {
    const std::uint32_t records = std::min(kIndexRecordsRead, index_records_ - first);
    piece.resize(records * jam::IndexRecord::kSize);
    index_file_.seek(first * static_cast<std::uint32_t>(jam::IndexRecord::kSize));
    if (index_file_.read(piece.data(), piece.size()) != piece.size()) break;
    for (std::uint32_t i = 0; i < records; ++i) {
      jam::IndexRecord record;
      std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(i * jam::IndexRecord::kSize),
                  jam::IndexRecord::kSize, record.bytes.begin());
      if (record.empty()) continue;
      const auto serial = msgIdSerial(msgIdAt(record.headerOffset(), header_length), address);
      if (serial && (!highest || *serial > *highest)) highest = serial;
    }
  }
  return highest;
}

std::uint32_t JamArea::takeMsgIdSerials(std::string_view address, std::uint32_t count,
                                        std::uint32_t date) {
  const std::string name = fileName(kSerialsExtension);
  dos::File file;
  file.openOrCreate(name);
  std::string lines;
  if (const std::uint32_t size = file.size(); size <= kLongestSerialsFile) {
    lines.resize(size);
    lines.resize(file.read(lines.data(), lines.size()));
  }
  std::optional<std::uint32_t> taken = lastSerialIn(lines, address);
  if (!taken) taken = highestMsgIdSerial(address);
  if (const auto newest = msgIdSerial(newestMsgId(), address);
      newest && (!taken || *newest > *taken)) {
    taken = newest;
  }
  const std::uint32_t first = firstSerial(taken, date, count);
  if (count == 0) {
    file.close();
    return first;
  }
  const std::string updated = withLastSerial(lines, address, first + (count - 1));
  file.seek(0);
  file.write(updated.data(), updated.size());
  file.truncateHere();
  if (const std::uint16_t code = dos::commitFile(file.handle()); code != dos::error::kNone) {
    dos::runtimeError(code, "write " + name);
  }
  file.close();
  return first;
}

JamAppend JamArea::prepare(const std::vector<JamMessage>& messages) {
  JamAppend plan;
  plan.text_at = text_file_.size();
  plan.header_at = header_file_.size();
  plan.index_at = index_records_ * static_cast<std::uint32_t>(jam::IndexRecord::kSize);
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
    header.setTextOffset(plan.text_at + static_cast<std::uint32_t>(plan.texts.size()));
    header.setTextLength(static_cast<std::uint32_t>(m.text.size()));
    header.setPasswordCrc(jam::kNoCrc);
    jam::IndexRecord record;
    record.setToCrc(jam::crc(receiver));
    record.setHeaderOffset(plan.header_at + static_cast<std::uint32_t>(plan.headers.size()));
    const std::string whole = bytesOf(header.span()) + fields;
    plan.texts += m.text;
    plan.headers += whole;
    plan.index += bytesOf(record.span());
    plan.marks.push_back({record.bytes, identityCrc(whole)});
    if ((m.attribute & jam::attribute::kDeleted) == 0) ++plan.active;
  }
  return plan;
}

JamEntry JamArea::journalEntry(const JamAppend& plan) {
  JamEntry e;
  std::uint16_t code = 0;
  e.base = dos::canonicalPathOf(header_file_.name(), code);
  if (code != dos::error::kNone) dos::runtimeError(code, "open " + header_file_.name());
  e.old_text = plan.text_at;
  e.old_header = plan.header_at;
  e.old_index = plan.index_at;
  e.new_text = plan.text_at + static_cast<std::uint32_t>(plan.texts.size());
  e.new_header = plan.header_at + static_cast<std::uint32_t>(plan.headers.size());
  e.old_mod_counter = base_header_.modCounter();
  e.old_active = base_header_.activeMessages();
  e.new_mod_counter = e.old_mod_counter + static_cast<std::uint32_t>(plan.marks.size());
  e.new_active = e.old_active + plan.active;
  e.messages = plan.marks;
  return e;
}

void JamArea::write(const JamAppend& plan, SaveJournal& journal) {
  if (plan.marks.empty()) return;
  // Texts, then headers, then the index, then the counts in the base
  // header: until the index grows no reader knows of the new messages.
  writeAt(text_file_, plan.text_at, plan.texts, journal);
  writeAt(header_file_, plan.header_at, plan.headers, journal);
  writeAt(index_file_, plan.index_at, plan.index, journal);
  jam::BaseHeader updated = base_header_;
  updated.setModCounter(base_header_.modCounter() + static_cast<std::uint32_t>(plan.marks.size()));
  updated.setActiveMessages(base_header_.activeMessages() + plan.active);
  writeAt(header_file_, jam::BaseHeader::kModCounter,
          bytesOf(base::ConstBytes(updated.bytes).subspan(jam::BaseHeader::kModCounter, 8)),
          journal);
  base_header_ = updated;
  index_records_ += static_cast<std::uint32_t>(plan.marks.size());
}

void JamArea::append(const std::vector<JamMessage>& messages) {
  const JamAppend plan = prepare(messages);
  SaveJournal journal;
  journal.add(journalEntry(plan), files());
  journal.write();
  write(plan, journal);
  journal.commit();
}

void JamArea::close() {
  if (!header_file_.isOpen()) return;
  text_file_.close();
  index_file_.close();
  header_file_.unlock(jam::kLockOffset, jam::kLockLength);
  header_file_.close();
}

}  // namespace app
