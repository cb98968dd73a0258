// SharedRecordFile: a record file that several nodes append to (the roster,
// the request log, the message headers), held under its append lock.
//
// Opening creates the file when it is missing without ever truncating it,
// then takes the append lock: one byte at kAppendLockOffset, far past any
// size a record file of the door reaches. Every node locks that same byte
// for the whole of an append (count, write, and whatever belongs to the
// record, such as a message's text file), so no two appends interleave and
// no two records get the same place. Record bytes are never locked, so a
// reader that takes record locks of its own is not held up.
//
//   SharedRecordFile log("C:\\DOOR\\Brackvel.Dat", RequestRecord::kSize);
//   std::uint32_t n = log.recordCount();
//   log.append(record.span());  // record n + 1
//   log.close();                // unlocks, then closes
//
// A failed or short append cuts the file back to its old length before the
// runtime-error exit, so a full disk never leaves a partial record behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/record_fields.h"
#include "dos/checked_file.h"

namespace app {

// The lock byte every node takes while it appends to a shared record file.
constexpr std::uint32_t kAppendLockOffset = 0x7FFFFFFF;
constexpr std::uint32_t kAppendLockLength = 1;

class SharedRecordFile {
 public:
  // Opens or creates the file and waits for its append lock (the wait ends
  // with the lock violation, runtime error 33, after about 10 s).
  SharedRecordFile(std::string_view name, std::size_t record_bytes);
  SharedRecordFile(const SharedRecordFile&) = delete;
  SharedRecordFile& operator=(const SharedRecordFile&) = delete;
  ~SharedRecordFile();  // an open file is closed unchecked (the lock goes with it)

  // Whole records in the file; a trailing partial record does not count.
  std::uint32_t recordCount();
  // Writes the record after the last whole one (over a partial tail).
  void append(base::ConstBytes record);
  // Reads record `index` (from 0); 100 when short.
  void readRecord(std::uint32_t index, base::Bytes record);
  // Unlocks and closes, both checked.
  void close();

 private:
  dos::File file_;
  std::size_t record_bytes_;
};

}  // namespace app
