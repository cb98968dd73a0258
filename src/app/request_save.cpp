#include "app/request_save.h"

#include <optional>
#include <string>

#include "app/jam_area.h"
#include "app/jam_post.h"
#include "app/message_base.h"
#include "app/save_journal.h"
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
  // area, the log. Each base's journal is played back as soon as its lock
  // is held, before anything there is read.
  SaveJournal journal;
  const std::string base_path = messageBasePath(message_directory);
  std::optional<SharedRecordFile> headers;
  if (!jam || !jam->only) {
    headers.emplace(headerFilePath(message_directory), MessageHeader::kSize);
    recoverSave(BaseKind::Board, {&headers->file()});
    journal.add(boardEntry(*headers, base_path, messages.size()), {&headers->file()});
  }
  std::optional<JamArea> area;
  std::optional<JamAppend> jam_messages;
  if (jam) {
    area.emplace(jam->area, date);
    const std::uint32_t serial =
        jam->address.empty() ? 0
                             : area->takeMsgIdSerials(
                                   jam->address, static_cast<std::uint32_t>(messages.size()), date);
    jam_messages =
        area->prepare(jamMessages(messages, text, *jam, date, dos::utcOffsetSeconds(), serial));
    journal.add(area->journalEntry(*jam_messages), area->files());
  }
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  recoverSave(BaseKind::Log, {&log.file()});
  journal.add(logEntry(log), {&log.file()});
  // Nothing is written before every journal is on the disk, and the save
  // is made when they are gone.
  journal.write();
  if (headers) postMessages(*headers, base_path, messages, text, journal);
  if (area) area->write(*jam_messages, journal);
  logRequest(log, request, journal);
  journal.commit();
  log.close();
  if (area) area->close();
  if (headers) headers->close();
}

}  // namespace app
