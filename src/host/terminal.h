// The sysop's terminal: renders the stand-in's text screen with ncurses and
// decodes the terminal's keys into PC keys. No POSIX or ncurses header is
// exposed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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
// uses stdin/stdout. Answers false (and stays headless) when it cannot.
bool openTerminal(std::string_view setting, bool stdio_taken);
// Someone watches the local screen (a terminal is open).
bool terminalWatched();
// Draws what changed since the last call.
void renderScreen(const ScreenImage& image);
// The next decoded key, if one is waiting (never blocks). The terminal is
// read only when no decoded key waits, a small block at a time, so a flood
// of typing stays in the kernel.
std::optional<PcKey> pollTerminalKey();
// Decoded keys not taken yet (at most one block's worth), for tests.
std::size_t terminalKeysWaiting();
// The rows of the sysop's terminal as it reports them; 0 when none is open
// or it reports nothing.
int terminalRows();
// Sounds the bell on the sysop's terminal.
void ringBell();
// Leaves the terminal as it was found, keeping the last screen readable.
// Safe to call more than once and from a signal handler's path.
void restoreTerminal();

// The descriptor keys come from, for the idle wait; -1 when headless or the
// terminal went away.
int terminalInputFd();
// The crash path: puts the terminal modes back with async-signal-safe calls
// only (no last screen).
void restoreTerminalFromSignal();

}  // namespace host
