// JamArea: appending messages to a JAM message area, as one writer among
// the BBS's own programs, tossers and other nodes.
//
// Opening takes the area's lock (byte 0 of the .jhr, as every JAM writer
// does) in the same blocking wait that watches the call as the door's own
// append locks, and only then reads the base header, so a count read is
// still true when the door writes. A missing area is created whole (all
// four files, the header file last) under that lock, unless an index is
// there already without a header file; a base header that comes out short
// is cut away again, so the next save creates the area. An existing one is
// appended to and never rewritten: its old messages stay byte for byte and
// are not even read (only the base header and the newest index record and
// header are). An area that is not as the format has it (no signature, a
// header file shorter than its base header, a partial index record, the
// newest index record pointing outside the header file) ends the program
// with the runtime error for that file before anything is written.
//
//   JamArea area("/srv/bbs/msgs/artreq", now);
//   area.append(messages, undo);   // numbers area.nextNumber() onwards
//   area.close();                  // unlocks
//
// append writes every text, then every header, then every index record,
// then ModCounter and ActiveMsgs: a reader that goes by the index or the
// base header sees all of the messages or none of them. SaveUndo gives the
// area back (files at their old lengths, the base header as it was) when
// the save fails anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared_file.h"
#include "dos/checked_file.h"
#include "records/jam.h"

namespace app {

struct JamMessage {
  std::uint32_t date_written = 0;  // local time, seconds since 1970
  std::uint32_t attribute = 0;
  std::uint32_t msgid_crc = records::jam::kNoCrc;
  std::vector<records::jam::Subfield> subfields;  // in the order they are stored
  std::string text;
};

class JamArea {
 public:
  // `base_path`: the area's files without their extension; `now` dates a
  // new area (local time, seconds since 1970).
  JamArea(std::string_view base_path, std::uint32_t now);
  JamArea(const JamArea&) = delete;
  JamArea& operator=(const JamArea&) = delete;

  // The number the next message gets.
  std::uint32_t nextNumber() const { return base_number_ + index_records_; }
  // The MSGID of the area's newest message; "" when it has none.
  std::string newestMsgId();

  // Appends the messages (numbered from nextNumber()); the receiver CRC of
  // each index record comes from its RECEIVERNAME. A failure gives the area
  // back and ends in the runtime error, through `undo`.
  void append(const std::vector<JamMessage>& messages, SaveUndo& undo);

  // Unlocks and closes the files.
  void close();

 private:
  void create(std::uint32_t now);
  void check();
  std::string fileName(std::string_view extension) const;

  std::string base_path_;
  dos::File header_file_;
  dos::File text_file_;
  dos::File index_file_;
  records::jam::BaseHeader base_header_;
  std::uint32_t base_number_ = 1;
  std::uint32_t index_records_ = 0;
};

}  // namespace app
