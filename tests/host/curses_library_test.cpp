// The terminal library loaded at run time: the build's soname loads with
// every entry of the table, and its variables are the library's own (a
// screen set up through the table is seen through them); a file that is
// missing, or is no terminal library, is refused with its name and the
// loader's reason.
#include "host/curses_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(CursesLibraryTest, TheBuildsLibraryDrivesAScreenThroughTheTable) {
  std::string error;
  const host::CursesLibrary* c = host::loadCursesLibrary(error);
  ASSERT_NE(c, nullptr) << error;
  EXPECT_EQ(c->standardScreen(), nullptr);  // no screen yet
  unsetenv("LINES");
  unsetenv("COLUMNS");
  std::FILE* out = std::fopen("/dev/null", "w");
  std::FILE* in = std::fopen("/dev/null", "r");
  ASSERT_TRUE(out != nullptr && in != nullptr);
  SCREEN* screen = c->newterm("vt100", out, in);
  ASSERT_NE(screen, nullptr);
  c->set_term(screen);
  EXPECT_NE(c->standardScreen(), nullptr);
  EXPECT_NE(c->currentScreen(), nullptr);
  EXPECT_EQ(c->lines(), 24);
  EXPECT_EQ(c->columns(), 80);
  const char* clear = c->tigetstr("clear");
  ASSERT_TRUE(clear != nullptr && clear != reinterpret_cast<char*>(-1));
  EXPECT_EQ(std::string(clear).substr(0, 3), "\x1b[H");
  EXPECT_EQ(c->wmove(c->standardScreen(), 23, 79), OK);
  EXPECT_EQ(c->wmove(c->standardScreen(), 24, 0), ERR);
  c->endwin();
  c->delscreen(screen);
  std::fclose(out);
  std::fclose(in);
}

TEST(CursesLibraryTest, AFileThatIsNoTerminalLibraryIsRefusedByName) {
  struct Row {
    const char* what;
    const char* file;
    const char* reason;  // a part of the loader's text
  };
  const std::vector<Row> rows = {
      {"missing", "libartdesk-no-such-library.so.0", "cannot open shared object file"},
      {"a library without the functions", "libm.so.6", "undefined symbol: newterm"},
      {"not a library", "/etc/passwd", "/etc/passwd"},
  };
  for (const Row& row : rows) {
    std::string error;
    EXPECT_FALSE(host::openCursesLibrary(row.file, error)) << row.what;
    EXPECT_NE(error.find(row.file), std::string::npos) << row.what << ": " << error;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.what << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << row.what << ": " << error;
  }
}

}  // namespace
