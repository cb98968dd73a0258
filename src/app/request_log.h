// The request log "Brackvel.Dat" (103-byte RequestRecords, oldest first)
// and the bulletin "Brackvel.Bul" of the newest 30 requests.
//
// logRequest appends one record under the log's append lock and, still
// holding it, rebuilds the bulletin from the last 30 records (seeking to
// them; older records are never read). The bulletin is written whole into
// a temporary file beside it and renamed over the old one, so no node ever
// shows half of it. A save of the log is journaled (save_journal.h): a
// failure in either gives both back as they were (the log cut back to its
// old length, the old bulletin in place) before the runtime error, and a
// door cut off part-way leaves that to the next door.
//
//   RequestRecord r;
//   r.setRequester("Ann Vel"); r.setArtist("ALL Artists"); r.setTitle("A dragon");
//   logRequest(r);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/save_journal.h"
#include "app/shared_file.h"
#include "base/counted_string.h"
#include "base/record_fields.h"
#include "records/request_record.h"

namespace app {

using records::RequestRecord;

constexpr std::uint32_t kBulletinRows = 30;
constexpr std::string_view kBulletinName = "Brackvel.Bul";

// The log of a directory: directory + "\Brackvel.Dat".
std::string requestLogPath(std::string_view door_directory);

// The bulletin's row for one request (colour-coded, without the line end):
// the three fields in columns of 18, 18 and 33 characters, shown as stored
// (kit::inertText: an "@" is written as DLE "@", a control byte as \xNN).
std::string bulletinRow(const RequestRecord& request);

// The bulletin's text from the open log `log`: the frame around the rows
// of its newest 30 whole records, oldest first.
std::string bulletinText(dos::File& log);
// Puts `text` in place as the bulletin `name`, whole (a replacement): 0,
// or the DOS error code with `place` naming the operation and the file.
// The old bulletin stays when it fails.
std::uint16_t writeBulletin(std::string_view name, std::string_view text, std::string& place);

// What logging one request into `log` writes, for the save's journal (the
// caller holds the log's append lock and has played back its journal).
LogEntry logEntry(SharedRecordFile& log);

// Appends the request to the log of the application's door directory and
// rebuilds the bulletin in the current directory.
void logRequest(const RequestRecord& request);
// The same with the door directory given.
void logRequest(std::string_view door_directory, const RequestRecord& request);
// The same into the log `log`, whose append lock the caller holds, within
// the save `journal`, whose fail() a failure runs.
void logRequest(SharedRecordFile& log, const RequestRecord& request, SaveJournal& journal);

}  // namespace app
