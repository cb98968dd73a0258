// SharedRecordFile: a record file that several nodes append to (the roster,
// the request log, the message headers), held under its append lock.
//
// Opening creates the file when it is missing without ever truncating it,
// then takes the append lock: one byte at kAppendLockOffset, far past any
// size a record file of the door reaches. Every node locks that same byte
// for the whole of an append (count, write, and whatever belongs to the
// record, such as a message's text file), so no two appends interleave and
// no two records get the same place. Record bytes are never locked, so a
// reader that takes record locks of its own is not held up. A node that
// finds the lock taken waits its turn in a blocking wait that watches the
// call (kit::watchWait: a hang-up or the time limit ends the call at once)
// and gives up with the lock violation, runtime error 33, after two minutes.
//
//   SharedRecordFile log("C:\\DOOR\\Brackvel.Dat", RequestRecord::kSize);
//   std::uint32_t n = log.recordCount();
//   log.append(record.span());  // record n + 1
//   log.close();                // unlocks, then closes
//
// A failed or short append cuts the file back to its old length before the
// runtime-error exit, so a full disk never leaves a partial record behind.
// A save that writes several records and files is given back whole by its
// journal (save_journal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/record_fields.h"
#include "dos/checked_file.h"

namespace app {

// The lock byte every node takes while it appends to a shared record file.
constexpr std::uint32_t kAppendLockOffset = 0x7FFFFFFF;
constexpr std::uint32_t kAppendLockLength = 1;

// How the door waits for an append lock another node holds.
dos::LockWait appendLockWait();

// Cuts an open file back to `length` bytes, unchecked: the way back of a
// failed save, which ends in a runtime error anyway.
void cutBack(dos::File& file, std::uint32_t length);

class SharedRecordFile {
 public:
  // Opens or creates the file and waits for its append lock.
  SharedRecordFile(std::string_view name, std::size_t record_bytes);
  SharedRecordFile(const SharedRecordFile&) = delete;
  SharedRecordFile& operator=(const SharedRecordFile&) = delete;
  ~SharedRecordFile();  // an open file is closed unchecked (the lock goes with it)

  // Whole records in the file; a trailing partial record does not count.
  std::uint32_t recordCount();
  // The file's length in bytes.
  std::uint32_t length();
  // Writes the record after the last whole one (over a partial tail).
  void append(base::ConstBytes record);
  // The same, answering instead of ending the program: 0, the DOS error
  // code, or 101 for a short write. The file is then at its old length.
  std::uint16_t tryAppend(base::ConstBytes record);
  // Reads record `index` (from 0); 100 when short.
  void readRecord(std::uint32_t index, base::Bytes record);
  // Cuts the file back to `length` bytes, unchecked: the way back of a
  // failed save, which ends in a runtime error anyway.
  void cutBack(std::uint32_t length);
  // Unlocks and closes, both checked.
  void close();

  const std::string& name() const { return file_.name(); }
  // The open file, for a save's journal.
  dos::File& file() { return file_; }

 private:
  dos::File file_;
  std::size_t record_bytes_;
};

}  // namespace app
