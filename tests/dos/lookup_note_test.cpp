// describeLookup: where on Linux a DOS name was looked for, for the line
// that goes with a "File Not Found" screen or a runtime error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/files.h"
#include "temp_tree.h"

namespace {

using dos_test::TempTree;

TEST(LookupNoteTest, NamesThePathLookedAtOrTheDrive) {
  TempTree tree;  // drive T:
  tree.write("Bbs/Other.1", "");
  tree.write("plain", "");
  tree.mkdir("Bbs/CONFIG.9");
  setenv("ARTDESK_DRIVE_G", tree.path("gone").c_str(), 1);
  setenv("ARTDESK_DRIVE_F", tree.path("plain").c_str(), 1);
  unsetenv("ARTDESK_DRIVE_Q");
  struct Row {
    std::string name;
    std::string line;
  };
  const std::vector<Row> rows = {
      // The directory found whatever its case; the missing file as named.
      {"T:\\BBS\\CONFIG.3",
       "T:\\BBS\\CONFIG.3: looked for " + tree.path("Bbs/CONFIG.3") + ", which does not exist"},
      {"t:\\bbs\\config.3",
       "t:\\bbs\\config.3: looked for " + tree.path("Bbs/config.3") + ", which does not exist"},
      {"T:\\NOPE\\CONFIG.3",
       "T:\\NOPE\\CONFIG.3: looked in " + tree.path("NOPE") + ", which does not exist"},
      {"T:\\NOPE\\DEEPER\\CONFIG.3",
       "T:\\NOPE\\DEEPER\\CONFIG.3: looked in " + tree.path("NOPE") + ", which does not exist"},
      {"T:\\PLAIN\\CONFIG.3",
       "T:\\PLAIN\\CONFIG.3: looked in " + tree.path("plain") + ", which is not a directory"},
      {"T:\\BBS\\CONFIG.9",
       "T:\\BBS\\CONFIG.9: looked for " + tree.path("Bbs/CONFIG.9") + ", which is a directory"},
      {"Q:\\BBS\\CONFIG.3",
       "Q:\\BBS\\CONFIG.3: drive Q: is not mapped (ARTDESK_DRIVE_Q is not set)"},
      {"g:\\BBS\\CONFIG.3", "g:\\BBS\\CONFIG.3: drive G: is " + tree.path("gone") +
                                " (ARTDESK_DRIVE_G), which does not exist"},
      {"F:\\CONFIG.3", "F:\\CONFIG.3: drive F: is " + tree.path("plain") +
                           " (ARTDESK_DRIVE_F), which is not a directory"},
      {"1:\\CONFIG.3", "1:\\CONFIG.3: 1: is no drive letter"},
      // A name that is found (a runtime error names it): the path it is.
      {"t:\\bbs\\OTHER.1", "t:\\bbs\\OTHER.1 is " + tree.path("Bbs/Other.1")},
      // A rooted name without a drive is a host path.
      {tree.path("BBS\\CONFIG.3"), tree.path("BBS\\CONFIG.3") + ": looked for " +
                                       tree.path("Bbs/CONFIG.3") + ", which does not exist"},
  };
  for (const Row& row : rows) EXPECT_EQ(dos::describeLookup(row.name), row.line) << row.name;
  unsetenv("ARTDESK_DRIVE_G");
  unsetenv("ARTDESK_DRIVE_F");
}

// A relative name (SYSTEM=BBS, a drive mapped to ".") is shown from the
// current directory, so the sysop sees where the door looked.
TEST(LookupNoteTest, RelativeNamesAreShownFromTheCurrentDirectory) {
  TempTree tree;
  tree.mkdir("Bbs");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(tree.root());
  setenv("ARTDESK_DRIVE_R", ".", 1);
  const std::string relative = dos::describeLookup("bbs\\CONFIG.3");
  const std::string on_drive = dos::describeLookup("R:\\NOPE\\CONFIG.3");
  unsetenv("ARTDESK_DRIVE_R");
  // The tree's own name, as getcwd gives it (a temporary directory may sit
  // behind a symbolic link).
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(before);
  EXPECT_EQ(relative, "bbs\\CONFIG.3: looked for " + cwd + "/Bbs/CONFIG.3, which does not exist");
  EXPECT_EQ(on_drive, "R:\\NOPE\\CONFIG.3: looked in " + cwd + "/NOPE, which does not exist");
}

}  // namespace
