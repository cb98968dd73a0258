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
//   JamAppend plan = area.prepare(messages);   // numbers area.nextNumber() onwards
//   journal.add(area.journalEntry(plan), area.files());
//   journal.write();
//   area.write(plan, journal);
//   journal.commit();
//   area.close();                               // unlocks
//
// Right after the lock, before the area is checked, a journal left beside
// it by a door cut off in a save is played back (save_journal.h). write
// puts every text, then every header, then every index record, then
// ModCounter and ActiveMsgs: a reader that goes by the index or the base
// header sees all of the messages or none of them. The journal gives the
// area back (files at their old lengths, the base header as it was) when
// the save fails anywhere.
//
// MSGID serials (takeMsgIdSerials) are kept in <area>.msgid beside the
// area, one line per origin address holding the last MSGID given for it
// ("2:250/1 6b3a90a6"), read and written under the area's lock and on the
// disk before any message that carries them: a serial is never given
// twice, whatever other programs write into the area.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/save_journal.h"
#include "app/shared_file.h"
#include "dos/checked_file.h"
#include "records/jam.h"

namespace app {

// What JamArea::write puts into the area, made before anything is written.
struct JamAppend {
  std::uint32_t text_at = 0, header_at = 0, index_at = 0;  // where each part goes
  std::string texts;
  std::string headers;  // each fixed header followed by its subfields
  std::string index;
  std::uint32_t active = 0;    // messages not deleted
  std::vector<JamMark> marks;  // one per message, for the journal
};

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
  // The highest MSGID serial of the address among all the area's messages
  // (those deleted too); nothing when none is the address's. Reads every
  // header the index names.
  std::optional<std::uint32_t> highestMsgIdSerial(std::string_view address);
  // Takes `count` MSGID serials for the address and answers the first: one
  // past the last the serials file gives for the address (past the
  // highest in the area when the file is missing, cannot be read or does
  // not name the address), past the newest message's when that is the
  // address's, never below `date` (serials from the time, unique for
  // years). The file then names the last of them, on the disk.
  std::uint32_t takeMsgIdSerials(std::string_view address, std::uint32_t count, std::uint32_t date);

  // The messages' bytes (numbered from nextNumber()); the receiver CRC of
  // each index record comes from its RECEIVERNAME.
  JamAppend prepare(const std::vector<JamMessage>& messages);
  // What writing `plan` changes, for the save's journal.
  JamEntry journalEntry(const JamAppend& plan);
  // Writes the plan's messages and the new counts. A failure gives the area
  // back and ends in the runtime error, through `journal`.
  void write(const JamAppend& plan, SaveJournal& journal);
  // All three as one save of the area alone.
  void append(const std::vector<JamMessage>& messages);

  // The open files, for a journal.
  BaseFiles files() { return {&header_file_, &text_file_, &index_file_}; }

  // Unlocks and closes the files.
  void close();

 private:
  void create(std::uint32_t now);
  void check();
  std::string fileName(std::string_view extension) const;
  // The MSGID of the header at `offset`; "" when it has none or the header
  // is not whole.
  std::string msgIdAt(std::uint32_t offset, std::uint32_t header_length);

  std::string base_path_;
  dos::File header_file_;
  dos::File text_file_;
  dos::File index_file_;
  records::jam::BaseHeader base_header_;
  std::uint32_t base_number_ = 1;
  std::uint32_t index_records_ = 0;
};

}  // namespace app
