#include "app/message_base.h"

#include <array>

#include "app/app_state.h"
#include "app/shared_file.h"
#include "base/text.h"
#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/files.h"

namespace app {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// DOS never reports these out of range; a stand-in clock that did would
// still give a stamp of the right shape.
std::string_view dayName(std::uint8_t day_of_week) {
  return day_of_week < kDayNames.size() ? kDayNames[day_of_week] : "???";
}
std::string_view monthName(std::uint8_t month) {
  return month >= 1 && month <= kMonthNames.size() ? kMonthNames[month - 1u] : "???";
}

std::string messageBasePath(std::string_view message_directory) {
  return std::string(message_directory) + "\\Msgbase\\";
}

// The temporary message file is only read, so it is opened read-only:
// a file the door may not write never ends the door.
constexpr std::uint8_t kReadOnlyShared = dos::access::kRead | dos::access::kDenyNone;

void copyText(std::string_view from, const std::string& to) {
  dos::TextReader source;
  source.open(from, kReadOnlyShared);
  dos::TextWriter text;
  text.create(to);
  while (!source.atEnd()) text.writeLine(source.readLine());
  text.close();
  source.close();
}

}  // namespace

base::CountedString<24> dateStamp() {
  // The time first: at the turn of midnight the stamp can pair the time
  // before midnight with the date after it.
  const dos::DosTime time = dos::getTime();
  const dos::DosDate date = dos::getDate();
  const std::string stamp = std::string(dayName(date.day_of_week)) + " " +
                            std::string(monthName(date.month)) + " " + base::twoDigits(date.day) +
                            " " + base::twoDigits(time.hour) + ":" + base::twoDigits(time.minute) +
                            ":" + base::twoDigits(time.second) + " " + base::numberText(date.year);
  return base::CountedString<24>(stamp);
}

void postMessage(const RequestRecord& request, std::string_view text_file) {
  postMessage(appState().appDoorInfo.messageDirectory(), request, text_file);
}

void postMessage(std::string_view message_directory, const RequestRecord& request,
                 std::string_view text_file) {
  const std::string base_path = messageBasePath(message_directory);
  SharedRecordFile headers(base_path + "Headers.Dat", MessageHeader::kSize);

  MessageHeader header;
  header.setTo(request.artist());
  header.setFrom(request.requester());
  header.setSubject(kMessageSubject);
  header.setDate(dateStamp());
  header.setAuxText("No");
  header.setNumber(static_cast<std::int32_t>(headers.recordCount() + 1));
  header.setMarkByte(0, '*');
  header.setMarkByte(1, ' ');
  header.setMarkByte(2, ' ');

  // The text goes first, under the same lock: an interrupted post leaves
  // at most a text file without a header, which the next post of that
  // number overwrites, never a header whose text is missing.
  copyText(text_file, base_path + messageFileName(header.number()));
  headers.append(header.span());
  headers.close();
}

void postToAllArtists(const RequestRecord& request, const ArtistList& roster) {
  const AppState& state = appState();
  postToAllArtists(state.appDoorInfo.messageDirectory(), request, roster,
                   "tmpmsg." + state.nodeText.str());
}

void postToAllArtists(std::string_view message_directory, const RequestRecord& request,
                      const ArtistList& roster, std::string_view text_file) {
  for (const ArtistNode* node = roster.head(); node != nullptr; node = node->next) {
    RequestRecord copy = request;
    copy.setArtist(node->record.name());
    postMessage(message_directory, copy, text_file);
  }
}

}  // namespace app
