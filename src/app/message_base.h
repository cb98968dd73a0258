// Posting into the BBS message base: the directory messageDirectory +
// "\Msgbase" with the header file "Headers.Dat" (150-byte MessageHeaders,
// one per message, numbered by their place from 1) and one text file per
// message, named after the header's number: 1 gives "00000001.Msg".
//
// A post holds the header file's append lock (shared_file.h) from counting
// the headers until its header is written, and writes the text file first:
// concurrent nodes never share a number, and a header is only ever written
// once its complete text file is in place.
//
//   postMessage(request, "tmpmsg.3");          // one message to request.artist()
//   postToAllArtists(request, appState().roster);  // one per artist, newest first
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/request_log.h"
#include "app/roster.h"
#include "base/counted_string.h"
#include "base/record_fields.h"

namespace app {

struct MessageHeader : base::Record<150> {
  static constexpr std::size_t kTo = 0;         // capacity 30
  static constexpr std::size_t kFrom = 31;      // capacity 30
  static constexpr std::size_t kSubject = 62;   // capacity 30
  static constexpr std::size_t kDate = 93;      // capacity 24
  static constexpr std::size_t kAuxText = 118;  // capacity 24
  static constexpr std::size_t kNumber = 143;   // 32-bit signed
  static constexpr std::size_t kMarkBytes = 147;
  static constexpr std::size_t kMarkByteCount = 3;

  using NameText = base::CountedString<30>;
  using StampText = base::CountedString<24>;

  NameText to() const { return base::getString<30>(bytes, kTo); }
  void setTo(std::string_view v) { base::putString<30>(bytes, kTo, v); }
  NameText from() const { return base::getString<30>(bytes, kFrom); }
  void setFrom(std::string_view v) { base::putString<30>(bytes, kFrom, v); }
  NameText subject() const { return base::getString<30>(bytes, kSubject); }
  void setSubject(std::string_view v) { base::putString<30>(bytes, kSubject, v); }
  StampText date() const { return base::getString<24>(bytes, kDate); }
  void setDate(std::string_view v) { base::putString<24>(bytes, kDate, v); }
  // The door always writes "No"; its meaning is the BBS's.
  StampText auxText() const { return base::getString<24>(bytes, kAuxText); }
  void setAuxText(std::string_view v) { base::putString<24>(bytes, kAuxText, v); }
  // The message number: the header's place in the file, from 1.
  std::int32_t number() const { return base::getInt32(bytes, kNumber); }
  void setNumber(std::int32_t v) { base::putInt32(bytes, kNumber, v); }
  // Mark byte i (0..2); the door writes "*", space, space.
  char markByte(std::size_t i) const {
    return static_cast<char>(base::getByte(bytes, kMarkBytes + i));
  }
  void setMarkByte(std::size_t i, char c) {
    base::putByte(bytes, kMarkBytes + i, static_cast<std::uint8_t>(c));
  }
};

constexpr std::string_view kMessageSubject = "BrackvelArtDesk v1.0";

// "Mon Jan 05 13:07:09 1998": the DOS time of day, read first, then the date.
base::CountedString<24> dateStamp();

// The text file name of a message: the number in 8 digits with leading
// zeros (more digits when it needs them) + ".Msg".
std::string messageFileName(std::int32_t number);

// Appends one header addressed to the request's artist to the message base
// of the application's message directory, with a copy of the text file
// (opened for reading only) as the message's text.
void postMessage(const RequestRecord& request, std::string_view text_file);
// The same with the message directory given.
void postMessage(std::string_view message_directory, const RequestRecord& request,
                 std::string_view text_file);

// One message per artist of the roster, front to back, each addressed to
// that artist, with "tmpmsg." + the node as text. An empty roster posts
// nothing.
void postToAllArtists(const RequestRecord& request, const ArtistList& roster);
void postToAllArtists(std::string_view message_directory, const RequestRecord& request,
                      const ArtistList& roster, std::string_view text_file);

}  // namespace app
