// ArtistRecord: one entry of the artist roster "Brackvel.Cnf" (128 bytes,
// little-endian, in registration order, no header).
//
//   ArtistRecord a;
//   a.setName("Hex Wright"); a.setGroup("Byte Club"); a.setQuote("Less is more");
#pragma once

#include <cstddef>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace records {

// One roster entry: name, group and motto at fixed offsets.
struct ArtistRecord : base::Record<128> {
  static constexpr std::size_t kName = 0;    // capacity 30
  static constexpr std::size_t kGroup = 31;  // capacity 40
  static constexpr std::size_t kQuote = 72;  // capacity 55

  using NameText = base::CountedString<30>;
  using GroupText = base::CountedString<40>;
  using QuoteText = base::CountedString<55>;

  // The caller's name, cut to 30; compared exactly to find an artist.
  NameText name() const { return base::getString<30>(bytes, kName); }
  void setName(std::string_view v) { base::putString<30>(bytes, kName, v); }
  GroupText group() const { return base::getString<40>(bytes, kGroup); }
  void setGroup(std::string_view v) { base::putString<40>(bytes, kGroup, v); }
  // The motto (the "wise quote").
  QuoteText quote() const { return base::getString<55>(bytes, kQuote); }
  void setQuote(std::string_view v) { base::putString<55>(bytes, kQuote, v); }
};

}  // namespace records
