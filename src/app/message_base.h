// Posting into the BBS message base: the directory messageDirectory +
// "\Msgbase" with the header file "Headers.Dat" (150-byte MessageHeaders,
// one per message, numbered by their place from 1) and one text file per
// message, named after the header's number: 1 gives "00000001.Msg".
//
// A post holds the header file's append lock (shared_file.h) from counting
// the headers until its last header is written, and writes each message's
// text file before its header: concurrent nodes never share a number, and
// a header is only ever written once its complete text file is in place.
// The message text is read from the text file once, before the lock is
// taken. A post is one save with its journal (save_journal.h): a failure
// part-way gives the message base back as it was (the header file cut
// back, the post's text files removed) before the runtime error, and a
// door cut off part-way leaves it to the next door to give back, so a post
// is there whole or not at all.
//
//   postMessage(request, "tmpmsg.3");          // one message to request.artist()
//   postToAllArtists(request, appState().roster);  // one per artist, newest first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/request_log.h"
#include "app/roster.h"
#include "app/save_journal.h"
#include "app/shared_file.h"
#include "base/counted_string.h"
#include "base/record_fields.h"
#include "records/message_header.h"

namespace app {

using records::messageFileName;
using records::MessageHeader;

constexpr std::string_view kMessageSubject = "BrackvelArtDesk v1.0";

// "Mon Jan 05 13:07:09 1998": the DOS time of day, read first, then the date.
base::CountedString<24> dateStamp();

// The message base of a message directory: directory + "\Msgbase\", and
// its header file.
std::string messageBasePath(std::string_view message_directory);
std::string headerFilePath(std::string_view message_directory);

// A message's text as the door writes it: the lines of the text file (the
// system's text rules), each with CR LF. The file is opened read-only.
std::string messageText(std::string_view text_file);

// The request once per artist of the roster, front to back, each addressed
// to that artist.
std::vector<RequestRecord> oneMessagePerArtist(const RequestRecord& request,
                                               const ArtistList& roster);

// What posting `count` messages into the message base of `base_path`
// writes, for the save's journal: `headers` is its header file, whose
// append lock the caller holds and whose journal it has played back.
BoardEntry boardEntry(SharedRecordFile& headers, std::string_view base_path, std::size_t count);

// Posts the messages, in order, into the message base of `base_path`
// whose header file `headers` is (the caller holds its append lock): for
// each, the text file of the next number with `text`, then its header. A
// failure runs the journal's fail().
void postMessages(SharedRecordFile& headers, std::string_view base_path,
                  const std::vector<RequestRecord>& messages, std::string_view text,
                  SaveJournal& journal);

// Appends one header addressed to the request's artist to the message base
// of the application's message directory, with a copy of the text file
// (opened for reading only) as the message's text.
void postMessage(const RequestRecord& request, std::string_view text_file);
// The same with the message directory given.
void postMessage(std::string_view message_directory, const RequestRecord& request,
                 std::string_view text_file);

// One message per artist of the roster, front to back, each addressed to
// that artist, with "tmpmsg." + the node as text, all under one hold of
// the lock. An empty roster posts nothing.
void postToAllArtists(const RequestRecord& request, const ArtistList& roster);
void postToAllArtists(std::string_view message_directory, const RequestRecord& request,
                      const ArtistList& roster, std::string_view text_file);

}  // namespace app
