#include "app/request.h"

#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/message_base.h"
#include "app/request_save.h"
#include "app/roster_screens.h"
#include "base/text.h"
#include "dos/checked_file.h"
#include "dos/files.h"
#include "term/display_file.h"
#include "term/line_input.h"
#include "term/output.h"

namespace app {

namespace {

constexpr std::uint8_t kTitleLength = 40;
constexpr std::uint8_t kDetailLength = 78;
constexpr std::uint8_t kAnswerLength = 1;
constexpr std::size_t kEntryFieldWidth = 15;

// Composes, asks, and on Y saves the request as one unit, its messages
// made from the composed request by `messagesOf`. Nothing is sent to the
// caller while the save holds the shared files' locks (a slow caller's
// output would hold up every other node), so the bulletin's line goes out
// once the save is done.
template <typename Messages>
void composeAndMaybeSave(const ArtistRecord& artist, Messages messagesOf) {
  RequestRecord request;
  composeRequest(artist, request);
  kit::sendLine("");
  kit::sendColourText("@X03Do you want to save the request @X07(@X05y@X03/@X05N@X07)? ");
  if (base::upperCase(kit::readLine(kAnswerLength)) != "Y") return;
  kit::sendLine("");
  kit::sendColourText("@X07Saving your request ... ");
  const AppState& state = appState();
  saveRequest(state.appDoorInfo.messageDirectory(), state.appNodeConfig.doorDirectory(),
              messagesOf(request), request, temporaryMessageName());
  kit::sendLine("Done");
  kit::sendText("Updating Request Bulletin ... ");
  kit::sendLine("Done");
}

}  // namespace

std::string temporaryMessageName() { return "tmpmsg." + appState().nodeText.str(); }

ArtistRecord allArtistsRecord() {
  ArtistRecord all;
  all.setName("ALL Artists");
  all.setGroup("ALL Groups");
  all.setQuote("Posts to all artists");
  return all;
}

void requestPicture(const ArtistList& roster) {
  kit::showDisplayFile("Brackvel.Req");
  listArtists(roster);
  const std::int32_t count = countArtists(roster);
  const std::int32_t all_entry = count + 1;
  const std::string all_text = base::numberText(all_entry);
  kit::sendColourLine("@X05  " + base::twoDigits(static_cast<std::uint16_t>(all_entry)) +
                      "@X07.@X03 " + base::fitText("All Artists", kEntryFieldWidth) + " " +
                      base::fitText("All Groups", kEntryFieldWidth));
  kit::sendColourText("@X03BrackvelArtDesk Options. Enter Your Choice: @X07(@X051@X03-@X05" +
                      all_text + "@X07) >: ");
  // As many characters as the all-artists number has digits.
  const base::String255 answer = kit::readLine(static_cast<std::uint8_t>(all_text.size()));
  kit::sendLine("");

  // An answer that is not a number changes nothing, not even the
  // temporary file; a number outside 1..N only cleans up.
  if (const std::optional<std::int32_t> n = base::textToNumber(answer)) {
    if (*n >= 1 && *n <= count) {
      ArtistRecord artist;
      getArtist(roster, *n, artist);
      composeAndMaybeSave(artist,
                          [](const RequestRecord& r) { return std::vector<RequestRecord>{r}; });
    } else if (*n == all_entry) {
      composeAndMaybeSave(allArtistsRecord(), [&roster](const RequestRecord& r) {
        return oneMessagePerArtist(r, roster);
      });
    }
    const std::string temporary = temporaryMessageName();
    if (dos::fileExists(temporary)) dos::deleteFileChecked(temporary);
  }
  kit::sendLine("");
}

void composeRequest(const ArtistRecord& artist, RequestRecord& request) {
  AppState& state = appState();
  dos::TextWriter message;
  message.create(temporaryMessageName());

  // The artist's texts are shown as stored, between the screen's codes.
  kit::sendColourText("@X03Requesting an ascii from @X03");
  kit::sendCallerText(artist.name().str() + " " + artist.group().str());
  kit::sendColourLine(" @X03.");
  kit::sendColourText("@X03");
  kit::sendCallerText(artist.name().view());
  kit::sendColourText(" says: @X07'@X05");
  kit::sendCallerText(artist.quote().view());
  kit::sendColourLine("@X07'.");
  kit::sendLine("");
  kit::sendColourText("@X03Which ascii do you need @X07(@X051 line@X07)? ... : ");
  request.setTitle(kit::readLine(kTitleLength));
  request.setRequester(state.appDoorInfo.callerName());
  request.setArtist(artist.name());

  kit::sendLine("");
  kit::sendLine("Now you have as many lines as you need to describe the request in details.");
  kit::sendLine("");
  kit::sendColourLine(
      "@X16---[@X12 (Enter) on an empty line ends.@X16]-------------------------------------------"
      "@X07");

  message.writeLine("You have received an ascii request from " + request.requester().str() + ".");
  message.writeLine("");
  message.writeLine("Request: " + request.title().str());
  message.writeLine("");
  message.writeLine("Details about the request:");
  // The empty line that ends the details is written too.
  do {
    kit::sendColourText("@X16:@X07 ");
    state.inputLine = kit::readLine(kDetailLength);
    message.writeLine(state.inputLine);
  } while (!state.inputLine.empty());
  message.close();
}

}  // namespace app
