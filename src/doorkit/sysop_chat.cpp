#include "doorkit/sysop_chat.h"

#include "doorkit/door_state.h"
#include "term/output.h"

namespace kit {

void sysopChat() {
  if (!doorState().chatActive) {
    sendColourText(kChatEndedText);
    return;
  }
  // The chat session itself (greeting, both sides typing, word wrap, EXIT)
  // is not written yet: a started chat returns at once and stays active
  // until the next F1 or ESC ends it.
}

}  // namespace kit
