#include "app/request_log.h"

#include "app/app_state.h"
#include "app/shared_file.h"
#include "dos/checked_file.h"
#include "dos/files.h"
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

// The bulletin is a display file: its frame's codes act, and each field is
// fitted to its column and written inert, so it shows as stored.
std::string bulletinRow(const RequestRecord& request) {
  return "|@X03 " + kit::inertText(request.requester(), 18) + "@X01 |@X03 " +
         kit::inertText(request.artist(), 18) + "@X01 |@X03 " +
         kit::inertText(request.title(), 33) + " @X01|";
}

void logRequest(const RequestRecord& request) {
  logRequest(appState().appNodeConfig.doorDirectory(), request);
}

void logRequest(std::string_view door_directory, const RequestRecord& request) {
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  SaveUndo undo;
  logRequest(log, request, undo);
  log.close();
}

void logRequest(SharedRecordFile& log, const RequestRecord& request, SaveUndo& undo) {
  undo.noteLength(log);
  std::uint16_t code = log.tryAppend(request.span());
  if (code != dos::error::kNone) undo.fail(code, "write", log.name());

  // Built while the log is still locked, so two saves cannot interleave
  // their bulletins, and put in place whole.
  const std::uint32_t count = log.recordCount();
  const std::uint32_t first = count > kBulletinRows ? count - kBulletinRows : 0;
  std::string text;
  for (std::string_view line : {kTop, kHeading, kRule}) text.append(line).append(kLineEnd);
  RequestRecord shown;
  for (std::uint32_t i = first; i < count; ++i) {
    log.readRecord(i, shown.span());
    text.append(bulletinRow(shown)).append(kLineEnd);
  }
  for (std::string_view line : {kBottomRule, kFooter}) text.append(line).append(kLineEnd);

  // The raw services, so that a failure first gives the log its old length
  // (the old bulletin stays: the replacement is abandoned).
  const std::string name(kBulletinName);
  dos::Handle handle = 0;
  code = dos::createReplacement(name, handle);
  if (code != dos::error::kNone) undo.fail(code, "create", name);
  std::size_t written = 0;
  code = dos::writeFile(handle, text.data(), text.size(), written);
  if (code == dos::error::kNone && written != text.size()) code = kShortWrite;
  if (code != dos::error::kNone) {
    dos::abandonReplacement(handle);
    undo.fail(code, "write", name);
  }
  code = dos::commitReplacement(handle);
  if (code != dos::error::kNone) undo.fail(code, "rename", name);
}

}  // namespace app
