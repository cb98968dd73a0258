// Saving a request: its messages, its log record and the bulletin, posted
// as one unit.
//
// The message text is read first; then the door takes the header file's
// append lock and, holding it, the request log's (always in this order,
// so two nodes never wait for each other). Under both, for each message
// the numbered text file and then its header, then the log record, then
// the bulletin rebuilt from the log. Nothing of the request is written
// before both locks are held, so a call that ends while it waits for them
// (the wait watches the call: a hang-up or the time limit) leaves nothing
// behind; and since the lock is held once for the whole request, sixteen
// nodes saving to every artist at once each wait for the others' whole
// saves, never for a turn between two messages. The save is journaled
// (save_journal.h): a failure part-way (a full disk) gives every file back
// before the runtime error (the header file and the log at their old
// lengths, the request's text files removed, the old bulletin in place),
// and a door cut off part-way (SIGKILL, a crash, a power loss) leaves it
// to the next door that takes one of the locks. Another node sees a
// request whole or not at all.
//
//   RequestRecord r;  ...
//   saveRequest("C:\\MSG", "C:\\DOOR", oneMessagePerArtist(r, roster), r, "tmpmsg.3");
#pragma once

#include <string_view>
#include <vector>

#include "app/request_log.h"

namespace app {

// `messages`: the request once per addressed artist, in posting order;
// `request`: the record the log takes (for a request to all artists its
// artist reads "ALL Artists"). The bulletin is rebuilt in the current
// directory.
void saveRequest(std::string_view message_directory, std::string_view door_directory,
                 const std::vector<RequestRecord>& messages, const RequestRecord& request,
                 std::string_view text_file);

}  // namespace app
