// artdesk-sysop messages --jam PATH and message --jam PATH N on JAM areas
// built from bytes: the format's worked example as typed in from its
// listing, areas made here from the layouts, and both spoiled byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "e2e/pty_driver.h"
#include "jam_area.h"
#include "support/event_wait.h"
#include "support/jam_worked_example.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
namespace jam = records::jam;
namespace example = test_support::jam_example;
using Rows = std::vector<std::vector<std::string>>;

// The fields are filled by position, so the order here must stay header, text, index. A fresh copy
// is returned on each call, which lets a test spoil its own area without touching another's.
JamArea workedExample() {
  return {example::headerFile(), example::textFile(), example::indexFile()};
}

// The path from area() has no extension: the readers, and the tests that name a single file,
// append .jhr, .jdt or .jdx to it. SetUp makes only the directory, so a test has no area until it
// writes one or has a call post into it.
class JamReaders : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "msgs"); }
  std::string area() const { return (dir_ / "msgs/artreq").string(); }
  TempDir dir_;
};

// Both outputs are compared as whole strings, so column widths, blank lines and the final newline
// are part of what is checked, not just the values.
TEST_F(JamReaders, TheWorkedExample) {
  workedExample().write(area());
  const ToolRun list = runTool({"messages", "--jam", area()});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.err, "");
  EXPECT_EQ(list.out,
            "#  Date                 From        To          Subject       Attributes\n"
            "1  2024-01-01 12:00:00  Ann Caller  Bob Artist  A lighthouse  local,typelocal\n");

  // The same attribute word is printed in two ways: joined by commas in the list, and here
  // separated by blanks with its hex value after it.
  const ToolRun shown = runTool({"message", "--jam", area(), "1"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "Number:      1\n"
            "Written:     2024-01-01 12:00:00\n"
            "From:        Ann Caller\n"
            "To:          Bob Artist\n"
            "Subject:     A lighthouse\n"
            "Attributes:  local typelocal (00800001h)\n"
            "\n"
            "Hello\n");
}

