#include "app/request_save.h"

#include <string>

#include "app/message_base.h"
#include "app/shared_file.h"

namespace app {

void saveRequest(std::string_view message_directory, std::string_view door_directory,
                 const std::vector<RequestRecord>& messages, const RequestRecord& request,
                 std::string_view text_file) {
  const std::string text = messageText(text_file);
  SharedRecordFile headers(headerFilePath(message_directory), MessageHeader::kSize);
  SharedRecordFile log(requestLogPath(door_directory), RequestRecord::kSize);
  SaveUndo undo;
  postMessages(headers, messageBasePath(message_directory), messages, text, undo);
  logRequest(log, request, undo);
  log.close();
  headers.close();
}

}  // namespace app
