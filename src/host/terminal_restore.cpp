// Giving the sysop's terminal back: at the end (and at exit) with the last
// screen printed on the normal screen, and from the crash path with
// async-signal-safe calls only, on what openTerminal left in plain globals.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/terminal.h"
#include "host/terminal_state.h"

namespace host {

namespace {
using namespace terminal_state;

// What the crash path needs, kept in plain globals it can use without
// allocating or locking. (The modes come back with every held terminal's.)
volatile sig_atomic_t g_modes_changed = 0;
int g_signal_out_fd = -1;
char g_reset_text[128];
std::size_t g_reset_length = 0;
// The monitor's socket file, for the crash path to remove.
volatile sig_atomic_t g_monitor_listening = 0;
char g_monitor_path[PATH_MAX];

void appendReset(const char* cap) {
  if (!usable(cap)) return;
  std::size_t n = std::strlen(cap);
  if (g_reset_length + n > sizeof g_reset_text) return;
  std::memcpy(g_reset_text + g_reset_length, cap, n);
  g_reset_length += n;
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void restoreAtExit() { restoreTerminal(); }
}  // namespace

namespace terminal_state {

void armCrashRestore(int out_fd) {
  const CursesLibrary& c = *term().curses;
  g_reset_length = 0;
  appendReset(c.tigetstr("sgr0"));
  appendReset(c.tigetstr("cnorm"));
  appendReset(c.tigetstr("rmcup"));
  g_signal_out_fd = out_fd;
  g_modes_changed = 1;
}

void armMonitorRemoval(const std::string& absolute_path) {
  g_monitor_listening = absolute_path.size() < sizeof g_monitor_path ? 1 : 0;
  if (g_monitor_listening != 0) {
    std::memcpy(g_monitor_path, absolute_path.c_str(), absolute_path.size() + 1);
  }
}

void restoreAtExitOnce() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(restoreAtExit);
}

}  // namespace terminal_state

void restoreTerminal() {
  if (std::unique_ptr<Monitor>& monitor = monitorSlot()) {
    g_monitor_listening = 0;
    monitor->end("the door ended");
    monitor.reset();  // removes the socket file
  }
  Terminal& t = term();
  if (!t.open) return;
  t.open = false;
  t.curses->endwin();
  g_modes_changed = 0;
  if (t.alternate_screen && !t.last.empty()) writeAll(t.out_fd, lastScreenText(t));
  t.saved.giveBack();
  t.curses->delscreen(t.screen);
  t.screen = nullptr;
  closeFiles(t);
  t.keys.clear();
  t.decoder = KeyDecoder{};
}

void restoreTerminalFromSignal() {
  if (g_monitor_listening != 0) {
    g_monitor_listening = 0;
    unlink(g_monitor_path);
  }
  if (g_modes_changed == 0) return;
  g_modes_changed = 0;
  ssize_t ignored = write(g_signal_out_fd, g_reset_text, g_reset_length);
  (void)ignored;
}

}  // namespace host
