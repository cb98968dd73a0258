// The sysop's terminal: renders the stand-in's text screen with ncurses and
// decodes the terminal's keys into PC keys; or, with "monitor:PATH", offers
// the screen and keyboard to a spy on a Unix-domain socket (host/monitor.h)
// through the same calls. No POSIX or ncurses header is exposed here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/idle.h"

namespace host {

// A PC key: a character (ascii != 0) or an extended key (ascii 0, scan code).
struct PcKey {
  std::uint8_t ascii = 0;
  std::uint8_t scan = 0;
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

struct ScreenImage {
  std::span<const std::uint16_t> cells;  // rows x 80, char low, attribute high
  int rows = 25;
  int cursor_column = 1, cursor_row = 1;  // from 1
  bool cursor_visible = true;
};

// Opens the sysop's terminal as ARTDESK_CONSOLE says: "auto", "stdio", a
// tty path, "monitor:PATH" or "none". `stdio_taken` tells auto that a line
// uses stdin/stdout. Answers false (and stays headless) when it cannot; a
// monitor that cannot listen also says why, once, on stderr (unless stderr
// is the caller's line).
bool openTerminal(std::string_view setting, bool stdio_taken);
// What is wrong with a terminal's path given as ARTDESK_CONSOLE, judged
// without opening it (opening a serial line would raise its modem lines):
// "" when it names a character device, else "does not exist" or "is not a
// character device" (or the system's text for another failure).
std::string terminalPathProblem(const std::string& path);
// Someone watches the local screen (a terminal is open, or a spy is
// attached to the monitor).
bool terminalWatched();
// stderr is the terminal the sysop's screen is drawn on (a line written to
// it now would land in the middle of the screen).
bool stderrOnSysopTerminal();
// A spy attached and has not been shown the screen yet: the next drawing is
// due now, whether or not the screen changed.
bool terminalNeedsFullFrame();
// Draws what changed since the last call (to a spy: the whole screen).
void renderScreen(const ScreenImage& image);
// The next decoded key, if one is waiting (never blocks). The terminal is
// read only when no decoded key waits, a small block at a time, so a flood
// of typing stays in the kernel.
std::optional<PcKey> pollTerminalKey();
// Microseconds until a lone ESC the terminal holds becomes a key (0: due
// now); -1 when it holds none.
std::int64_t terminalKeyDueInUs();
// Decoded keys not taken yet (at most one block's worth), for tests.
std::size_t terminalKeysWaiting();
// The rows of the sysop's terminal as it reports them; 0 when none is open
// or it reports nothing.
int terminalRows();
// Sounds the bell on the sysop's terminal.
void ringBell();
// Leaves the terminal as it was found, keeping the last screen readable; a
// monitor tells its spy the door ended and removes its socket file. Safe to
// call more than once and from a signal handler's path.
void restoreTerminal();

// What the idle wait wakes on: the terminal keys come from, or the
// monitor's listening socket and its spy's socket. Unused entries have fd
// -1 (all of them when headless or the terminal went away).
std::array<WakeFd, 2> terminalWakeFds();
// The crash path: leaves the full-screen mode (or removes the monitor's
// socket file) with async-signal-safe calls only (no last screen); the
// modes come back with every held terminal's (terminal_modes.h).
void restoreTerminalFromSignal();

}  // namespace host
