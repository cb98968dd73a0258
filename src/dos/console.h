// The text console: a window over the video memory with its own cursor and
// text attribute, and the keyboard.
//
// Coordinates are window-relative and count from 1. Writing a character acts
// on BEL (bell), BS (one column left unless at the window's left edge,
// erasing nothing), LF (one row down, scrolling the window at its last row)
// and CR (to the left edge); every other byte is drawn as its glyph and the
// cursor advances, past the right edge to the next row's left edge
// (scrolling at the bottom). The console has 80 columns and ARTDESK_ROWS
// rows; with that unset, as many rows as the sysop's terminal has (4..100),
// or 25 when headless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dos/keyboard_buffer.h"

namespace dos {

// Sets up the sysop's terminal (ARTDESK_CONSOLE), the screen (its rows as
// above), the whole-screen window and the attribute 07h. main runs it first.
void consoleStart();
// Draws the last screen and gives the sysop's terminal back; exitProgram
// runs it after the exit steps. Safe to call more than once.
void consoleShutdown();

int screenRows();

struct Window {
  int left, top, right, bottom;  // absolute, from 1
};
// Sets the window (absolute columns and rows) and puts the cursor at its
// top-left corner. A window that does not fit the screen is ignored.
void setWindow(int left, int top, int right, int bottom);
Window currentWindow();

void writeChar(char c);
void writeText(std::string_view text);
void writeLine(std::string_view text);  // text, CR, LF

int cursorColumn();
int cursorRow();
// A position outside the window is ignored.
void moveCursor(int column, int row);
void clearWindow();
void clearToEndOfLine();

std::uint8_t textAttribute();
void setTextAttribute(std::uint8_t attribute);

// Keyboard. keyPressed is the main poll point: it pumps the stand-in's
// devices and, after a run of polls in which nothing happened (no key, no
// output to the screen or a file, no line traffic), blocks in the idle wait
// until something can happen (host/idle.h). readKey waits for a key. An
// extended key reads as 0, then its PC scan code on the next call.
bool keyPressed();
char readKey();
// One poll of a wait for the devices alone (output leaving at the line's
// pace, say) by a caller that does nothing between its polls: as
// keyPressed, but a poll in which nothing happened sleeps at once until
// the next deadline, with no quiet run first (IdlePolicy::pollWaiting).
// Keys waiting in the buffer are no progress to such a waiter (it does not
// read them); a key that comes is, and it wakes the wait.
bool waitForDevices();
// The next keyboard test's idle wait ends by machine time `us`
// (pc::machineMicroseconds) at the latest: something the program watches
// is due then (a timer, the call's clock). The earliest note since the last
// keyboard test holds, for that test only; 0 notes nothing.
void wakeKeyboardTestAt(std::int64_t us);
// Output made so far is no progress for the next keyboard test: a clock
// redrawn while the program waits leaves it as idle as it was, so the wait
// goes back to sleep at once instead of after a new quiet run.
void outputWhileIdle();
// The program took input the keyboard test cannot see (a byte from a
// serial driver's receive ring): the next test counts it as progress, so
// keys the line delivered together are all read before the door sleeps,
// even where taking one shows nothing.
void inputTaken();
// Someone can see the local screen: a terminal shows it or a spy is
// attached to the monitor.
bool sysopScreenWatched();
// The next key readKey would give, left in the buffer (see
// KeyboardBuffer::peek); false when none waits. It takes what the sysop's
// terminal has for the buffer and acts on an ending signal as keyPressed
// does, but it is no poll point (the lines are not pumped) and never
// blocks in the idle wait: a caller that peeks while it waits for
// something else polls and waits its own way.
bool peekKey(KeyboardBuffer::Peeked& next);
// A wait's look for a key it acts on: as peekKey (the buffer filled from
// the sysop's terminal, an ending signal acted on, no poll point), then the
// first extended key whose scan code `wanted` accepts is taken out of the
// buffer wherever it waits, the keys before and after it left in order for
// their reader. Nothing when no such key waits.
std::optional<std::uint8_t> takeExtendedKey(bool (*wanted)(std::uint8_t scan));

// The keyboard buffer holds at most 15 keys (a PC's BIOS buffer); keys
// typed faster than the door takes them wait in the kernel.

}  // namespace dos
