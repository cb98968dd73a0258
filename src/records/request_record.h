// RequestRecord: one saved request of the request log "Brackvel.Dat"
// (103 bytes, little-endian, oldest first, no header), and the input of
// message posting.
//
//   RequestRecord r;
//   r.setRequester("Ann Vel"); r.setArtist("ALL Artists"); r.setTitle("A dragon");
#pragma once

#include <cstddef>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace records {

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

}  // namespace records
