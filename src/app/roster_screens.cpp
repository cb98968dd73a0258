/*
 * Prints the roster in memory as numbered entries in two columns, and signs the caller up as an
 * artist. Registration checks the new record against the list, appends it to the roster file, then
 * replaces the list with a fresh load. Node pointers and artist numbers taken before a successful
 * registration no longer hold after it.
 */
#include "app/roster_screens.h"

#include <string>

#include "app/app_state.h"
#include "base/counted_string.h"
#include "base/text.h"
#include "term/colour_codes.h"
#include "term/display_file.h"
#include "term/line_input.h"
#include "term/output.h"

namespace app {

namespace {

constexpr std::size_t kEntryFieldWidth = 15;
constexpr std::uint8_t kGroupLength = 40;
constexpr std::uint8_t kQuoteLength = 55;

}  // namespace

std::string artistEntry(std::uint16_t number, std::string_view name, std::string_view group) {
  return "@X05  " + base::twoDigits(number) + "@X07.@X03 " +
         kit::inertText(name, kEntryFieldWidth) + " " + kit::inertText(group, kEntryFieldWidth);
}

void listArtists(const ArtistList& list) {
  std::uint16_t i = 0;
  for (const ArtistNode* node = list.head(); node != nullptr; node = node->next) {
    // Counting from 1 at the head matches getArtist, so a number shown here picks the same artist
    // there.
    kit::sendColourText(
        artistEntry(static_cast<std::uint16_t>(i + 1), node->record.name(), node->record.group()));
    // i counts from 0, so entries 2 and 4 (i = 1 and 3) end the line.
    if (i % 2 == 1) kit::sendLine("");
    ++i;
  }
}

void registerArtist(ArtistList& list) {
  const AppState& state = appState();
  const auto caller = state.appDoorInfo.callerName();
  kit::showDisplayFile("brackvel.sub");
  kit::sendColourText("@X03Artist's Name @X07.......: ");
  kit::sendCallerText(caller.view());
  kit::sendColourLine("");
  kit::sendColourText("@X03Artist's Group(s) @X07...: ");
  ArtistRecord record;
  record.setName(caller);
  record.setGroup(kit::readLine(kGroupLength));
  kit::sendColourText("@X03Artist's Wise Quote @X07.: ");
  record.setQuote(kit::readLine(kQuoteLength));
  kit::sendLine("");

  ArtistRecord probe = record;  // findArtist overwrites it with the match
  if (record.group().empty() || record.quote().empty() || findArtist(list, probe)) {
    kit::sendColourLine("@X07For some reason, you could not be accepted as a new artist.");
    kit::sendLine("Maybe you're already an artist, or maybe you didn't enter all the");
    kit::sendLine("information we asked you about.. ");
    return;
  }

  kit::sendColourText("@X07Adding new artist ... ");
  const auto directory = state.appNodeConfig.doorDirectory();
  appendArtist(directory, record);
  // Freed before loading, since the assignment alone would release the old nodes only after the
  // new list had taken its own from the heap budget.
  freeRoster(list);
  list = loadRoster(directory);
  kit::sendLine("Done");
}

}  // namespace app
