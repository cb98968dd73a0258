// The sysop status bar: rows 1 and 2 of the local screen, written straight
// into the colour text buffer, so the console window below never scrolls
// or clears it. The caller's name and detail come from the node files and
// show as kit::shownText has them (a control byte as \xNN).
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

enum class BarKind : std::uint8_t {
  BarFull = 1,   // every field of both rows
  BarClock = 3,  // time left (when there is a caller name) and free memory
  BarPaint = 4,  // both rows blank in the bar attribute
  BarFlags = 5,  // the flags field
  BarErase = 6,  // both rows blank, black on black
};

// Draws regardless of doorInfo.statusBarShown; callers draw only while the
// bar is shown (BarErase when hiding it).
void drawStatusBar(BarKind kind);

// The text's characters from (column, row) on, attribute fg + 16 * bg
// (mod 256). Touches neither the console nor the door's cursor.
void putBarText(std::uint8_t column, std::uint8_t row, std::string_view text,
                std::uint8_t foreground, std::uint8_t background);

// Keeps the cursor's window-relative place and sets the console window to
// rows 3..bottomRow with the bar shown, else 1..bottomRow.
void setLocalWindow();

}  // namespace kit
