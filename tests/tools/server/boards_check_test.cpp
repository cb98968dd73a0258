// artdesk-sysop boards check FILE: a sound boards file is one line with
// its number of boards; a broken one has every bad line told on stderr with
// its number and the servers' words for it, exit 2; a file that cannot be
// read is told as such.
#include <gtest/gtest.h>

#include <string>

#include "tool_run.h"

namespace {

using namespace tools_test;

// Every row writes the same path in a temporary directory, so a row's text must replace the
// previous one before the tool reads it; text left over would raise the count or repeat the tag
// inkwell.
TEST(BoardsCheck, ASoundFileIsOneLineWithItsBoards) {
  TempDir root;
  struct Row {
    const char* name;
    std::string text;
    // The number together with its noun, since one board reads "1 board" and three read "3
    // boards".
    std::string count;
  };
  // The second row has five lines, of which the comment and the empty one don't count, leaving
  // inkwell, the indented harbour and net: 3 boards.
  const Row rows[] = {
      {"one board", "inkwell \"The Ink Well\"\n", "1 board"},
      {"boards among comments and blank lines, CR LF and no last line end",
       "# tag name charset sources\r\n\r\ninkwell \"The Ink Well\" utf8 192.0.2.1\r\n"
       "  harbour \"Caf\xC3\xA9 Harbour\" 2001:db8::/32 # ours\r\nnet \"Net\"",
       "3 boards"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = root / "boards";
    writeText(file, row.text);
    const ToolRun r = runTool({"boards", "check", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Standard output is compared whole, so an extra line would fail the row as surely as a wrong
    // count.
    EXPECT_EQ(r.out, file.string() + ": " + row.count + "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Each kind of bad line, alone in a file after a sound one: its line and
// what is wrong, in the words of the servers' log line.
TEST(BoardsCheck, EachKindOfBadLine) {
  TempDir root;
  const std::string address_words =
      " is not a source address (an IPv4 or IPv6 address, with /PREFIX for a network)";
  struct Row {
    const char* name;
    // The bad line without its line end, which the loop adds.
    std::string line;
    std::string problem;
  };
  const Row rows[] = {
      {"a tag of 33 characters", std::string(33, 't') + " \"T\"",
       "the tag '" + std::string(33, 't') + "' is longer than 32 characters"},
      {"a tag of other characters", "ink:The Ink Well:192.0.2.1",
       "the tag 'ink:The' may hold only letters, digits, '.', '_' and '-'"},
      {"a tag taken before, in another case", "OK \"Again\"", "the tag 'OK' is taken by line 1"},
      {"no name", "ink", "the board's name is missing: write it in double quotes after the tag"},
      {"no closing quote", "ink \"The Ink Well", "the board's name has no closing '\"'"},
      {"an empty name", "ink \" \"", "the board's name is empty"},
      {"a name of 61 characters", "ink \"" + std::string(61, 'n') + "\"",
       "the board's name is longer than 60 characters"},
      {"a name that is not UTF-8", "ink \"Caf\xE9\"",
       "the board's name is not UTF-8 text the PC character set can show"},
      {"text glued to the name", "ink \"Ink\"utf8", "a blank must follow the board's name"},
      {"a bad address", "ink \"Ink\" 192.0.2.300", "'192.0.2.300'" + address_words},
      {"a prefix past 32", "ink \"Ink\" 192.0.2.0/33", "'192.0.2.0/33'" + address_words},
      {"a charset after an address", "ink \"Ink\" 192.0.2.1 utf8",
       "the charset 'utf8' goes right after the board's name"},
      {"a word that is neither", "ink \"Ink\" latin1",
       "'latin1' is neither a charset (cp437, utf8 or auto) nor a source address"},
      {"a control byte, shown as a code", "ink \"Ink\x1b[2J\"", "a control byte 0x1B"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = root / "boards";
    writeText(file, "ok \"Ok\"\n" + row.line + "\n");
    const ToolRun r = runTool({"boards", "check", file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // Exact equality also shows that a bad line gets one complaint: the line starting with ink:The
    // lacks a quoted name too, but only its tag is told.
    EXPECT_EQ(r.err,
              "artdesk-sysop: boards check: " + file.string() + " line 2: " + row.problem + "\n");
  }
}

// Several bad lines among sound ones: every one, in line order, each with
// its number; the sound ones say nothing.
TEST(BoardsCheck, EveryBadLineOfAFileIsTold) {
  TempDir root;
  const fs::path file = root / "boards";
  writeText(file,
            "# boards\n"
            "inkwell \"The Ink Well\" utf8 192.0.2.1\n"
            "harbour \"Harbour Lights\n"
            "\n"
            "net \"Net\" 198.51.100.0/24\n"
            "inkwell \"Twice\"\n"
            "odd \"Odd\" 203.0.113.0/24 cp437\n"
            "last \"Last\"\n");
  const ToolRun r = runTool({"boards", "check", file.string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  const std::string head = "artdesk-sysop: boards check: " + file.string();
  // Comparing the whole list checks the number of complaints and their order along with the words.
  EXPECT_EQ(linesOf(r.err),
            (std::vector<std::string>{
                head + " line 3: the board's name has no closing '\"'",
                head + " line 6: the tag 'inkwell' is taken by line 2",
                head + " line 7: the charset 'cp437' goes right after the board's name",
            }));
}

// These failures concern the whole file or the command line, so their messages carry no line
// number.
TEST(BoardsCheck, FilesItCannotTake) {
  TempDir root;
  fs::create_directories(root / "directory");
  writeText(root / "comments", "# no board yet\n\n");
  // One comment line of 1048576 bytes and then a sound board, so the size is the only ground for
  // refusing the file.
  writeText(root / "large", std::string(1024 * 1024, '#') + "\nink \"Ink\"\n");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // after "artdesk-sysop: "
  };
  const std::string dir = (root / "directory").string();
  const std::string missing = (root / "missing").string();
  // A missing file exits 2 but a directory exits 1, although both messages begin with "cannot
  // read". Once check is recognised the messages start with "boards check:", before that with
  // "boards:".
  const Row rows[] = {
      {"a file that names no board",
       {"check", (root / "comments").string()},
       2,
       "boards check: " + (root / "comments").string() + ": it names no board"},
      {"a file larger than 1 MiB",
       {"check", (root / "large").string()},
       2,
       "boards check: " + (root / "large").string() + " is larger than 1 MiB"},
      {"no file there",
       {"check", missing},
       2,
       "boards check: cannot read " + missing + ": No such file or directory"},
      {"a directory", {"check", dir}, 1, "boards check: cannot read " + dir + ": Is a directory"},
      {"no file given", {"check"}, 2, "boards check: give FILE, the boards file"},
      {"an action it does not know",
       {"list", missing},
       2,
       "boards: unknown action 'list': give check FILE"},
      {"no action", {}, 2, "boards: give an action: check FILE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The subcommand goes in front of the row's own arguments, so the row with an empty list runs
    // a bare "boards".
    std::vector<std::string> args = {"boards"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "artdesk-sysop: " + row.line + "\n");
  }
}

}  // namespace
