// The sysop's screen: the stand-in's video memory shown on the sysop's
// terminal (host/terminal.h), redrawn at most every kRenderInterval while
// output flows, at once before the idle wait blocks, and at exit; and, for
// tests, the screen dump file (ARTDESK_SCREEN_DUMP). Internal to dos: the
// console opens and closes it, the keyboard test paces it.
#pragma once

#include <chrono>
#include <cstdint>

namespace dos {

constexpr auto kRenderInterval = std::chrono::milliseconds(15);

// Opens the terminal as ARTDESK_CONSOLE says (a monitor's %n made the node
// number, settings.h) and answers the screen's row count: ARTDESK_ROWS when set, else the
// terminal's own rows (kMinRows to kMaxRows), else 25 (headless, or a terminal that reports
// nothing).
int openSysopScreen();
constexpr int kMinRows = 4;
constexpr int kMaxRows = 100;

// Draws what changed since the last drawing, now.
void renderSysopScreen();
// Draws when something changed and the last drawing is kRenderInterval old.
void renderSysopScreenIfDue();
// The monotonic microsecond at which a change not drawn yet is due (0: none).
std::int64_t sysopScreenDeadlineUs();
// Something changed since the last drawing (cells or the cursor).
bool sysopScreenChanged();
// The last drawing, then the terminal given back. Safe more than once.
void closeSysopScreen();

}  // namespace dos
