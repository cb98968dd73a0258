// The terminal library, loaded when a terminal is the sysop's console: a
// door under a server (ARTDESK_CONSOLE=none or monitor:PATH) never draws,
// and mapping ncursesw and tinfo at every start (their relocations and
// symbol binding under -z now) was a tenth of a headless start's CPU. The
// programs do not link it; the terminal's files (terminal_state.h) call it
// through this table, which has the few functions and variables they use.
//
//   std::string error;
//   const CursesLibrary* curses = loadCursesLibrary(error);
//   if (curses == nullptr) ...  // error: "libncursesw.so.6: <dlerror()>"
//   curses->wmove(curses->standardScreen(), 0, 0);
//
// The library is asked for by its soname, fixed at build time, and found
// as the program's own shared libraries are (never in the current
// directory); it is loaded once, with every symbol bound at load
// (RTLD_NOW), and stays loaded.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
// Functions only: a macro of the same name would rewrite the table's calls.
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <ncursesw/curses.h>

#include <optional>
#include <string>

namespace host {

struct CursesLibrary {
  decltype(&::newterm) newterm;
  decltype(&::set_term) set_term;
  decltype(&::delscreen) delscreen;
  decltype(&::endwin) endwin;
  decltype(&::raw) raw;
  decltype(&::noecho) noecho;
  decltype(&::nonl) nonl;
  decltype(&::keypad) keypad;
  decltype(&::meta) meta;
  decltype(&::intrflush) intrflush;
  decltype(&::scrollok) scrollok;
  decltype(&::clearok) clearok;
  decltype(&::tigetstr) tigetstr;
  decltype(&::has_colors) has_colors;
  decltype(&::start_color) start_color;
  decltype(&::init_pair) init_pair;
  decltype(&::setcchar) setcchar;
  decltype(&::wmove) wmove;
  decltype(&::wadd_wch) wadd_wch;
  decltype(&::wnoutrefresh) wnoutrefresh;
  decltype(&::doupdate) doupdate;
  decltype(&::resize_term) resize_term;
  decltype(&::curs_set) curs_set;
  decltype(&::beep) beep;
  // The library's variables, read through their addresses.
  WINDOW** stdscr_at;
  WINDOW** curscr_at;
  int* lines_at;
  int* cols_at;
  int* colors_at;
  int* color_pairs_at;

  WINDOW* standardScreen() const { return *stdscr_at; }
  WINDOW* currentScreen() const { return *curscr_at; }
  int lines() const { return *lines_at; }
  int columns() const { return *cols_at; }
  int colours() const { return *colors_at; }
  int colourPairs() const { return *color_pairs_at; }
};

// The loaded library, or nullptr with `error` set to the file and the
// loader's reason (a missing library, or one without a symbol the table
// needs). A failure is answered again the same way, without trying again.
const CursesLibrary* loadCursesLibrary(std::string& error);
// Loads `file` (a soname or an absolute path) and finds the table's
// symbols in it and the libraries it needs, uncached; nullopt with
// `error` naming the file and the loader's reason when it cannot. For tests and
// loadCursesLibrary.
std::optional<CursesLibrary> openCursesLibrary(const char* file, std::string& error);

}  // namespace host
