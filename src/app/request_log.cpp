#include "app/request_log.h"

#include "app/app_state.h"
#include "app/shared_file.h"
#include "dos/checked_file.h"
#include "dos/files.h"
#include "dos/program.h"
#include "term/colour_codes.h"

namespace app {

namespace {

// The fixed lines of the bulletin: three above the rows, two below. Each
// is 79 characters wide once the colour codes are taken out.
constexpr std::string_view kTop =
    "@X01.-----------------------------------------------------------------------------.";
constexpr std::string_view kHeading =
    "|@X12 Requested by         Artist               Request                           @X01|";
constexpr std::string_view kRule =
    ")--------------------+--------------------+-----------------------------------(";
constexpr std::string_view kBottomRule =
    "@X01)--------------------+--------------------+-----------------------------------(";
constexpr std::string_view kFooter =
    "`-------------------------------------[@X06BrackvelArtDesk v1.0 - Last "
    "Requests@X01]--'@X07";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::uint16_t kShortWrite = 101;

}  // namespace

std::string requestLogPath(std::string_view door_directory) {
  return std::string(door_directory) + "\\Brackvel.Dat";
}

// A row of the bulletin: the frame's codes act, while each caller's field is
// fitted to its column and written inert, so it shows as stored.
std::string bulletinRow(const RequestRecord& request) {
  return "|@X03 " + kit::inertText(request.requester(), 18) + "@X01 |@X03 " +
         kit::inertText(request.artist(), 18) + "@X01 |@X03 " +
         kit::inertText(request.title(), 33) + " @X01|";
}

void logRequest(const RequestRecord& request) {
  logRequest(appState().appNodeConfig.doorDirectory(), request);
}

std::string bulletinText(dos::File& log) {
  const std::uint32_t count = log.size() / static_cast<std::uint32_t>(RequestRecord::kSize);
  const std::uint32_t first = count > kBulletinRows ? count - kBulletinRows : 0;
  std::string text;
  for (std::string_view line : {kTop, kHeading, kRule}) text.append(line).append(kLineEnd);
  RequestRecord shown;
  log.seek(first * static_cast<std::uint32_t>(RequestRecord::kSize));
  for (std::uint32_t i = first; i < count; ++i) {
    log.readRecord(shown.span());
    text.append(bulletinRow(shown)).append(kLineEnd);
  }
  for (std::string_view line : {kBottomRule, kFooter}) text.append(line).append(kLineEnd);
  return text;
}

std::uint16_t writeBulletin(std::string_view name, std::string_view text, std::string& place) {
  // The raw services, so that a failure is answered (the old bulletin
  // stays: the replacement is abandoned) for the save to give back first.
  dos::Handle handle = 0;
  std::uint16_t code = dos::createReplacement(name, handle);
  if (code != dos::error::kNone) {
    place = "create " + std::string(name);
    return code;
  }
  std::size_t written = 0;
  code = dos::writeFile(handle, text.data(), text.size(), written);
  if (code == dos::error::kNone && written != text.size()) code = kShortWrite;
  if (code != dos::error::kNone) {
    dos::abandonReplacement(handle);
    place = "write " + std::string(name);
    return code;
  }
  code = dos::commitReplacement(handle);
  if (code != dos::error::kNone) place = "rename " + std::string(name);
  return code;
}

LogEntry logEntry(SharedRecordFile& log) {
  LogEntry entry;
  std::uint16_t code = 0;
  entry.base = dos::canonicalPathOf(log.name(), code);
  if (code != dos::error::kNone) dos::runtimeError(code, "open " + log.name());
  entry.bulletin = dos::canonicalPathOf(kBulletinName, code);
  if (code != dos::error::kNone) dos::runtimeError(code, "create " + std::string(kBulletinName));
  entry.old_length = log.length();
  return entry;
}

void logRequest(std::string_view door_directory, const RequestRecord& request) {
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  recoverSave(BaseKind::Log, {&log.file()});
  SaveJournal journal;
  journal.add(logEntry(log), {&log.file()});
  journal.write();
  logRequest(log, request, journal);
  journal.commit();
  log.close();
}

void logRequest(SharedRecordFile& log, const RequestRecord& request, SaveJournal& journal) {
  const std::uint16_t code = log.tryAppend(request.span());
  if (code != dos::error::kNone) journal.fail(code, "write " + log.name());
  // Built while the log is still locked, so two saves cannot interleave
  // their bulletins, and put in place whole.
  std::string place;
  const std::string name(kBulletinName);
  if (const std::uint16_t failed = writeBulletin(name, bulletinText(log.file()), place);
      failed != dos::error::kNone) {
    journal.fail(failed, place);
  }
  journal.noteBulletinReplaced();
}

}  // namespace app
