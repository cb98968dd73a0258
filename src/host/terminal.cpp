// Opening the sysop's terminal (or its monitor) and what the rest of the
// program asks about it. Drawing is in terminal_render.cpp, keys in
// terminal_keys.cpp, giving the terminal back in terminal_restore.cpp.
#include "host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "host/cp437.h"
#include "host/monitor.h"
#include "host/process.h"
#include "host/terminal_modes.h"
#include "host/terminal_state.h"

namespace host {

namespace terminal_state {

Terminal& term() {
  static Terminal t;
  return t;
}

std::unique_ptr<Monitor>& monitorSlot() {
  static std::unique_ptr<Monitor> m;
  return m;
}

void closeFiles(Terminal& t) {
  if (t.out != nullptr) std::fclose(t.out);
  if (t.in != nullptr) std::fclose(t.in);
  if (t.own_fd >= 0) close(t.own_fd);
  t.out = t.in = nullptr;
  t.own_fd = -1;
}

}  // namespace terminal_state

namespace {
using namespace terminal_state;

// ncursesw draws UTF-8 only under a UTF-8 character type; the sysop's
// terminal is taken to be one.
void chooseUtf8Locale() {
  std::setlocale(LC_CTYPE, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool openMonitor(const std::string& path) {
  std::unique_ptr<Monitor>& monitor = monitorSlot();
  if (monitor) return true;
  std::string error;
  monitor = Monitor::open(path, error);
  if (!monitor) {
    static bool said = false;  // a BBS's log needs it once
    if (!said && !stderrIsCallerLine()) {
      writeStderr(
          visibleText("ARTDESK_CONSOLE=monitor:" + path + ": " + error + "; running headless") +
          "\n");
    }
    said = true;
    return false;
  }
  armMonitorRemoval(monitor->path());
  restoreAtExitOnce();
  return true;
}
}  // namespace

bool openTerminal(std::string_view setting, bool stdio_taken) {
  Terminal& t = term();
  if (t.open) return true;
  if (setting.starts_with("monitor:")) {
    return openMonitor(std::string(setting.substr(std::string_view("monitor:").size())));
  }
  if (setting == "none") return false;
  if (setting == "auto" || setting == "stdio") {
    if ((setting == "auto" && stdio_taken) || !isatty(0) || !isatty(1)) return false;
    t.in_fd = 0;
    t.out_fd = 1;
  } else {
    std::string path(setting);
    t.own_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.own_fd < 0) return false;
    if (!isatty(t.own_fd)) {
      closeFiles(t);
      return false;
    }
    t.in_fd = t.out_fd = t.own_fd;
  }
  // Only now is the terminal library needed: a headless door never maps it.
  std::string not_loaded;
  t.curses = loadCursesLibrary(not_loaded);
  if (t.curses == nullptr) {
    static bool said = false;  // a BBS's log needs it once
    if (!said && !stderrIsCallerLine()) {
      writeStderr(visibleText("ARTDESK_CONSOLE=" + std::string(setting) + ": " + not_loaded +
                              "; running headless") +
                  "\n");
    }
    said = true;
    closeFiles(t);
    return false;
  }
  std::string not_held;
  std::optional<HeldModes> found = HeldModes::hold(t.in_fd, not_held);
  if (!found) {
    closeFiles(t);
    return false;
  }
  t.saved = std::move(*found);
  chooseUtf8Locale();
  t.out = fdopen(dup(t.out_fd), "w");
  t.in = fdopen(dup(t.in_fd), "r");
  const char* name = std::getenv("TERM");
  if (name == nullptr || *name == '\0') name = "xterm";
  const CursesLibrary& c = *t.curses;
  if (t.out != nullptr && t.in != nullptr) t.screen = c.newterm(name, t.out, t.in);
  if (t.screen == nullptr) {
    t.saved.giveBack();
    closeFiles(t);
    return false;
  }
  c.set_term(t.screen);
  c.raw();
  c.noecho();
  c.nonl();
  c.keypad(c.standardScreen(), FALSE);  // the bytes are decoded here, not by curses
  c.meta(c.standardScreen(), TRUE);
  c.intrflush(c.standardScreen(), FALSE);
  c.scrollok(c.standardScreen(), FALSE);
  setUpColours(t);

  // curses runs in the terminal's full-screen mode; once it is left, the last
  // screen is printed on the normal screen so it stays readable there.
  t.alternate_screen = usable(c.tigetstr("smcup")) && usable(c.tigetstr("rmcup"));
  armCrashRestore(t.out_fd);

  t.shadow.clear();
  t.last.clear();
  t.rows = 0;
  t.view_top = 0;
  t.cursor_visibility = -1;
  t.input_closed = false;
  t.open = true;
  restoreAtExitOnce();
  return true;
}

std::string terminalPathProblem(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : errorText(errno);
  if (!S_ISCHR(st.st_mode)) return "is not a character device";
  return "";
}

bool terminalWatched() {
  const std::unique_ptr<Monitor>& monitor = monitorSlot();
  return term().open || (monitor && monitor->attached());
}

bool stderrOnSysopTerminal() {
  const Terminal& t = term();
  if (!t.open) return false;
  struct stat err {
  }, out{};
  return fstat(STDERR_FILENO, &err) == 0 && fstat(t.out_fd, &out) == 0 && S_ISCHR(err.st_mode) &&
         S_ISCHR(out.st_mode) && err.st_rdev == out.st_rdev;
}

bool terminalNeedsFullFrame() {
  const std::unique_ptr<Monitor>& monitor = monitorSlot();
  return monitor && monitor->wantsFrame();
}

}  // namespace host
