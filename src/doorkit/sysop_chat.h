// The sysop chat: the sysop breaks into the call and types with the caller.
//
// F1 in getKey toggles chatActive and runs sysopChat; ESC on the local
// keyboard during a chat clears chatActive and runs it. With chatActive
// false it only sends the end-of-chat text, so the F1 or ESC that ends a
// chat is answered inside the chat's own getKey call.
#pragma once

#include <string_view>

namespace kit {

// The end-of-chat text for F1 or ESC, sent with sendColourText.
inline constexpr std::string_view kChatEndedText = "\r\n\nEnding Chat.\r\n";

// chatActive false: sends the end-of-chat text and returns. chatActive true:
// runs one chat and returns when chatActive has become false.
void sysopChat();

}  // namespace kit
