#include "app/shared_file.h"

#include <string>

#include "dos/files.h"
#include "dos/program.h"

namespace app {

SharedRecordFile::SharedRecordFile(std::string_view name, std::size_t record_bytes)
    : record_bytes_(record_bytes) {
  // Open-or-create, never create-and-truncate: two nodes making the file at
  // the same moment both keep whatever the other has already appended.
  file_.openOrCreate(name);
  file_.lock(kAppendLockOffset, kAppendLockLength);
}

SharedRecordFile::~SharedRecordFile() = default;

std::uint32_t SharedRecordFile::recordCount() {
  return static_cast<std::uint32_t>(file_.size() / record_bytes_);
}

void SharedRecordFile::append(base::ConstBytes record) {
  const std::uint32_t old_size = file_.size();
  const auto at = static_cast<std::uint32_t>(recordCount() * record_bytes_);
  file_.seek(at);
  // The write goes through the raw service so that a failure can first give
  // the file back its old length; only then does the runtime-error exit run.
  std::size_t written = 0;
  const std::uint16_t code = dos::writeFile(file_.handle(), record.data(), record.size(), written);
  if (code != dos::error::kNone || written != record.size()) {
    file_.seek(old_size);
    file_.truncateHere();
    dos::runtimeError(code != dos::error::kNone ? code : 101, "write " + file_.name());
  }
}

void SharedRecordFile::readRecord(std::uint32_t index, base::Bytes record) {
  file_.seek(static_cast<std::uint32_t>(index * record_bytes_));
  file_.readRecord(record);
}

void SharedRecordFile::close() {
  if (!file_.isOpen()) return;
  file_.unlock(kAppendLockOffset, kAppendLockLength);
  file_.close();
}

}  // namespace app
