// The sysop chat: the sysop breaks into the call and types with the caller.
//
// F1 in getKey toggles chatActive and runs sysopChat; ESC on the local
// keyboard during a chat clears chatActive and runs it. With chatActive
// true, sysopChat greets the caller, marks the call as chatted in the door
// information and then polls getKey itself until chatActive is false: both
// sides type into one shared line that is echoed to both screens, the
// sysop's text in colour 02 and the caller's in 05 (the code goes out once
// per change of side, to an ANSI caller only). BS, TAB (stops every 8
// columns), Ctrl-X and Enter edit the line; a line reading EXIT in any
// letter case ends the chat, and a word that reaches column 80 moves whole
// to the next line. With chatActive false it only sends the end-of-chat
// text, so the F1 or ESC that ends a chat is answered inside the chat's
// own getKey call; the chat loop then sees chatActive false and returns.
//
// Each poll of the chat counts as activity for the inactivity limit; the
// time limit, carrier loss and the sysop's exit keys end the call inside
// the chat as anywhere else (getKey does not return then).
#pragma once

#include <string_view>

#include "base/counted_string.h"

namespace kit {

// The end-of-chat text for F1 or ESC, sent with sendColourText.
inline constexpr std::string_view kChatEndedText = "\r\n\nEnding Chat.\r\n";

// chatActive false: sends the end-of-chat text and returns. chatActive true:
// runs one chat and returns when chatActive has become false.
void sysopChat();

// The word wrap after a character has been added to the chat line; answers
// whether the chat echoes a line end and the carried-over line instead of
// the character. Up to 79 characters nothing happens. A longer line whose
// last character is a blank, or which holds no blank, is emptied (the
// character is then echoed as usual). Otherwise the last word (from the
// last blank on) is rubbed out on both screens, one BS blank BS for the
// blank and each character already shown, and becomes the line:
//
//   "ab " + 77 x "c" (80 characters) -> 77 rub-outs, line 77 x "c", true
//
// A last blank at position 80 or later (a TAB filled the line to exactly 80)
// leaves nothing to carry: the line is emptied and the answer is true.
bool wrapChatLine(base::String255& line);

}  // namespace kit
