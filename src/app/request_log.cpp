#include "app/request_log.h"

#include "app/app_state.h"
#include "app/shared_file.h"
#include "base/text.h"
#include "dos/checked_file.h"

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

}  // namespace

std::string requestLogPath(std::string_view door_directory) {
  return std::string(door_directory) + "\\Brackvel.Dat";
}

std::string bulletinRow(const RequestRecord& request) {
  return "|@X03 " + base::fitText(request.requester(), 18) + "@X01 |@X03 " +
         base::fitText(request.artist(), 18) + "@X01 |@X03 " + base::fitText(request.title(), 33) +
         " @X01|";
}

void logRequest(const RequestRecord& request) {
  logRequest(appState().appNodeConfig.doorDirectory(), request);
}

void logRequest(std::string_view door_directory, const RequestRecord& request) {
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  log.append(request.span());

  // Built while the log is still locked, so two saves cannot interleave
  // their bulletins, and put in place whole.
  const std::uint32_t count = log.recordCount();
  const std::uint32_t first = count > kBulletinRows ? count - kBulletinRows : 0;
  dos::TextWriter bulletin;
  bulletin.createReplacement(kBulletinName);
  bulletin.writeLine(kTop);
  bulletin.writeLine(kHeading);
  bulletin.writeLine(kRule);
  RequestRecord shown;
  for (std::uint32_t i = first; i < count; ++i) {
    log.readRecord(i, shown.span());
    bulletin.writeLine(bulletinRow(shown));
  }
  bulletin.writeLine(kBottomRule);
  bulletin.writeLine(kFooter);
  bulletin.close();
  log.close();
}

}  // namespace app
