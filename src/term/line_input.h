// Line input and the two prompts (Pause and More).
//
// All keys come from getKey, which may end the program inside the call.
// A read ends early, without a line end, when a sysop chat or macro ran
// during one of its getKey calls (sysopInterrupted).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace kit {

// Removes that many characters left of the cursor on both screens (the
// caller receives 7 bytes per character).
void eraseChars(std::uint8_t count);
// One key applied to a line being typed, with echo.
base::String255 editKey(const base::String255& line, std::uint8_t key, std::uint8_t maxLength);
// A line ended by Enter, which is echoed as a line end.
base::String255 readLine(std::uint8_t maxLength);
// As readLine, but Enter is not echoed.
base::String255 readAnswer(std::uint8_t maxLength);
void pausePrompt();
void morePrompt();

}  // namespace kit
