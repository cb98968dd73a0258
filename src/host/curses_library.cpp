/*
 * Opens the curses library at run time and fills a table with the addresses of its functions and
 * variables. openCursesLibrary does the work for a given file, using Finder for each symbol, and
 * yields a complete table or none. loadCursesLibrary calls it once for the built-in soname and
 * keeps the outcome, good or bad, for later calls.
 */
#include "host/curses_library.h"

#include <dlfcn.h>

#include <optional>

#ifndef ARTDESK_CURSES_SONAME
#define ARTDESK_CURSES_SONAME "libncursesw.so.6"
#endif

namespace host {

namespace {

// "<file>: <reason>", the file named once (the loader's text mostly names it).
std::string failure(const char* file, const char* why, const char* otherwise) {
  // dlerror() may return null, which a std::string must not be built from.
  const std::string reason = why != nullptr ? why : otherwise;
  if (reason.find(file) != std::string::npos) return reason;
  return std::string(file) + ": " + reason;
}

struct Loaded {
  std::optional<CursesLibrary> table;
  std::string error;
};

struct Finder {
  void* handle;
  const char* file;
  std::string& error;

  // Pointer is deduced from the table member, and the cast checks nothing: name and member must be
  // paired correctly by hand. For a variable, dlsym gives its address, hence the extra level of
  // pointer.
  template <typename Pointer>
  bool operator()(const char* name, Pointer& into) const {
    // Clears any older message, so the one read after a failed dlsym is about this symbol.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) {
      error = failure(file, dlerror(), name);
      return false;
    }
    into = reinterpret_cast<Pointer>(symbol);
    return true;
  }
};

}  // namespace

std::optional<CursesLibrary> openCursesLibrary(const char* file, std::string& error) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = failure(file, dlerror(), "cannot be loaded");
    return std::nullopt;
  }
  CursesLibrary c{};
  const Finder find{handle, file, error};
  // Stops at the first symbol missing; the rest are not looked for.
  const bool all =
      find("newterm", c.newterm) && find("set_term", c.set_term) &&
      find("delscreen", c.delscreen) && find("endwin", c.endwin) && find("raw", c.raw) &&
      find("noecho", c.noecho) && find("nonl", c.nonl) && find("keypad", c.keypad) &&
      find("meta", c.meta) && find("intrflush", c.intrflush) && find("scrollok", c.scrollok) &&
      find("clearok", c.clearok) && find("tigetstr", c.tigetstr) &&
      find("has_colors", c.has_colors) && find("start_color", c.start_color) &&
      find("init_pair", c.init_pair) && find("setcchar", c.setcchar) && find("wmove", c.wmove) &&
      find("wadd_wch", c.wadd_wch) && find("wnoutrefresh", c.wnoutrefresh) &&
      find("doupdate", c.doupdate) && find("resize_term", c.resize_term) &&
      find("curs_set", c.curs_set) && find("beep", c.beep) && find("stdscr", c.stdscr_at) &&
      find("curscr", c.curscr_at) && find("LINES", c.lines_at) && find("COLS", c.cols_at) &&
      find("COLORS", c.colors_at) && find("COLOR_PAIRS", c.color_pairs_at);
  // The addresses already found die with the handle, so the partly filled table is dropped too.
  if (!all) {
    dlclose(handle);
    return std::nullopt;
  }
  return c;  // the library stays loaded
}

const CursesLibrary* loadCursesLibrary(std::string& error) {
  // Initialised on the first call only, even if threads race. The returned pointer leads into this
  // object, so callers must not free it.
  static const Loaded loaded = [] {
    Loaded l;
    l.table = openCursesLibrary(ARTDESK_CURSES_SONAME, l.error);
    return l;
  }();
  if (!loaded.table) {
    error = loaded.error;
    return nullptr;
  }
  return &*loaded.table;
}

}  // namespace host
