// The request log "Brackvel.Dat" (103-byte RequestRecords, oldest first)
// and the bulletin "Brackvel.Bul" of the newest 30 requests.
//
// logRequest appends one record under the log's append lock and, still
// holding it, rebuilds the bulletin from the last 30 records (seeking to
// them; older records are never read). The bulletin is written whole into
// a temporary file beside it and renamed over the old one, so no node ever
// shows half of it. A failure in either gives both back as they were (the
// log cut back to its old length, the old bulletin in place) before the
// runtime error.
//
//   RequestRecord r;
//   r.setRequester("Ann Vel"); r.setArtist("ALL Artists"); r.setTitle("A dragon");
//   logRequest(r);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Appends the request to the log of the application's door directory and
// rebuilds the bulletin in the current directory.
void logRequest(const RequestRecord& request);
// The same with the door directory given.
void logRequest(std::string_view door_directory, const RequestRecord& request);
// The same into the log `log`, whose append lock the caller holds: the
// log's length is noted in `undo`, whose fail() a failure runs.
void logRequest(SharedRecordFile& log, const RequestRecord& request, SaveUndo& undo);

}  // namespace app
