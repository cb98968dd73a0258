// TerminalState: what the sysop's terminal's own files share (terminal.cpp
// opens it; terminal_render.cpp draws on it; terminal_keys.cpp reads its
// keys; terminal_restore.cpp gives it back, at the end and from the crash
// path). Not for use outside them: the rest of the program goes through
// host/terminal.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/curses_library.h"
#include "host/keys.h"
#include "host/monitor.h"
#include "host/terminal.h"
#include "host/terminal_modes.h"

namespace host::terminal_state {

using Clock = std::chrono::steady_clock;

// How long a lone ESC waits for the rest of a function-key sequence.
constexpr auto kEscapeWait = std::chrono::milliseconds(50);
constexpr std::uint32_t kNeverDrawn = 0xFFFFFFFF;
constexpr int kColumns = 80;  // the screen image is always 80 cells wide

enum class ColourModel { kMonochrome, kEight, kSixteen };

struct Terminal {
  bool open = false;
  const CursesLibrary* curses = nullptr;  // loaded when a terminal opens
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int in_fd = -1;
  int out_fd = -1;
  int own_fd = -1;  // a tty opened by path
  bool input_closed = false;
  bool alternate_screen = false;
  HeldModes saved;  // the modes found, given back at the end
  ColourModel colours = ColourModel::kMonochrome;
  std::vector<std::uint32_t> shadow;  // cells as last drawn, by screen cell
  std::vector<std::uint16_t> last;    // the last screen image, for the normal screen at exit
  int rows = 0;
  int view_top = 0;  // the first screen row shown, when the terminal has fewer rows
  int cursor_visibility = -1;
  KeyDecoder decoder;
  std::deque<PcKey> keys;
  Clock::time_point last_byte{};
};

// The one terminal of the process.
Terminal& term();
// The monitor, when ARTDESK_CONSOLE is "monitor:PATH" and it listens.
std::unique_ptr<Monitor>& monitorSlot();

// A terminfo capability the terminal has (tigetstr answers null or -1 for
// one it lacks).
inline bool usable(const char* cap) { return cap != nullptr && cap != reinterpret_cast<char*>(-1); }

// Closes what openTerminal opened for the terminal (not the shared stdio).
void closeFiles(Terminal& t);

// Rendering: the colour pairs for the terminal's colour model, and the last
// screen as text with colours for the normal screen once the full-screen
// mode is left.
void setUpColours(Terminal& t);
std::string lastScreenText(const Terminal& t);

// The restore path. armCrashRestore keeps what the crash path writes to
// out_fd (the terminfo resets of the terminal just set up) in plain globals;
// armMonitorRemoval keeps the monitor's socket file for it to remove.
// restoreAtExitOnce has restoreTerminal run at exit.
void armCrashRestore(int out_fd);
void armMonitorRemoval(const std::string& absolute_path);
void restoreAtExitOnce();

}  // namespace host::terminal_state
