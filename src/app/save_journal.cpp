#include "app/save_journal.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/message_base.h"
#include "app/request_log.h"
#include "app/shared_file.h"
#include "base/record_fields.h"
#include "dos/files.h"
#include "dos/program.h"
#include "records/jam.h"

namespace app {

namespace {

namespace jam = records::jam;

constexpr std::string_view kMagic = "ADJ1";
constexpr std::uint8_t kBoardKind = 1;
constexpr std::uint8_t kJamKind = 2;
constexpr std::uint8_t kLogKind = 3;
// A journal longer than this is no journal of the door's (a save to 65,535
// artists writes some 800 KiB).
constexpr std::uint32_t kLongestJournal = 16u << 20;
// A header whose subfields are longer than this is not the door's.
constexpr std::uint32_t kLongestSubfields = 65536;
// A save with at most this many text files commits each of them to the
// disk; one with more commits the disk they are on, in one call.
constexpr std::uint32_t kTextsCommittedOneByOne = 8;
constexpr std::uint8_t kReadShared = dos::access::kRead | dos::access::kDenyNone;
constexpr std::uint8_t kReadWriteShared = dos::access::kReadWrite | dos::access::kDenyNone;
constexpr std::uint16_t kShortWrite = 101;

// CRC-32 (the reflected polynomial EDB88320h, as zip's) of the bytes.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc ^= static_cast<std::uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void putText(std::string& out, std::string_view text) {
  out.push_back(static_cast<char>(text.size() & 0xFF));
  out.push_back(static_cast<char>((text.size() >> 8) & 0xFF));
  out.append(text);
}

// Reads the fields of a journal in order; once anything is missing every
// later read fails too.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return at_ == bytes_.size(); }
  std::uint8_t u8() { return take(1) ? static_cast<std::uint8_t>(bytes_[at_ - 1]) : 0; }
  std::uint32_t u32() {
    if (!take(4)) return 0;
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes_[at_ - 4 + i]);
    return v;
  }
  std::uint64_t u64() {
    const std::uint64_t low = u32();
    return low | (std::uint64_t{u32()} << 32);
  }
  std::string text() {
    const std::uint32_t low = u8();
    const std::uint32_t length = low | (std::uint32_t{u8()} << 8);
    if (!take(length)) return "";
    return std::string(bytes_.substr(at_ - length, length));
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> bytes() {
    std::array<std::uint8_t, N> out{};
    if (take(N)) std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at_ - N), N, out.begin());
    return out;
  }

 private:
  bool take(std::size_t n) {
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

BaseKind kindOf(const JournalEntry& entry) {
  if (std::holds_alternative<BoardEntry>(entry)) return BaseKind::Board;
  if (std::holds_alternative<JamEntry>(entry)) return BaseKind::Jam;
  return BaseKind::Log;
}

const std::string& baseOf(const JournalEntry& entry) {
  return std::visit([](const auto& e) -> const std::string& { return e.base; }, entry);
}

// The journal of a base: its main file's name with the extension
// replaced ("Headers.Dat" gives "Headers.Jnl", "artreq.jhr" "artreq.jnl").
std::string journalPathOf(BaseKind kind, const std::string& base) {
  const std::size_t slash = base.rfind('/');
  const std::size_t dot = base.rfind('.');
  const std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                               ? base.substr(0, dot)
                               : base;
  return stem + (kind == BaseKind::Jam ? ".jnl" : ".Jnl");
}

// The JAM area's other files, from its header file's path.
std::string jamFile(const std::string& header_file, std::string_view extension) {
  return header_file.substr(0, header_file.size() - jam::kHeaderExtension.size()) +
         std::string(extension);
}

std::string canonicalOf(const std::string& name) {
  std::uint16_t code = 0;
  std::string path = dos::canonicalPathOf(name, code);
  if (code != dos::error::kNone) dos::runtimeError(code, "open " + name);
  return path;
}

// The raw file services for taking a save back, noting the first failure
// with its place; in the door's own failed save the failure is already
// being reported, so there they are only noted.
class Steps {
 public:
  std::uint16_t code = dos::error::kNone;
  std::string place;

  std::uint32_t size(dos::File& file) {
    std::uint32_t end = 0;
    note(dos::seekFile(file.handle(), 0, dos::SeekFrom::End, end), "seek", file);
    return end;
  }
  // The bytes at `at`; false when the file is shorter (that is no failure).
  bool read(dos::File& file, std::uint32_t at, void* buffer, std::size_t count) {
    std::uint32_t position = 0;
    std::size_t got = 0;
    std::uint16_t result =
        dos::seekFile(file.handle(), static_cast<std::int32_t>(at), dos::SeekFrom::Start, position);
    if (result == dos::error::kNone) result = dos::readFile(file.handle(), buffer, count, got);
    note(result, "read", file);
    return result == dos::error::kNone && got == count;
  }
  void write(dos::File& file, std::uint32_t at, const void* bytes, std::size_t count) {
    std::uint32_t position = 0;
    std::size_t written = 0;
    std::uint16_t result =
        dos::seekFile(file.handle(), static_cast<std::int32_t>(at), dos::SeekFrom::Start, position);
    if (result == dos::error::kNone) result = dos::writeFile(file.handle(), bytes, count, written);
    if (result == dos::error::kNone && written != count) result = kShortWrite;
    note(result, "write", file);
  }
  // Cuts the file back to `length` when it is longer.
  void cut(dos::File& file, std::uint32_t length) {
    if (size(file) <= length) return;
    std::uint32_t position = 0;
    std::size_t written = 0;
    std::uint16_t result = dos::seekFile(file.handle(), static_cast<std::int32_t>(length),
                                         dos::SeekFrom::Start, position);
    if (result == dos::error::kNone) result = dos::writeFile(file.handle(), nullptr, 0, written);
    note(result, "write", file);
  }
  void note(std::uint16_t result, std::string_view operation, const dos::File& file) {
    note(result, std::string(operation) + " " + file.name());
  }
  void note(std::uint16_t result, std::string where) {
    if (result == dos::error::kNone || code != dos::error::kNone) return;
    code = result;
    place = std::move(where);
  }
};

void takeBackBoard(const BoardEntry& e, dos::File& headers, Steps& steps) {
  const std::uint32_t length = steps.size(headers);
  const std::uint64_t end =
      (std::uint64_t{e.first_number} - 1 + e.count) * std::uint64_t{MessageHeader::kSize};
  // Shorter than before the save, or longer than the save made it: another
  // program's doing, which is not cut.
  if (steps.code != dos::error::kNone || length < e.old_length ||
      length > std::max<std::uint64_t>(end, e.old_length)) {
    return;
  }
  steps.cut(headers, e.old_length);
  if (steps.code != dos::error::kNone) return;
  // No header names these numbers now. A text that is not there, or cannot
  // be removed, names nothing either: the next post of its number writes
  // over it.
  for (std::uint32_t i = 0; i < e.count; ++i) {
    dos::deleteFile(e.texts + messageFileName(static_cast<std::int32_t>(e.first_number + i)));
  }
}

// The messages of the save that another writer's messages follow: each
// still named by its own index record and header is marked deleted (the
// DELETED attribute, the index record emptied, as JAM deletes), then the
// counts say one more change and the active messages counted again.
void deleteOwnMessages(const JamEntry& e, const BaseFiles& f, std::uint32_t index_length,
                       std::uint32_t mod_counter, Steps& steps) {
  std::uint32_t deleted = 0;
  const std::uint32_t header_length = steps.size(*f.main);
  for (std::size_t i = 0; i < e.messages.size(); ++i) {
    const std::uint32_t at = e.old_index + static_cast<std::uint32_t>(i * jam::IndexRecord::kSize);
    jam::IndexRecord record;
    if (at + jam::IndexRecord::kSize > index_length ||
        !steps.read(*f.index, at, record.bytes.data(), record.bytes.size())) {
      break;
    }
    if (record.bytes != e.messages[i].index) continue;
    const std::uint32_t offset = record.headerOffset();
    jam::MessageHeader header;
    if (!steps.read(*f.main, offset, header.bytes.data(), header.bytes.size())) continue;
    const std::uint32_t fields = header.subfieldLength();
    if (fields > kLongestSubfields ||
        std::uint64_t{offset} + jam::MessageHeader::kSize + fields > header_length) {
      continue;
    }
    std::string bytes(jam::MessageHeader::kSize + fields, '\0');
    if (!steps.read(*f.main, offset, bytes.data(), bytes.size()) ||
        identityCrc(bytes) != e.messages[i].header_crc) {
      continue;
    }
    std::array<std::uint8_t, 4> attribute{};
    base::putUint32(attribute, 0, header.attribute() | jam::attribute::kDeleted);
    steps.write(*f.main, offset + jam::MessageHeader::kAttribute, attribute.data(), 4);
    jam::IndexRecord none;
    none.setToCrc(jam::kNoCrc);
    none.setHeaderOffset(jam::kNoCrc);
    steps.write(*f.index, at, none.bytes.data(), none.bytes.size());
    ++deleted;
  }
  if (deleted == 0 || steps.code != dos::error::kNone) return;
  std::uint32_t active = 0;
  for (std::uint32_t at = 0; at + jam::IndexRecord::kSize <= index_length;
       at += jam::IndexRecord::kSize) {
    jam::IndexRecord record;
    std::array<std::uint8_t, 4> attribute{};
    if (!steps.read(*f.index, at, record.bytes.data(), record.bytes.size())) break;
    if (record.empty() ||
        std::uint64_t{record.headerOffset()} + jam::MessageHeader::kSize > header_length ||
        !steps.read(*f.main, record.headerOffset() + jam::MessageHeader::kAttribute,
                    attribute.data(), attribute.size())) {
      continue;
    }
    if ((base::getUint32(attribute, 0) & jam::attribute::kDeleted) == 0) ++active;
  }
  std::array<std::uint8_t, 8> counts{};
  base::putUint32(counts, 0, mod_counter + 1);
  base::putUint32(counts, 4, active);
  steps.write(*f.main, jam::BaseHeader::kModCounter, counts.data(), counts.size());
}

void takeBackJam(const JamEntry& e, const BaseFiles& f, Steps& steps) {
  const std::uint32_t text = steps.size(*f.text);
  const std::uint32_t header = steps.size(*f.main);
  const std::uint32_t index = steps.size(*f.index);
  std::array<std::uint8_t, 8> counts{};
  if (steps.code != dos::error::kNone ||
      !steps.read(*f.main, jam::BaseHeader::kModCounter, counts.data(), counts.size())) {
    return;
  }
  const std::uint32_t mod = base::getUint32(counts, 0);
  const std::uint32_t active = base::getUint32(counts, 4);
  std::string own_index;
  for (const JamMark& m : e.messages) own_index.append(m.index.begin(), m.index.end());
  const std::uint64_t new_index = std::uint64_t{e.old_index} + own_index.size();
  // As the save left it: every file between its lengths before and after,
  // the index holding only the save's own records past the old end, and
  // the counts the old ones or (with the whole index written) the save's,
  // even half written. Every other writer bumps ModCounter and appends
  // index records of its own, so none has been here since.
  bool as_left = text >= e.old_text && text <= e.new_text && header >= e.old_header &&
                 header <= e.new_header && index >= e.old_index && index <= new_index;
  if (as_left && index > e.old_index) {
    std::string got(index - e.old_index, '\0');
    as_left = steps.read(*f.index, e.old_index, got.data(), got.size()) &&
              own_index.compare(0, got.size(), got) == 0;
  }
  const bool old_counts = mod == e.old_mod_counter && active == e.old_active;
  const bool own_counts = (mod == e.old_mod_counter || mod == e.new_mod_counter) &&
                          (active == e.old_active || active == e.new_active);
  if (steps.code != dos::error::kNone) return;
  if (!(as_left && (old_counts || (own_counts && index == new_index)))) {
    deleteOwnMessages(e, f, index, mod, steps);
    return;
  }
  // The index first, so no record names a header or text already gone.
  steps.cut(*f.index, e.old_index);
  steps.cut(*f.main, e.old_header);
  steps.cut(*f.text, e.old_text);
  if (!old_counts) {
    base::putUint32(counts, 0, e.old_mod_counter);
    base::putUint32(counts, 4, e.old_active);
    steps.write(*f.main, jam::BaseHeader::kModCounter, counts.data(), counts.size());
  }
}

void takeBackLog(const LogEntry& e, dos::File& log, bool rebuild_bulletin, Steps& steps) {
  const std::uint32_t length = steps.size(log);
  constexpr auto kRecord = static_cast<std::uint32_t>(RequestRecord::kSize);
  const std::uint32_t end = e.old_length / kRecord * kRecord + kRecord;
  if (steps.code != dos::error::kNone || length < e.old_length ||
      length > std::max(end, e.old_length)) {
    return;
  }
  steps.cut(log, e.old_length);
  if (steps.code != dos::error::kNone || !rebuild_bulletin || e.bulletin.empty()) return;
  std::string place;
  steps.note(writeBulletin(e.bulletin, bulletinText(log), place), place);
}

void takeBack(const JournalEntry& entry, const BaseFiles& files, bool rebuild_bulletin,
              Steps& steps) {
  if (const auto* board = std::get_if<BoardEntry>(&entry)) {
    takeBackBoard(*board, *files.main, steps);
  } else if (const auto* jam_entry = std::get_if<JamEntry>(&entry)) {
    takeBackJam(*jam_entry, files, steps);
  } else {
    takeBackLog(std::get<LogEntry>(entry), *files.main, rebuild_bulletin, steps);
  }
}

// A journal's bytes; false when there is no journal file.
bool readJournal(const std::string& name, std::string& bytes) {
  bytes.clear();
  if (!dos::fileExists(name)) return false;
  dos::File file;
  file.open(name, kReadShared);
  const std::uint32_t size = file.size();
  if (size <= kLongestJournal) {
    bytes.resize(size);
    bytes.resize(file.read(bytes.data(), bytes.size()));
  }
  file.close();
  return true;
}

// Empties a journal: the file stays, so the next save finds it at once.
void clearJournal(const std::string& name, bool commit) {
  dos::File file;
  file.open(name, kReadWriteShared);
  file.truncateHere();
  if (commit) {
    if (const std::uint16_t code = dos::commitFile(file.handle()); code != dos::error::kNone) {
      dos::runtimeError(code, "write " + name);
    }
  }
  file.close();
}

// The base of a journal entry that the door playing back a first base's
// journal opens and locks itself.
class LockedBase {
 public:
  explicit LockedBase(const JournalEntry& entry) {
    const std::string& base = baseOf(entry);
    const bool jam_area = kindOf(entry) == BaseKind::Jam;
    if (!dos::fileExists(base)) return;
    if (jam_area && (!dos::fileExists(jamFile(base, jam::kTextExtension)) ||
                     !dos::fileExists(jamFile(base, jam::kIndexExtension)))) {
      return;
    }
    main_.open(base, kReadWriteShared);
    lock_offset_ = jam_area ? jam::kLockOffset : kAppendLockOffset;
    lock_length_ = jam_area ? jam::kLockLength : kAppendLockLength;
    main_.lock(lock_offset_, lock_length_, appendLockWait());
    locked_ = true;
    files_.main = &main_;
    if (jam_area) {
      text_.open(jamFile(base, jam::kTextExtension), kReadWriteShared);
      index_.open(jamFile(base, jam::kIndexExtension), kReadWriteShared);
      files_.text = &text_;
      files_.index = &index_;
    }
  }
  LockedBase(const LockedBase&) = delete;
  LockedBase& operator=(const LockedBase&) = delete;
  ~LockedBase() {
    if (!locked_) return;
    if (text_.isOpen()) text_.close();
    if (index_.isOpen()) index_.close();
    main_.unlock(lock_offset_, lock_length_);
    main_.close();
  }

  bool found() const { return locked_; }
  const BaseFiles& files() const { return files_; }

 private:
  dos::File main_, text_, index_;
  BaseFiles files_;
  std::uint32_t lock_offset_ = 0;
  std::uint32_t lock_length_ = 0;
  bool locked_ = false;
};

// Takes back one base of a save in the door that plays it back: a failure
// ends in the runtime error, with the journal left for the next door.
void takeBackHere(const JournalEntry& entry, const BaseFiles& files) {
  Steps steps;
  takeBack(entry, files, true, steps);
  if (steps.code != dos::error::kNone) dos::runtimeError(steps.code, steps.place);
}

// The later base `i` of a save whose first journal is being played back.
void takeBackElsewhere(const Journal& journal, std::size_t i) {
  const JournalEntry& entry = journal.entries[i];
  const std::string name = journalPath(entry);
  if (!dos::fileExists(name)) return;
  LockedBase base(entry);
  if (!base.found()) return;
  std::string bytes;
  std::size_t own = 0;
  if (!readJournal(name, bytes)) return;
  const std::optional<Journal> found = decodeJournal(bytes, own);
  // Another save's journal: its own first journal decides for it.
  if (!found || found->save != journal.save || own != i) return;
  takeBackHere(entry, base.files());
  clearJournal(name, false);
}

// Whether the first base's journal still holds the save.
bool firstJournalHolds(const Journal& journal) {
  std::string bytes;
  std::size_t own = 0;
  if (!readJournal(journalPath(journal.entries.front()), bytes)) return false;
  const std::optional<Journal> first = decodeJournal(bytes, own);
  return first && first->save == journal.save && own == 0;
}

}  // namespace

