// The local ANSI interpreter: makes the local screen show what a plain text
// sent to the caller shows on an ANSI terminal.
//
// Text is fed one byte at a time; the interpreter draws through the text
// console inside the door's window and keeps its state in DoorState between
// calls, so a sequence split across two writes still works. Understood:
// ESC [ row ; col H (or f), A B C D moves (clamped to 25 rows, 80 columns),
// 2J, K, m (0 1 5 7 30-37 40-47, unless localColourOff), s, u, and the form
// feed as a clear. ESC and a byte other than "[" drop both; a sequence with
// an unknown final byte is abandoned at it.
//
//   for (char c : std::string_view("\x1b[1;31mHi")) interpretChar(c);  // light red "Hi"
#pragma once

#include <cstdint>

namespace kit {

void interpretChar(char c);

// One byte inside ESC [: a parameter character, or the final byte.
void dispatchSequence(char c);

// Takes the first parameter off ansiParameters: "12;40" gives 12, then 40;
// an empty part gives 0.
std::int16_t nextParameter();

// Back to text, with no parameters.
void endSequence();

}  // namespace kit
