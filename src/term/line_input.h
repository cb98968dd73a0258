// Line input and the two prompts (Pause and More).
//
// All keys come from getKey, which may end the program inside the call.
// A read ends early, without a line end, when a sysop chat or macro ran
// during one of its getKey calls (sysopInterrupted). Both prompts erase
// themselves (and the More prompt its answer) once answered, so the text
// that follows goes on where the prompt began.
//
//   base::String255 name = readLine(40);  // Enter echoed as CR LF
//   morePrompt();
//   if (doorState().stopRequested) ...    // the caller answered N
#pragma once

#include <cstdint>
#include <string_view>

#include "base/counted_string.h"

namespace kit {

// Colour-coded prompt texts; 27 and 24 visible characters.
inline constexpr std::string_view kPausePromptText =
    "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";
inline constexpr std::string_view kMorePromptText =
    "@X02(@X06Pause@X02)@X01...@X03More@X02(@X06Y@X02/@X06n@X02/@X06ns@X02)@X07? ";

// Removes that many characters left of the cursor on both screens (the
// caller receives 7 bytes per character).
void eraseChars(std::uint8_t count);
// One key applied to a line being typed, with echo: BS removes the last
// character, Ctrl-X the whole line, 32..255 are added while the line is
// shorter than maxLength; every other key is ignored.
base::String255 editKey(const base::String255& line, std::uint8_t key, std::uint8_t maxLength);
// A line ended by Enter, which is echoed as a line end.
base::String255 readLine(std::uint8_t maxLength);
// As readLine, but Enter is not echoed.
base::String255 readAnswer(std::uint8_t maxLength);
// "Space to Resume": waits for Enter or space.
void pausePrompt();
// "More(Y/n/ns)": N sets stopRequested, NS nonStopRequested.
void morePrompt();

}  // namespace kit
