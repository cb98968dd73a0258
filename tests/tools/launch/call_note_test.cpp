// The note a call writes when it takes its node: every value reads back
// byte for byte and stays on its line whatever a caller's name holds, a
// text that is no note is refused rather than half read, and how a call
// came reads as `who` shows it.
#include "launch/call_note.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using tools::CallNote;
using tools::callNoteText;
using tools::CallWay;
using tools::parseCallNote;

// Sends notes through callNoteText and back through parseCallNote and expects an equal CallNote,
// then feeds parseCallNote texts it must refuse, and last turns a CallWay into the words shown for
// it. The first test walks a table in which hard values (a negative start time, an empty name,
// control bytes, backslashes, bytes from 80h up) sit beside plain ones. The tests share no state,
// so a row can be added to one table without touching the others.
TEST(CallNote, EveryValueReadsBackAndStaysOnItsLine) {
  struct Row {
    const char* name;
    CallNote note;
    std::size_t lines;
  };
  const Row rows[] = {
      {"a server's call through a board",
       {4242, 1767020520, "Ann Caller", {"rlogin", "The Ink Well", ""}},
       5},
      {"a server's call without a board", {7, 0, "Bo", {"telnet", "", ""}}, 4},
      {"a launcher's call", {99999, -5, "Ada Lovelace", {"door32", "", "DOOR32.SYS"}}, 5},
      {"an empty caller's name", {1, 1, "", {"door32", "", "DOOR32.SYS"}}, 5},
      {"controls, a line end and backslashes in the name",
       {12, 34, "Eve\x1b[2J\r\nvia telnet\\x41\x7f\\", {"rlogin", "Caf\x82 \\Ink", ""}},
       5},
      {"every byte of CP437 from 80h up", {3, 4, "\x80\xB0\xDB\xFF", {"door32", "", "X"}}, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = callNoteText(row.note);
    // Pid, start, caller and way take a line apiece; a board or a drop file's name adds a fifth.
    // {"telnet", "", ""} therefore gives 4, and an empty caller still keeps its line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(row.lines)) << text;
    EXPECT_TRUE(std::none_of(text.begin(), text.end(),
                             [](char c) {
                               // With a signed char a byte from 80h up is negative and would count
                               // as below 20h, so the CP437 row would fail without this cast.
                               const auto b = static_cast<unsigned char>(c);
                               return (b < 0x20 && c != '\n') || b == 0x7F;
                             }))
        << "no control byte but the line ends: " << text;
    const auto read = parseCallNote(text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, row.note);
  }
}

TEST(CallNote, TextsThatAreNoNote) {
  const std::string sound = "pid 42\nstarted 100\ncaller Ann\nvia rlogin\n";
  // The rows below vary this text, so it has to parse first; otherwise their refusals would prove
  // nothing.
  ASSERT_TRUE(parseCallNote(sound).has_value());
  // An unknown field name is skipped, while a known one given twice is refused, as the row with a
  // second caller line shows.
  EXPECT_TRUE(parseCallNote(sound + "board Ink\nseat 4\nnewer field\n").has_value())
      << "a newer writer's fields are left out";
  struct Row {
    const char* name;
    std::string text;
  };
  const Row rows[] = {
      {"an empty file", ""},
      {"no pid", "started 100\ncaller Ann\nvia rlogin\n"},
      {"no start", "pid 42\ncaller Ann\nvia rlogin\n"},
      {"no caller", "pid 42\nstarted 100\nvia rlogin\n"},
      {"no launcher", "pid 42\nstarted 100\ncaller Ann\n"},
      {"an empty launcher", "pid 42\nstarted 100\ncaller Ann\nvia \n"},
      {"pid 0", "pid 0\nstarted 100\ncaller Ann\nvia rlogin\n"},
      {"a negative pid", "pid -42\nstarted 100\ncaller Ann\nvia rlogin\n"},
      {"a start that is no number", "pid 42\nstarted 10:02\ncaller Ann\nvia rlogin\n"},
      {"CR LF line ends", "pid 42\r\nstarted 100\r\ncaller Ann\r\nvia rlogin\r\n"},
      {"a field named twice", sound + "caller Bob\n"},
      {"a line without a name", sound + " Ann\n"},
      {"a backslash without its code", "pid 42\nstarted 100\ncaller A\\nn\nvia rlogin\n"},
      {"a code cut short at the end", "pid 42\nstarted 100\ncaller Ann\\x4\nvia rlogin\n"},
      {"a code that is no hex", "pid 42\nstarted 100\ncaller Ann\\xG1\nvia rlogin\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(parseCallNote(row.text).has_value());
  }
}

TEST(CallNote, HowACallCameAsWhoShowsIt) {
  struct Row {
    CallWay way;
    std::string text;
  };
  const Row rows[] = {
      {{"rlogin", "The Ink Well", ""}, "The Ink Well (rlogin)"},
      {{"telnet", "Harbour Lights BBS", ""}, "Harbour Lights BBS (telnet)"},
      {{"telnet", "", ""}, "telnet"},
      {{"door32", "", "DOOR32.SYS"}, "door32 (DOOR32.SYS)"},
  };
  // A board is shown before the way; without one, the drop file's name goes in brackets after it.
  for (const Row& row : rows) EXPECT_EQ(tools::callWayText(row.way), row.text);
}

}  // namespace
