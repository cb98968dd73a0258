// The request log "Brackvel.Dat" (103-byte RequestRecords, oldest first)
// and the bulletin "Brackvel.Bul" of the newest 30 requests.
//
// logRequest appends one record under the log's append lock and, still
// holding it, rebuilds the bulletin from the last 30 records (seeking to
// them; older records are never read). The bulletin is written whole into
// a temporary file beside it and renamed over the old one, so no node ever
// shows half of it and a full disk leaves the old bulletin as it was.
//
//   RequestRecord r;
//   r.setRequester("Ann Vel"); r.setArtist("ALL Artists"); r.setTitle("A dragon");
//   logRequest(r);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace app {

// One saved request; also the input of message posting.
struct RequestRecord : base::Record<103> {
  static constexpr std::size_t kRequester = 0;  // capacity 30
  static constexpr std::size_t kArtist = 31;    // capacity 30
  static constexpr std::size_t kTitle = 62;     // capacity 40

  using NameText = base::CountedString<30>;
  using TitleText = base::CountedString<40>;

  // The caller's name, cut to 30.
  NameText requester() const { return base::getString<30>(bytes, kRequester); }
  void setRequester(std::string_view v) { base::putString<30>(bytes, kRequester, v); }
  // The addressed artist's name, or "ALL Artists".
  NameText artist() const { return base::getString<30>(bytes, kArtist); }
  void setArtist(std::string_view v) { base::putString<30>(bytes, kArtist, v); }
  // The one-line description of the wanted picture.
  TitleText title() const { return base::getString<40>(bytes, kTitle); }
  void setTitle(std::string_view v) { base::putString<40>(bytes, kTitle, v); }
};

constexpr std::uint32_t kBulletinRows = 30;
constexpr std::string_view kBulletinName = "Brackvel.Bul";

// The log of a directory: directory + "\Brackvel.Dat".
std::string requestLogPath(std::string_view door_directory);

// The bulletin's row for one request (colour-coded, without the line end).
std::string bulletinRow(const RequestRecord& request);

// Appends the request to the log of the application's door directory and
// rebuilds the bulletin in the current directory.
void logRequest(const RequestRecord& request);
// The same with the door directory given.
void logRequest(std::string_view door_directory, const RequestRecord& request);

}  // namespace app