// Numbers from a base of 5 (a packer dropped the first four), a number
// whose index record is empty, a deleted message still indexed, and an
// echomail message with its addresses and kludges. The dates are the
// writer's wall clock as stored, whatever the reader's time zone.
TEST_F(JamReaders, AnAreaOfSeveralMessages) {
  using jam::Subfield;
  namespace sf = jam::subfield;
  namespace at = jam::attribute;
  // Numbers count up from the base by position: the four entries are messages 5, 6, 7 and 8. The
  // second is the empty index record, so 6 has no message, yet 7 and 8 keep their numbers. Message
  // 7 stores its subject before its names, so that the order of the output can be told from the
  // order of the subfields.
  const JamArea built = buildJamArea(
      5, {
             {.subfields = {{sf::kSenderName, "Ann Caller"},
                            {sf::kReceiverName, "Bob Artist"},
                            {sf::kSubject, "A lighthouse"}},
              .text = "Hello\r"},
             {.gone = true},
             {.subfields = {{sf::kSubject, "Old news"},
                            {sf::kSenderName, "Hex Wright"},
                            {sf::kReceiverName, "All"}},
              .text = "gone\r",
              .attribute = at::kLocal | at::kTypeLocal | at::kDeleted,
              .date_written = 0x5A4C8A7F},  // 2018-01-03 07:47:11
             {.subfields = {{sf::kOriginAddress, "2:250/1"},
                            {sf::kSenderName, "Ann Caller"},
                            {sf::kReceiverName, "All"},
                            {sf::kSubject, "A cat"},
                            {sf::kMsgId, "2:250/1 6592a940"},
                            {sf::kPid, "BrackvelArtDesk 1.0"},
                            {sf::kFtsKludge, "CHRS: IBMPC 2"},
                            {sf::kTzUtcInfo, "0100"}},
              .text = "Line one\rLine two\r\r--- BrackvelArtDesk\r * Origin: Our Board (2:250/1)\r",
              .attribute = at::kLocal | at::kTypeEcho,
              .date_received = 0x6592B750,  // an hour after it was written
              .reply_to = 5},
         });
  built.write(area());
  // JST-9 is nine hours ahead of UTC. A reader that converted the stored time would show 21:00:00
  // for the message written at 12:00:00, and the comparisons below would fail.
  RunOptions tokyo;
  tokyo.env = {"TZ=JST-9"};
  const ToolRun list = runTool({"messages", "--jam", area()}, tokyo);
  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Number 6 is passed over without a row or an error, while the deleted message 7 is listed with
  // its attribute. Cells are compared here rather than the raw text, so padding doesn't matter.
  EXPECT_EQ(tableRows(list.out),
            (Rows{{"5", "2024-01-01 12:00:00", "Ann Caller", "Bob Artist", "A lighthouse",
                   "local,typelocal"},
                  {"7", "2018-01-03 07:47:11", "Hex Wright", "All", "Old news",
                   "local,typelocal,deleted"},
                  {"8", "2024-01-01 12:00:00", "Ann Caller", "All", "A cat", "local,typeecho"}}));

  // Message 8 carries the optional lines: a received date, 0xE10 = 3600 seconds after the written
  // one, a reply number and the subfields for address, kludges and time zone. The carriage returns
  // in its text come out as line feeds, and the empty line between two of them is kept.
  const ToolRun echo = runTool({"message", "--jam", area(), "8"}, tokyo);
  EXPECT_EQ(echo.exit_code, 0) << echo.err;
  EXPECT_EQ(echo.out,
            "Number:      8\n"
            "Written:     2024-01-01 12:00:00\n"
            "Received:    2024-01-01 13:00:00\n"
            "From:        Ann Caller\n"
            "To:          All\n"
            "Subject:     A cat\n"
            "Attributes:  local typeecho (01000001h)\n"
            "Reply to:    5\n"
            "Origin:      2:250/1\n"
            "MSGID:       2:250/1 6592a940\n"
            "PID:         BrackvelArtDesk 1.0\n"
            "Kludge:      CHRS: IBMPC 2\n"
            "TZUTC:       0100\n"
            "\n"
            "Line one\n"
            "Line two\n"
            "\n"
            "--- BrackvelArtDesk\n"
            " * Origin: Our Board (2:250/1)\n");

  // Deletion doesn't hide a message that is asked for by number. Its attribute value is the sum of
  // three bits: 80000000h for deleted, 00800000h for typelocal and 1 for local.
  const ToolRun deleted = runTool({"message", "--jam", area(), "7"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_NE(deleted.out.find("Attributes:  local typelocal deleted (80800001h)\n"),
            std::string::npos)
      << deleted.out;
  EXPECT_NE(deleted.out.find("From:        Hex Wright\nTo:          All\nSubject:     Old news\n"),
            std::string::npos)
      << "the header's three names in their own order, whatever the subfields' order:\n"
      << deleted.out;

  // Three ways for a number to have no message: 4 is below the base of 5, 6 has an empty index
  // record, and 9 is past the last record, 8. All three must give the same line and exit code 1.
  for (const char* none : {"4", "6", "9"}) {
    SCOPED_TRACE(none);
    const ToolRun missing = runTool({"message", "--jam", area(), none});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err,
              "artdesk-sysop: message: no message " + std::string(none) + " in " + area() + "\n");
  }
}

// Each spoiled area is one line naming the file and the offset, exit 1,
// from either reader. What was read before the fault is still listed.
TEST_F(JamReaders, AnInconsistencyIsOneLineWithItsFileAndOffset) {
  // The where and phrase strings are matched separately: where must follow the area's path
  // exactly, while phrase may stand anywhere in the error, so the rest of the wording can change
  // without breaking a row.
  struct Row {
    const char* name;
    std::function<void(JamArea&)> spoil;
    std::string where;    // the file's extension and the offset
    std::string phrase;   // in what follows
    bool listed = false;  // message 1 was read before the fault
  };
  auto put32 = [](Bytes& bytes, std::size_t at, std::uint32_t v) { base::putUint32(bytes, at, v); };
  // Being constexpr, it can be used in the lambdas below without a capture. The message header's
  // fixed part takes 76 bytes, so the first subfield starts at 1024 + 76 = 1100, the number used
  // in the row about a subfield's length.
  constexpr std::size_t kMessage = 1024;  // the worked example's one header
  // The three subfields take 8 + 10, 8 + 10 and 8 + 12 bytes, 56 in all, so the header file ends
  // at 1100 + 56 = 1156. The bad lengths miss by the least possible: a SubfieldLen of 57 is one
  // byte past the file, and a data length of 49 makes the first subfield 8 + 49 = 57, one more
  // than the 56 allowed. Offsets in the .jhr rows point at the faulty field, such as 1024 + 48 =
  // 1072 for the message number; a bad index field is reported at the start of its record, 0.
  const Row rows[] = {
      {"a header file cut inside the base header", [](JamArea& a) { a.header.resize(1000); },
       ".jhr at offset 1000", "1024-byte base header"},
      {"no signature", [](JamArea& a) { a.header[0] = 'X'; }, ".jhr at offset 0", "signature"},
      {"a partial index record", [](JamArea& a) { a.index.push_back(0); }, ".jdx at offset 8",
       "partial index record"},
      {"a header offset past the file",
       [&](JamArea& a) { put32(a.index, jam::IndexRecord::kHeaderOffset, 0x2000); },
       ".jdx at offset 0", "00002000h is outside"},
      {"a header offset inside the base header",
       [&](JamArea& a) { put32(a.index, jam::IndexRecord::kHeaderOffset, 16); }, ".jdx at offset 0",
       "is outside"},
      {"a message header without its signature", [](JamArea& a) { a.header[kMessage + 3] = 1; },
       ".jhr at offset 1024", "no JAM signature"},
      {"revision 2", [](JamArea& a) { a.header[kMessage + jam::MessageHeader::kRevision] = 2; },
       ".jhr at offset 1028", "revision 2"},
      {"the header of another number",
       [&](JamArea& a) { put32(a.header, kMessage + jam::MessageHeader::kMessageNumber, 2); },
       ".jhr at offset 1072", "says number 2"},
      {"SubfieldLen past the end of the file",
       [&](JamArea& a) { put32(a.header, kMessage + jam::MessageHeader::kSubfieldLength, 57); },
       ".jhr at offset 1032", "run past the file"},
      {"SubfieldLen ending in a partial subfield",
       [&](JamArea& a) {
         // The file must grow along with SubfieldLen, or the length would run past the file and
         // give the previous row's error. With 60 bytes declared and 56 used, 4 are left at 1156,
         // too few for an 8-byte subfield header.
         a.header.resize(a.header.size() + 4, 0);
         put32(a.header, kMessage + jam::MessageHeader::kSubfieldLength, 60);
       },
       ".jhr at offset 1156", "partial subfield"},
      {"a subfield's length past SubfieldLen",
       [&](JamArea& a) { put32(a.header, 1100 + jam::SubfieldHeader::kDataLength, 49); },
       ".jhr at offset 1104", "past SubfieldLen"},
      {"a text past the text file", [](JamArea& a) { a.text.resize(3); }, ".jhr at offset 1084",
       "past the text file"},
      {"a receiver CRC of another name", [](JamArea& a) { a.index[0] ^= 1; }, ".jdx at offset 0",
       "receiver CRC"},
      {"ActiveMsgs counting a message too many",
       [&](JamArea& a) { put32(a.header, jam::BaseHeader::kActiveMessages, 2); },
       ".jhr at offset 12", "ActiveMsgs is 2", true},
  };
  // Each row starts from a fresh worked example, so faults don't add up from row to row, and both
  // commands read the same spoiled files.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    JamArea spoiled = workedExample();
    row.spoil(spoiled);
    spoiled.write(area());
    for (const std::string command : {"messages", "message"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> args = {command, "--jam", area()};
      if (command == "message") args.push_back("1");
      const ToolRun r = runTool(args);
      EXPECT_EQ(r.exit_code, 1);
      // The prefix holds the command's name, the area's path and the row's extension with its
      // offset. Comparing it from the first character also proves that nothing is printed ahead of
      // it.
      const std::string head = "artdesk-sysop: " + command + ": " + area() + row.where + ": ";
      EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
      EXPECT_NE(r.err.find(row.phrase), std::string::npos) << r.err;
      EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
      // The sender's name on stdout shows that message 1 got through. Only the ActiveMsgs row
      // expects it: that count can be compared only once the messages have been read, whereas the
      // other faults stop the reader before it prints the message.
      const bool shows_message = r.out.find("Ann Caller") != std::string::npos;
      EXPECT_EQ(shows_message, row.listed) << r.out;
    }
  }
}

// How PATH finds the area's files: a missing area or file is one line,
// files in other letter cases are found as the door finds them, and an
// area named by one of its files gets the path to give instead.
TEST_F(JamReaders, TheFilesPathNames) {
  struct Row {
    const char* name;
    std::vector<std::string> present;  // of the area's files
    std::string line;                  // after "artdesk-sysop: messages: "
  };
  const std::string a = area();
  // With no .jhr the path counts as no area at all. Once the .jhr is there, a missing companion is
  // reported as a file that can't be read, with the system's reason.
  const Row rows[] = {
      {"no area at all", {}, "no JAM area at " + a + " (no " + a + ".jhr)"},
      {"an area without its text file",
       {".jhr", ".jdx"},
       "cannot read " + a + ".jdt: No such file or directory"},
      {"an area without its index",
       {".jhr", ".jdt"},
       "cannot read " + a + ".jdx: No such file or directory"},
  };
  // The whole area is written again for each row and the files not in present are then removed, so
  // a row doesn't depend on what the one before it deleted. No row lists .jlr, so it is removed
  // each time; fs::remove on a file that isn't there is no error.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    workedExample().write(area());
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
      if (std::find(row.present.begin(), row.present.end(), ext) == row.present.end()) {
        fs::remove(area() + ext);
      }
    }
    const ToolRun r = runTool({"messages", "--jam", area()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "artdesk-sysop: messages: " + row.line + "\n");
  }
  // An area whose files a DOS-era tool named in capitals: found as the
  // door finds them, and named as they are.
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(area() + ext);
  // The text is cut to 3 bytes on purpose. A good area would be listed without its file names, but
  // the error has to print the .jhr path, which shows that the name on disk, ARTREQ.JHR, is used
  // and not the spelling given on the command line.
  JamArea shouted = workedExample();
  shouted.text.resize(3);
  writeBytes(dir_ / "msgs/ARTREQ.JHR", shouted.header);
  writeBytes(dir_ / "msgs/ARTREQ.JDT", shouted.text);
  // This name mixes a small base with a capital extension, unlike the other two, so the three
  // files have to be matched one by one and not by a single spelling for the area.
  writeBytes(dir_ / "msgs/artreq.JDX", shouted.index);
  const ToolRun in_capitals = runTool({"messages", "--jam", area()});
  EXPECT_EQ(in_capitals.exit_code, 1);
  EXPECT_EQ(in_capitals.err, "artdesk-sysop: messages: " + (dir_ / "msgs/ARTREQ.JHR").string() +
                                 " at offset 1084: message 1's text runs past the text file\n");
  // With the full text back, the same mixed names must read without an error and list the one
  // message.
  shouted.text = example::textFile();
  writeBytes(dir_ / "msgs/ARTREQ.JDT", shouted.text);
  const ToolRun fixed = runTool({"messages", "--jam", area()});
  EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
  EXPECT_EQ(tableRows(fixed.out).size(), 1u) << fixed.out;
  // The capital names go before the area is written in small letters again, so that only one file
  // can match each name in the next step.
  for (const char* name : {"ARTREQ.JHR", "ARTREQ.JDT", "artreq.JDX"})
    fs::remove(dir_ / "msgs" / name);

  // The area named by one of its files, as a sysop may copy it from a listing.
  workedExample().write(area());
  // The extension is appended to whatever PATH is given, so the reader looks for artreq.jhr.jhr.
  // The hint in the error gives the path with the extension taken off.
  const ToolRun named_by_file = runTool({"messages", "--jam", area() + ".jhr"});
  EXPECT_EQ(named_by_file.exit_code, 1);
  EXPECT_EQ(named_by_file.err, "artdesk-sysop: messages: no JAM area at " + area() + ".jhr (no " +
                                   area() + ".jhr.jhr); give the area's path without the " +
                                   "extension: " + area() + "\n");
}

