#include "app/shared_file.h"

#include <string>

#include "doorkit/get_key.h"
#include "dos/files.h"
#include "dos/program.h"

namespace app {

namespace {
constexpr std::uint16_t kShortWrite = 101;
}  // namespace

dos::LockWait appendLockWait() {
  dos::LockWait wait;
  wait.between_slices = &kit::watchWait;
  return wait;
}

SharedRecordFile::SharedRecordFile(std::string_view name, std::size_t record_bytes)
    : record_bytes_(record_bytes) {
  // Open-or-create, never create-and-truncate: two nodes making the file at
  // the same moment both keep whatever the other has already appended.
  file_.openOrCreate(name);
  file_.lock(kAppendLockOffset, kAppendLockLength, appendLockWait());
}

SharedRecordFile::~SharedRecordFile() = default;

std::uint32_t SharedRecordFile::recordCount() {
  return static_cast<std::uint32_t>(file_.size() / record_bytes_);
}

std::uint32_t SharedRecordFile::length() { return file_.size(); }

std::uint16_t SharedRecordFile::tryAppend(base::ConstBytes record) {
  const std::uint32_t old_size = file_.size();
  // With 103-byte records and 250 bytes in the file, two records are whole and the write starts at
  // byte 206. The seek is needed each time because readRecord moves the same file position.
  const auto at = static_cast<std::uint32_t>(recordCount() * record_bytes_);
  file_.seek(at);
  // The write goes through the raw service so that a failure can first give
  // the file back its old length.
  std::size_t written = 0;
  const std::uint16_t code = dos::writeFile(file_.handle(), record.data(), record.size(), written);
  // A full disk can report success with fewer bytes written, so the count is checked as well as
  // the code.
  if (code == dos::error::kNone && written == record.size()) return dos::error::kNone;
  cutBack(old_size);
  return code != dos::error::kNone ? code : kShortWrite;
}

void SharedRecordFile::append(base::ConstBytes record) {
  const std::uint16_t code = tryAppend(record);
  if (code != dos::error::kNone) dos::runtimeError(code, "write " + file_.name());
}

void SharedRecordFile::readRecord(std::uint32_t index, base::Bytes record) {
  file_.seek(static_cast<std::uint32_t>(index * record_bytes_));
  file_.readRecord(record);
}

void cutBack(dos::File& file, std::uint32_t length) {
  std::uint32_t at = 0;
  std::size_t written = 0;
  // The empty write truncates at the current position, so the seek must come first.
  dos::seekFile(file.handle(), static_cast<std::int32_t>(length), dos::SeekFrom::Start, at);
  dos::writeFile(file.handle(), nullptr, 0, written);  // a write of nothing truncates
}

void SharedRecordFile::cutBack(std::uint32_t length) { app::cutBack(file_, length); }

void SharedRecordFile::close() {
  if (!file_.isOpen()) return;
  file_.unlock(kAppendLockOffset, kAppendLockLength);
  file_.close();
}

}  // namespace app
