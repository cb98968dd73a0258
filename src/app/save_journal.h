// The save journal: a request is in the bases whole or not at all, however
// the door that saved it ended.
//
// Before its first data write a save writes a small journal beside each
// base it writes into, and puts it on the disk (the file and its directory
// entry); after its last data write, with the data on the disk too, it
// removes them, the first base's last of the writes and first of the
// removals. A door cut off in between (SIGKILL, a crash, a power loss)
// leaves them behind, and the next door that takes one of those bases'
// locks plays its journal back before it writes anything there:
//
//   the board's base  Headers.Jnl beside Headers.Dat
//   a JAM area        <area>.jnl beside <area>.jhr
//   the request log   Brackvel.Jnl beside Brackvel.Dat
//
// always beside the file a symbolic link names, so every node that shares
// a base (door32's nodes share the home's log through links) finds its
// journal. All journals of one save hold the same entries, one per base in
// the order the save takes the locks (the board's base, the JAM area, the
// log), an id of the save, and which entry is the base's own. The first
// base's journal decides whether the save was made: it is the last journal
// written before the data and the first removed after it.
//
// - A door playing back the first base's journal takes the save back in
//   every base of it, each under its lock (taken in the same order, so no
//   two doors wait for each other), and removes each of those journals of
//   the save, its own last.
// - A door playing back a later base's journal takes the save back there
//   only while the first base's journal still holds that save; when it is
//   gone (the save was made, or taken back whole already) it only removes
//   its own.
// - A journal that does not read whole (its CRC, its length) was cut off
//   while it was written: the save never wrote data, and it is removed.
//
// Taking a save back gives each base the lengths it had before the save:
// the header file and the log cut back, the save's text files removed
// (only the numbers after the old headers, which no header names once the
// file is cut), a JAM area's files cut back with its old counts. Nothing
// written by another program since is cut: a base longer than the save
// made it is left alone, except a JAM area, where a tosser may have
// written after the door died; there the save's own messages, known by
// their index records and their headers, are marked deleted as the format
// deletes messages. Taking back is repeatable: a door that dies while it
// does so leaves the journal for the next one. A save that fails in the
// door (a full disk) is taken back the same way from its own entries
// before the runtime error.
//
//   SaveJournal journal;
//   journal.add(boardEntry(headers, ...), {&headers.file()});
//   journal.write();           // before the first data write
//   ... writes; on a failure: journal.fail(code, "write " + name);
//   journal.commit();          // after the last
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dos/checked_file.h"

namespace app {

// What a save writes into the board's base: `count` headers numbered from
// `first_number`, each with its text file in `texts`.
struct BoardEntry {
  std::string base;   // Headers.Dat, a host path with every link followed
  std::string texts;  // the directory of the text files, a host path ending in "/"
  std::uint32_t old_length = 0;
  std::uint32_t first_number = 1;
  std::uint32_t count = 0;
};

// One message a save puts into a JAM area, as the save knows it again: its
// index record, and a CRC of what no other program changes in its header
// (identityCrc).
struct JamMark {
  std::array<std::uint8_t, 8> index{};
  std::uint32_t header_crc = 0;
};

// What a save writes into a JAM area: its messages at the ends of the
// three files, then the counts.
struct JamEntry {
  std::string base;  // the area's .jhr, a host path with every link followed
  std::uint32_t old_text = 0, old_header = 0, old_index = 0;  // lengths before
  std::uint32_t new_text = 0, new_header = 0;                 // and after
  std::uint32_t old_mod_counter = 0, old_active = 0;
  std::uint32_t new_mod_counter = 0, new_active = 0;
  std::vector<JamMark> messages;  // in number order
};

// What a save writes into the request log: one record, and the bulletin.
struct LogEntry {
  std::string base;      // Brackvel.Dat, a host path with every link followed
  std::string bulletin;  // the bulletin the save rewrites, a host path
  std::uint32_t old_length = 0;
};

using JournalEntry = std::variant<BoardEntry, JamEntry, LogEntry>;

struct Journal {
  std::uint64_t save = 0;
  std::vector<JournalEntry> entries;  // in the order the save takes the locks
};

// The journal's bytes as the base of entry `own` keeps them, and back:
// nothing when the bytes are not one whole journal (empty, cut short,
// changed).
std::string encodeJournal(const Journal& journal, std::size_t own);
std::optional<Journal> decodeJournal(std::string_view bytes, std::size_t& own);

// The journal beside an entry's base (a host path).
std::string journalPath(const JournalEntry& entry);

// The CRC that tells a JAM message of the door's from any other: over the
// fixed header's signature, subfield length, MSGID CRC, date written,
// number, text offset and length, and the subfields, which tossers and
// readers leave as they are (they set attributes, dates processed, reply
// links, read counts).
std::uint32_t identityCrc(std::string_view header_and_subfields);

// A base's open files: the header file or the log alone, or a JAM area's
// header, text and index files.
struct BaseFiles {
  dos::File* main = nullptr;
  dos::File* text = nullptr;
  dos::File* index = nullptr;
};

enum class BaseKind : std::uint8_t { Board, Jam, Log };

// Plays back a journal left beside a base whose lock the caller has just
// taken, before anything is read or written there (above). A journal that
// cannot be played back whole is the runtime error naming the file, and
// stays for the next door.
void recoverSave(BaseKind kind, const BaseFiles& files);

class SaveJournal {
 public:
  SaveJournal() = default;
  SaveJournal(const SaveJournal&) = delete;
  SaveJournal& operator=(const SaveJournal&) = delete;

  // The bases in the order the save took their locks, with their open files.
  void add(JournalEntry entry, const BaseFiles& files);
  // Writes every base's journal and puts it on the disk; a failure removes
  // them again and ends in the runtime error.
  void write();
  // The new bulletin has taken the old one's place: taking the save back
  // rebuilds it from the log.
  void noteBulletinReplaced() { bulletin_replaced_ = true; }
  // After the last data write: the data onto the disk, then the journals
  // removed, the first base's first (the save is made).
  void commit();
  // Takes back whatever the save wrote (all of it, once the journals are
  // written), removes the journals, then the runtime error with the code
  // and place of the failure.
  [[noreturn]] void fail(std::uint16_t code, std::string_view place);

 private:
  void removeJournals();

  Journal journal_;
  std::vector<BaseFiles> files_;
  std::vector<std::string> written_;  // the journals on the disk
  bool bulletin_replaced_ = false;
};

}  // namespace app
