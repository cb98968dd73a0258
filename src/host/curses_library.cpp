#include "host/curses_library.h"

#include <dlfcn.h>

#include <optional>

#ifndef ARTDESK_CURSES_SONAME
#define ARTDESK_CURSES_SONAME "libncursesw.so.6"
#endif

namespace host {

namespace {

struct Loaded {
  CursesLibrary table{};
  std::string error;  // empty once every symbol was found
};

template <typename Pointer>
bool find(void* handle, const char* name, Pointer& into, std::string& error) {
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    error = std::string(ARTDESK_CURSES_SONAME) + ": " + (why != nullptr ? why : name);
    return false;
  }
  into = reinterpret_cast<Pointer>(symbol);
  return true;
}

Loaded load() {
  Loaded l;
  void* handle = dlopen(ARTDESK_CURSES_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    l.error = std::string(ARTDESK_CURSES_SONAME) + ": " + (why != nullptr ? why : "cannot be loaded");
    return l;
  }
  CursesLibrary& c = l.table;
  std::string& e = l.error;
  // Stops at the first symbol missing; the rest are not looked for.
  const bool all =
      find(handle, "newterm", c.newterm, e) && find(handle, "set_term", c.set_term, e) &&
      find(handle, "delscreen", c.delscreen, e) && find(handle, "endwin", c.endwin, e) &&
      find(handle, "raw", c.raw, e) && find(handle, "noecho", c.noecho, e) &&
      find(handle, "nonl", c.nonl, e) && find(handle, "keypad", c.keypad, e) &&
      find(handle, "meta", c.meta, e) && find(handle, "intrflush", c.intrflush, e) &&
      find(handle, "scrollok", c.scrollok, e) && find(handle, "clearok", c.clearok, e) &&
      find(handle, "tigetstr", c.tigetstr, e) && find(handle, "has_colors", c.has_colors, e) &&
      find(handle, "start_color", c.start_color, e) && find(handle, "init_pair", c.init_pair, e) &&
      find(handle, "setcchar", c.setcchar, e) && find(handle, "wmove", c.wmove, e) &&
      find(handle, "wadd_wch", c.wadd_wch, e) && find(handle, "wnoutrefresh", c.wnoutrefresh, e) &&
      find(handle, "doupdate", c.doupdate, e) && find(handle, "resize_term", c.resize_term, e) &&
      find(handle, "curs_set", c.curs_set, e) && find(handle, "beep", c.beep, e) &&
      find(handle, "stdscr", c.stdscr_at, e) && find(handle, "curscr", c.curscr_at, e) &&
      find(handle, "LINES", c.lines_at, e) && find(handle, "COLS", c.cols_at, e) &&
      find(handle, "COLORS", c.colors_at, e) && find(handle, "COLOR_PAIRS", c.color_pairs_at, e);
  if (!all) dlclose(handle);
  return l;
}

}  // namespace

const CursesLibrary* loadCursesLibrary(std::string& error) {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.table;
}

}  // namespace host