std::string encodeJournal(const Journal& journal, std::size_t own) {
  std::string out(kMagic);
  put32(out, 0);  // the length, filled in below
  put64(out, journal.save);
  put8(out, static_cast<std::uint8_t>(own));
  put8(out, static_cast<std::uint8_t>(journal.entries.size()));
  for (const JournalEntry& entry : journal.entries) {
    if (const auto* board = std::get_if<BoardEntry>(&entry)) {
      put8(out, kBoardKind);
      putText(out, board->base);
      putText(out, board->texts);
      put32(out, board->old_length);
      put32(out, board->first_number);
      put32(out, board->count);
    } else if (const auto* area = std::get_if<JamEntry>(&entry)) {
      put8(out, kJamKind);
      putText(out, area->base);
      for (const std::uint32_t v :
           {area->old_text, area->old_header, area->old_index, area->new_text, area->new_header,
            area->old_mod_counter, area->old_active, area->new_mod_counter, area->new_active,
            static_cast<std::uint32_t>(area->messages.size())}) {
        put32(out, v);
      }
      for (const JamMark& m : area->messages) {
        out.append(m.index.begin(), m.index.end());
        put32(out, m.header_crc);
      }
    } else {
      const auto& log = std::get<LogEntry>(entry);
      put8(out, kLogKind);
      putText(out, log.base);
      putText(out, log.bulletin);
      put32(out, log.old_length);
    }
  }
  const auto length = static_cast<std::uint32_t>(out.size() + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    out[kMagic.size() + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  }
  put32(out, crc32(out));
  return out;
}

std::optional<Journal> decodeJournal(std::string_view bytes, std::size_t& own) {
  if (bytes.size() < kMagic.size() + 8 || bytes.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  Reader crc_at(bytes.substr(bytes.size() - 4));
  if (crc32(bytes.substr(0, bytes.size() - 4)) != crc_at.u32()) return std::nullopt;
  Reader in(bytes.substr(kMagic.size(), bytes.size() - kMagic.size() - 4));
  if (in.u32() != bytes.size()) return std::nullopt;
  Journal journal;
  journal.save = in.u64();
  own = in.u8();
  const std::size_t count = in.u8();
  for (std::size_t i = 0; i < count && in.ok(); ++i) {
    const std::uint8_t kind = in.u8();
    if (kind == kBoardKind) {
      BoardEntry e;
      e.base = in.text();
      e.texts = in.text();
      e.old_length = in.u32();
      e.first_number = in.u32();
      e.count = in.u32();
      journal.entries.emplace_back(std::move(e));
    } else if (kind == kJamKind) {
      JamEntry e;
      e.base = in.text();
      for (std::uint32_t* v :
           {&e.old_text, &e.old_header, &e.old_index, &e.new_text, &e.new_header,
            &e.old_mod_counter, &e.old_active, &e.new_mod_counter, &e.new_active}) {
        *v = in.u32();
      }
      const std::uint32_t messages = in.u32();
      for (std::uint32_t m = 0; m < messages && in.ok(); ++m) {
        JamMark mark;
        mark.index = in.bytes<8>();
        mark.header_crc = in.u32();
        e.messages.push_back(mark);
      }
      journal.entries.emplace_back(std::move(e));
    } else if (kind == kLogKind) {
      LogEntry e;
      e.base = in.text();
      e.bulletin = in.text();
      e.old_length = in.u32();
      journal.entries.emplace_back(std::move(e));
    } else {
      return std::nullopt;
    }
  }
  if (!in.ok() || !in.atEnd() || journal.entries.empty() || own >= journal.entries.size()) {
    return std::nullopt;
  }
  return journal;
}

std::string journalPath(const JournalEntry& entry) {
  return journalPathOf(kindOf(entry), baseOf(entry));
}

std::uint32_t identityCrc(std::string_view header_and_subfields) {
  if (header_and_subfields.size() < jam::MessageHeader::kSize) return crc32(header_and_subfields);
  std::string identity;
  for (const auto& [at, length] : {std::pair<std::size_t, std::size_t>{0, 12},
                                   {jam::MessageHeader::kMsgIdCrc, 4},
                                   {jam::MessageHeader::kDateWritten, 4},
                                   {jam::MessageHeader::kMessageNumber, 4},
                                   {jam::MessageHeader::kTextOffset, 8}}) {
    identity.append(header_and_subfields.substr(at, length));
  }
  identity.append(header_and_subfields.substr(jam::MessageHeader::kSize));
  return crc32(identity);
}

void recoverSave(BaseKind kind, const BaseFiles& files) {
  const std::string name = journalPathOf(kind, canonicalOf(files.main->name()));
  std::string bytes;
  if (!readJournal(name, bytes)) {
    // The first save here: the journal is made now, once, and its entry
    // put on the disk, so that a power loss cannot take it away from a
    // save that wrote one.
    dos::File made;
    made.openOrCreate(name);
    made.close();
    if (const std::uint16_t code = dos::commitEntry(name); code != dos::error::kNone) {
      dos::runtimeError(code, "write " + name);
    }
    return;
  }
  if (bytes.empty()) return;
  std::size_t own = 0;
  const std::optional<Journal> journal = decodeJournal(bytes, own);
  if (journal && kindOf(journal->entries[own]) == kind) {
    if (own == 0) {
      takeBackHere(journal->entries[0], files);
      for (std::size_t i = 1; i < journal->entries.size(); ++i) takeBackElsewhere(*journal, i);
    } else if (firstJournalHolds(*journal)) {
      takeBackHere(journal->entries[own], files);
    }
  }
  clearJournal(name, false);
}

void SaveJournal::add(JournalEntry entry, const BaseFiles& files) {
  journal_.entries.push_back(std::move(entry));
  files_.push_back(files);
}

void SaveJournal::write() {
  if (journal_.entries.empty()) return;
  journal_.save = dos::uniqueNumber();
  // The first base's journal last: once it is on the disk, every journal of
  // the save is.
  std::vector<std::size_t> order;
  for (std::size_t i = 1; i < journal_.entries.size(); ++i) order.push_back(i);
  order.push_back(0);
  for (const std::size_t i : order) {
    const std::string name = journalPath(journal_.entries[i]);
    const std::string bytes = encodeJournal(journal_, i);
    dos::Handle handle = 0;
    std::uint16_t code = dos::openFile(name, kReadWriteShared, handle);
    if (code != dos::error::kNone) fail(code, "open " + name);
    written_.push_back(name);
    std::size_t written = 0;
    code = dos::writeFile(handle, bytes.data(), bytes.size(), written);
    if (code == dos::error::kNone && written != bytes.size()) code = kShortWrite;
    if (code == dos::error::kNone) code = dos::writeFile(handle, nullptr, 0, written);
    if (code == dos::error::kNone) code = dos::commitFile(handle);
    dos::closeFile(handle);
    if (code != dos::error::kNone) fail(code, "write " + name);
  }
}

void SaveJournal::commit() {
  // The data onto the disk before the journals go: a power loss after the
  // first journal's removal must find every byte of the save in place.
  for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
    const BaseFiles& f = files_[i];
    for (dos::File* file : {f.main, f.text, f.index}) {
      if (file == nullptr) continue;
      if (const std::uint16_t code = dos::commitFile(file->handle()); code != dos::error::kNone) {
        fail(code, "write " + file->name());
      }
    }
    const auto* board = std::get_if<BoardEntry>(&journal_.entries[i]);
    if (board == nullptr || board->count == 0) continue;
    if (board->count > kTextsCommittedOneByOne) {
      const std::uint16_t code = dos::commitDisks({f.main->handle()});
      if (code != dos::error::kNone) fail(code, "write " + f.main->name());
      continue;
    }
    std::string name;
    for (std::uint32_t n = 0; n < board->count; ++n) {
      name = board->texts + messageFileName(static_cast<std::int32_t>(board->first_number + n));
      dos::Handle handle = 0;
      std::uint16_t code = dos::openFile(name, kReadShared, handle);
      if (code == dos::error::kNone) {
        code = dos::commitFile(handle);
        dos::closeFile(handle);
      }
      if (code != dos::error::kNone) fail(code, "write " + name);
    }
    // And their names in the directory.
    if (const std::uint16_t code = dos::commitEntry(name); code != dos::error::kNone) {
      fail(code, "write " + name);
    }
  }
  // The save is made once the first journal is empty on the disk.
  if (!written_.empty()) {
    clearJournal(written_.back(), true);
    written_.pop_back();
  }
  for (const std::string& name : written_) clearJournal(name, false);
  written_.clear();
}

void SaveJournal::removeJournals() {
  // The first base's journal last, as in a play-back.
  for (const std::string& name : written_) {
    dos::Handle handle = 0;
    if (dos::openFile(name, kReadWriteShared, handle) != dos::error::kNone) continue;
    std::size_t written = 0;
    dos::writeFile(handle, nullptr, 0, written);
    dos::closeFile(handle);
  }
  written_.clear();
}

void SaveJournal::fail(std::uint16_t code, std::string_view place) {
  if (written_.size() == journal_.entries.size()) {
    Steps unchecked;
    for (std::size_t i = 0; i < journal_.entries.size(); ++i) {
      takeBack(journal_.entries[i], files_[i], bulletin_replaced_, unchecked);
    }
  }
  removeJournals();
  dos::runtimeError(code, place);
}

}  // namespace app