// Usage errors end with exit code 2, faults in an area with 1. A good area is written first, so
// the arguments are the only thing that can be wrong.
TEST_F(JamReaders, BadArgumentsAreUsageErrors) {
  workedExample().write(area());
  // In order: no PATH, an operand too many, --jam twice, an option messages doesn't take, no
  // number, and three bad numbers. 4294967296 is 2 to the 32nd, one more than a 32-bit message
  // number can hold.
  const std::vector<std::vector<std::string>> rows = {
      {"messages", "--jam"},
      {"messages", "--jam", area(), dir_.path().string()},
      {"messages", "--jam", area(), "--jam", area()},
      {"messages", "--jam", area(), "--all"},
      {"message", "--jam", area()},
      {"message", "--jam", area(), "0"},
      {"message", "--jam", area(), "4294967296"},
      {"message", "--jam", area(), "one"},
  };
  for (const auto& args : rows) {
    std::string name;
    for (const auto& a : args) name += a + " ";
    SCOPED_TRACE(name);
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
  }
}

// A local call launched by door32 with --jam and the board's address in
// its environment: the caller registers as the one artist and saves a
// request, which the door posts as echomail into a new area; the readers
// find it whole.
TEST_F(JamReaders, ReadWhatARealCallPosted) {
  const fs::path home = dir_ / "home";
  fs::create_directories(dir_ / "drop");
  writeText(dir_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\r\n"));
  std::vector<std::string> env = {
      "ARTDESK_CONSOLE=stdio", "ARTDESK_SCREEN_DUMP=" + (dir_ / "screen.txt").string(),
      "TERM=xterm", "ARTDESK_JAM_ADDRESS=2:250/1", "ARTDESK_JAM_ORIGIN=The Ink Well"};
  for (const std::string& e : baseEnvironment()) env.push_back(e);
  {
    // The inner block ends the driver's life before the readers run, and the exit is waited for
    // inside it, so the area is read only after the call is over.
    e2e::PtyDriver door(ARTDESK_SYSOP_EXE,
                        {"door32", (dir_ / "drop").string(), "--home", home.string(), "--jam",
                         "msgs/artreq", "--jam-only"},
                        env, dir_.path(), dir_ / "screen.txt", 2);
    // Each reply is typed only after its prompt has been seen. Keeping the pairs in step matters
    // when the dialogue changes: a missed prompt ends the test at that point instead of sending
    // keys to the wrong question.
    const std::string menu = "Enter Your Choice: (1-5) >:";
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("4\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Group(s) ...:"));
    door.type("Night Owls\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Wise Quote .:"));
    door.type("Art never sleeps\r");
    ASSERT_TRUE(door.waitForPrompt(menu));
    // The request comes after the registration because it needs an artist to go to; the caller is
    // the only one, which is why the From and To columns below hold the same name.
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-2) >:"));
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Which ascii do you need (1 line)? ... :"));
    door.type("A lighthouse at dusk\r");
    // Two lines of details are prompted for: the first gets text, and the empty reply to the
    // second ends the details and leads to the save question.
    ASSERT_TRUE(door.waitForPrompt(":"));
    door.type("Waves below\r");
    ASSERT_TRUE(door.waitForPrompt(":"));
    door.type("\r");
    ASSERT_TRUE(door.waitForPrompt("Do you want to save the request (y/N)?"));
    door.type("y\r");
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("5\r");
    ASSERT_TRUE(door.waitForExit());
    ASSERT_EQ(door.exitCode(), 0);
  }
  const std::string posted = area();  // door32 made msgs/artreq absolute from its directory
  const ToolRun list = runTool({"messages", "--jam", posted});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  const Rows rows = tableRows(list.out);
  // The sizes are asserted, not just expected, because the lines below index into the row. Column
  // 1, the date, is left unchecked since it depends on when the test runs.
  ASSERT_EQ(rows.size(), 1u) << list.out;
  ASSERT_EQ(rows[0].size(), 6u) << list.out;
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[0][2], "Ada Lovelace");
  EXPECT_EQ(rows[0][3], "Ada Lovelace");
  EXPECT_EQ(rows[0][4], "A lighthouse at dusk");
  EXPECT_EQ(rows[0][5], "local,typeecho");

  const ToolRun shown = runTool({"message", "--jam", posted, "1"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  const std::vector<std::string> lines = linesOf(shown.out);
  // Compares whole lines, so a match inside a longer line doesn't count. The MSGID is searched for
  // by its beginning instead, because what follows the address differs from post to post.
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const std::string line :
       {"Origin:      2:250/1", "PID:         BrackvelArtDesk 1.0", "Kludge:      CHRS: IBMPC 2",
        "Details about the request:", "Waves below", " * Origin: The Ink Well (2:250/1)"}) {
    EXPECT_TRUE(has(line)) << "no line \"" << line << "\" in:\n" << shown.out;
  }
  EXPECT_NE(shown.out.find("MSGID:       2:250/1 "), std::string::npos) << shown.out;
  EXPECT_FALSE(fs::exists(home / "Msgbase/Headers.Dat")) << "JAM only: the board's base untouched";
}

