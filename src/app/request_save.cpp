#include "app/request_save.h"

#include <optional>
#include <string>

#include "app/jam_area.h"
#include "app/jam_post.h"
#include "app/message_base.h"
#include "app/shared_file.h"
#include "dos/clock.h"

namespace app {

void saveRequest(std::string_view message_directory, std::string_view door_directory,
                 const std::vector<RequestRecord>& messages, const RequestRecord& request,
                 std::string_view text_file) {
  const std::string text = messageText(text_file);
  const std::optional<JamSettings> jam = jamSettings();
  // The time first, as the board's date stamp reads it.
  const dos::DosTime time = dos::getTime();
  const std::uint32_t date = jamDate(dos::getDate(), time);
  // The locks in one order on every node: the board's headers, the JAM
  // area, the log.
  std::optional<SharedRecordFile> headers;
  if (!jam || !jam->only) headers.emplace(headerFilePath(message_directory), MessageHeader::kSize);
  std::optional<JamArea> area;
  if (jam) area.emplace(jam->area, date);
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  SaveUndo undo;
  if (headers) postMessages(*headers, messageBasePath(message_directory), messages, text, undo);
  if (area) {
    const std::uint32_t serial =
        jam->address.empty() ? 0 : nextMsgIdSerial(area->newestMsgId(), jam->address, date);
    area->append(jamMessages(messages, text, *jam, date, dos::utcOffsetSeconds(), serial), undo);
  }
  logRequest(log, request, undo);
  log.close();
  if (area) area->close();
  if (headers) headers->close();
}

}  // namespace app
