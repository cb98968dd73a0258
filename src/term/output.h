// Output of the door: every text reaches the caller (unless the call is
// local), the capture file (while capture is on) and the local screen.
//
// Plain text (sendText, sendLine) goes to the caller unchanged and is drawn
// locally through the ANSI interpreter. Colour-coded text (sendColourText,
// sendColourLine) carries "@X<b><f>" colour codes, "@" tokens ("@CLS@"
// clears the screen) and the pause character (byte 1); the codes become
// ANSI sequences for an ANSI caller and nothing for an ASCII one, and the
// visible characters are drawn locally with the screen writer at the door's
// own cursor (localColumn, localRow).
//
// A bright foreground forgets the background sent last, so the next code
// sends its background again (its reset takes the caller out of bold):
//
//   sendColourLine("@X1FWelcome@X07");  // "\e[0;34;44m\e[0;1mWelcome\e[0m\e[37m\r\n"
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Texts are at most 255 characters; a longer one is cut. The line ends of
// sendLine and sendColourLine come after the cut and are never lost; a
// colour code or token ends with the text, before the line end.
void sendRaw(std::string_view text);
void sendText(std::string_view text);
void sendLine(std::string_view text);
void sendColourText(std::string_view text);
void sendColourLine(std::string_view text);
// Shows the text as the characters it holds, in the colours set last, as a
// colour-coded write (charsShown counts them): no "@" code, token or pause
// in it acts, and each control byte shows as \xNN (kit::shownText).
void sendCallerText(std::string_view text);
// Sends the text and draws it at (localColumn, localRow) in the console's
// attribute: CR goes to column 1 of the next row, LF draws nothing, BS
// blanks the cell to the left (at column 1, that cell), a character past
// column 80 goes to the next row, and a row past bottomRow scrolls the
// window up one line.
void echoText(std::string_view text);

void hideCursor();
void showCursor();
// Absolute screen coordinates, from 1.
void placeCursor(std::uint8_t column, std::uint8_t row);

}  // namespace kit