// Whether the kernel lists a lock request on the file that waits for
// another's lock.
bool aLockRequestWaits(const fs::path& path) {
  // A waiting request is marked by "->" in /proc/locks, and the file is given there as device
  // numbers and inode, joined by colons and followed by a blank. The colon and blank around the
  // number keep inode 123 from matching 1234 or 9123. If the file or the list can't be read the
  // answer is false, the same as for no waiter.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  }
  return false;
}

// A writer holding the lock byte has appended a second message's text,
// header and index record but not yet counted it in the base header: read
// then, the area would be inconsistent. The reader waits for the lock and
// sees the post whole.
TEST_F(JamReaders, APostInProgressIsWaitedFor) {
  if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the waiter in";
  namespace sf = jam::subfield;
  const JamMessage first{.subfields = {{sf::kSenderName, "Ann Caller"},
                                       {sf::kReceiverName, "Bob Artist"},
                                       {sf::kSubject, "A lighthouse"}},
                         .text = "Hello\r"};
  const JamMessage second{.subfields = {{sf::kSenderName, "Ann Caller"},
                                        {sf::kReceiverName, "All"},
                                        {sf::kSubject, "A cat"}},
                          .text = "Meow\r"};
  // The area is built complete with both messages, then only the count in the base header is set
  // back from 2 to 1. That makes the files on disk those of a post that lacks its last step.
  const JamArea whole = buildJamArea(1, {first, second});
  JamArea part_way = whole;
  base::putUint32(part_way.header, jam::BaseHeader::kActiveMessages, 1);
  part_way.write(area());

  const int fd = open((area() + ".jhr").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The struct is zeroed because open file description locks require l_pid to be 0. Such a lock
  // belongs to this descriptor's open file, so it conflicts with the reader's request and stays
  // until it is unlocked or the file is closed.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = jam::kLockOffset;
  lock.l_len = jam::kLockLength;
  // F_OFD_SETLK fails at once instead of waiting. The lock must be held before the reader starts,
  // or it could read the half-finished area.
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

  ToolRun list;
  // The reader blocks until the lock is let go, so it needs its own thread. From here to the join
  // the checks are EXPECT, not ASSERT: an early return would destroy a thread that can still be
  // joined, which ends the whole test program.
  std::thread reader([&] { list = runTool({"messages", "--jam", area()}); });
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
  // Polls every 5 ms until the kernel shows the waiter or the time is up. The lock is released in
  // either case, so a reader that never waited gives a failed check, not a hang.
  while (!aLockRequestWaits(area() + ".jhr") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(aLockRequestWaits(area() + ".jhr")) << "the reader never waited for the lock";
  // The writer's last step, then the lock let go.
  EXPECT_EQ(pwrite(fd, whole.header.data(), jam::BaseHeader::kSize, 0),
            static_cast<ssize_t>(jam::BaseHeader::kSize));
  lock.l_type = F_UNLCK;
  EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  // The thread fills list, so it may be read only after the join.
  reader.join();
  close(fd);

  EXPECT_EQ(list.exit_code, 0) << list.err;
  // Both messages must be listed: two rows show that the count and the second index record were
  // read after the post was finished.
  EXPECT_EQ(tableRows(list.out).size(), 2u) << list.out;
}

}  // namespace
