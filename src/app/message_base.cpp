#include "app/message_base.h"

#include <array>

#include "app/app_state.h"
#include "app/shared_file.h"
#include "base/text.h"
#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/files.h"
#include "dos/program.h"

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

// The temporary message file is only read, so it is opened read-only:
// a file the door may not write never ends the door.
constexpr std::uint8_t kReadOnlyShared = dos::access::kRead | dos::access::kDenyNone;
constexpr std::uint16_t kShortWrite = 101;

MessageHeader headerFor(const RequestRecord& request, std::int32_t number) {
  MessageHeader header;
  header.setTo(request.artist());
  header.setFrom(request.requester());
  header.setSubject(kMessageSubject);
  header.setDate(dateStamp());
  header.setAuxText("No");
  header.setNumber(number);
  header.setMarkByte(0, '*');
  header.setMarkByte(1, ' ');
  header.setMarkByte(2, ' ');
  return header;
}

// One message's text file, through the raw services: a failure gives the
// whole save back (the journal) before the runtime error, which names the
// place as the checked services would.
void writeTextFile(const std::string& name, std::string_view text, SaveJournal& journal) {
  dos::Handle handle = 0;
  std::uint16_t code = dos::createFile(name, handle);
  if (code != dos::error::kNone) journal.fail(code, "create " + name);
  std::size_t written = 0;
  if (!text.empty()) code = dos::writeFile(handle, text.data(), text.size(), written);
  if (code == dos::error::kNone && written != text.size()) code = kShortWrite;
  if (code != dos::error::kNone) {
    dos::closeFile(handle);
    journal.fail(code, "write " + name);
  }
  code = dos::closeFile(handle);
  if (code != dos::error::kNone) journal.fail(code, "close " + name);
}

// A post on its own: the header file locked and its journal played back,
// the post journaled, written and made.
void postAlone(std::string_view message_directory, const std::vector<RequestRecord>& messages,
               std::string_view text) {
  SharedRecordFile headers(headerFilePath(message_directory), MessageHeader::kSize);
  recoverSave(BaseKind::Board, {&headers.file()});
  const std::string base_path = messageBasePath(message_directory);
  SaveJournal journal;
  journal.add(boardEntry(headers, base_path, messages.size()), {&headers.file()});
  journal.write();
  postMessages(headers, base_path, messages, text, journal);
  journal.commit();
  headers.close();
}

}  // namespace

std::string messageBasePath(std::string_view message_directory) {
  return std::string(message_directory) + "\\Msgbase\\";
}

std::string headerFilePath(std::string_view message_directory) {
  return messageBasePath(message_directory) + "Headers.Dat";
}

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

std::string messageText(std::string_view text_file) {
  dos::TextReader source;
  source.open(text_file, kReadOnlyShared);
  std::string text;
  while (!source.atEnd()) {
    text.append(source.readLine().view());
    text.append("\r\n");
  }
  source.close();
  return text;
}

std::vector<RequestRecord> oneMessagePerArtist(const RequestRecord& request,
                                               const ArtistList& roster) {
  std::vector<RequestRecord> messages;
  for (const ArtistNode* node = roster.head(); node != nullptr; node = node->next) {
    RequestRecord copy = request;
    copy.setArtist(node->record.name());
    messages.push_back(copy);
  }
  return messages;
}

BoardEntry boardEntry(SharedRecordFile& headers, std::string_view base_path, std::size_t count) {
  BoardEntry entry;
  std::uint16_t code = 0;
  entry.base = dos::canonicalPathOf(headers.name(), code);
  // The directory of the texts, without the separator that ends base_path.
  const std::string directory(base_path.substr(0, base_path.size() - 1));
  if (code == dos::error::kNone) entry.texts = dos::canonicalPathOf(directory, code) + "/";
  if (code != dos::error::kNone) dos::runtimeError(code, "open " + headers.name());
  entry.old_length = headers.length();
  entry.first_number = headers.recordCount() + 1;
  entry.count = static_cast<std::uint32_t>(count);
  return entry;
}

void postMessages(SharedRecordFile& headers, std::string_view base_path,
                  const std::vector<RequestRecord>& messages, std::string_view text,
                  SaveJournal& journal) {
  auto number = static_cast<std::int32_t>(headers.recordCount());
  for (const RequestRecord& message : messages) {
    const MessageHeader header = headerFor(message, ++number);
    // The text goes first: a header never names a text that is not whole.
    writeTextFile(std::string(base_path) + messageFileName(header.number()), text, journal);
    const std::uint16_t code = headers.tryAppend(header.span());
    if (code != dos::error::kNone) journal.fail(code, "write " + headers.name());
  }
}

void postMessage(const RequestRecord& request, std::string_view text_file) {
  postMessage(appState().appDoorInfo.messageDirectory(), request, text_file);
}

void postMessage(std::string_view message_directory, const RequestRecord& request,
                 std::string_view text_file) {
  postAlone(message_directory, {request}, messageText(text_file));
}

void postToAllArtists(const RequestRecord& request, const ArtistList& roster) {
  const AppState& state = appState();
  postToAllArtists(state.appDoorInfo.messageDirectory(), request, roster,
                   "tmpmsg." + state.nodeText.str());
}

void postToAllArtists(std::string_view message_directory, const RequestRecord& request,
                      const ArtistList& roster, std::string_view text_file) {
  const std::vector<RequestRecord> messages = oneMessagePerArtist(request, roster);
  if (messages.empty()) return;
  postAlone(message_directory, messages, messageText(text_file));
}

}  // namespace app
