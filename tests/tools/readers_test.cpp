// artdesk-sysop messages | message | requests | artists on what a real call
// wrote (a local call launched by door32 that registers an artist and saves
// a request), and on files cut in the middle of a record.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/pty_driver.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/request_record.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using Rows = std::vector<std::vector<std::string>>;

// One scripted session fills an empty home directory, then the four reader commands run against
// what it left. The texts typed at the prompts come back as the expected values further down, so a
// change to one needs the same change in the other.
TEST(Readers, ReadWhatARealCallWrote) {
  TempDir root;
  const fs::path home = root / "home";
  fs::create_directories(root / "drop");
  DropLines drop;  // a local call for Ada Lovelace on node 1
  writeText(root / "drop/DOOR32.SYS", joinLines(drop.lines(), "\r\n"));
  std::vector<std::string> env = {"ARTDESK_CONSOLE=stdio",
                                  "ARTDESK_SCREEN_DUMP=" + (root / "screen.txt").string(),
                                  "TERM=xterm"};
  for (const std::string& e : baseEnvironment()) env.push_back(e);
  {
    // The driver gets the same screen.txt path that ARTDESK_SCREEN_DUMP names in env, so the two
    // must stay equal. The enclosing block destroys the driver before the readers open the home.
    e2e::PtyDriver door(ARTDESK_SYSOP_EXE,
                        {"door32", (root / "drop").string(), "--home", home.string()}, env,
                        root.path(), root / "screen.txt", 2);
    const std::string menu = "Enter Your Choice: (1-5) >:";
    // Each answer is typed only after its prompt has been seen. ASSERT ends the test at the first
    // prompt that fails to appear, since later keys would answer the wrong question.
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("4\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Group(s) ...:"));
    door.type("Night Owls\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Wise Quote .:"));
    door.type("Art never sleeps\r");
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-2) >:"));
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Which ascii do you need (1 line)? ... :"));
    door.type("A lighthouse at dusk\r");
    // The prompt for a line of details is waited for by its colon alone.
    ASSERT_TRUE(door.waitForPrompt(":"));
    door.type("Waves below\r");
    ASSERT_TRUE(door.waitForPrompt(":"));
    // An empty answer ends the details, and the question about saving follows instead of another
    // line prompt.
    door.type("\r");
    ASSERT_TRUE(door.waitForPrompt("Do you want to save the request (y/N)?"));
    door.type("y\r");
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("5\r");
    ASSERT_TRUE(door.waitForExit());
    ASSERT_EQ(door.exitCode(), 0);
  }
  // The roster and the log were created in the home through the node's links.
  EXPECT_TRUE(fs::is_symlink(home / "nodes/1/Brackvel.Cnf"));
  // is_symlink looks at the node's own entry, while is_regular_file follows links, so this one
  // checks that the name in the home leads to a real file.
  EXPECT_TRUE(fs::is_regular_file(home / "Brackvel.Cnf"));
  EXPECT_TRUE(fs::is_regular_file(home / "Brackvel.Dat"));

  const ToolRun artists = runTool({"artists", home.string()});
  EXPECT_EQ(artists.exit_code, 0) << artists.err;
  // The session typed only the group and the quote; the name comes from the drop file.
  EXPECT_EQ(tableRows(artists.out),
            (Rows{{"1", "Ada Lovelace", "Night Owls", "Art never sleeps"}}));

  const ToolRun requests = runTool({"requests", home.string()});
  EXPECT_EQ(requests.exit_code, 0) << requests.err;
  // The columns are number, requester, artist and title. Ada Lovelace stands in two of them
  // because the only registered artist is also the caller.
  EXPECT_EQ(tableRows(requests.out),
            (Rows{{"1", "Ada Lovelace", "Ada Lovelace", "A lighthouse at dusk"}}));

  const ToolRun messages = runTool({"messages", home.string()});
  EXPECT_EQ(messages.exit_code, 0) << messages.err;
  const Rows message_rows = tableRows(messages.out);
  // The sizes are asserted before indexing, as reading a missing row or column would be undefined
  // behaviour.
  ASSERT_EQ(message_rows.size(), 1u) << messages.out;
  ASSERT_EQ(message_rows[0].size(), 6u) << messages.out;
  EXPECT_EQ(message_rows[0][0], "1");
  EXPECT_EQ(message_rows[0][1], "Ada Lovelace");  // to the one artist
  EXPECT_EQ(message_rows[0][2], "Ada Lovelace");  // from the caller
  EXPECT_EQ(message_rows[0][3], "BrackvelArtDesk v1.0");
  // The stamp depends on when the test runs, so only its length is checked: "Mon Jan 05 13:07:09
  // 1998" has 24 characters.
  EXPECT_EQ(message_rows[0][4].size(), 24u) << "the date stamp: " << message_rows[0][4];
  EXPECT_EQ(message_rows[0][5], "*");

  const ToolRun text = runTool({"message", home.string(), "1"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(linesOf(text.out),
            (std::vector<std::string>{"You have received an ascii request from Ada Lovelace.", "",
                                      "Request: A lighthouse at dusk", "",
                                      "Details about the request:", "Waves below", ""}));

  // The session saved a single message, so 2 is the first number that does not exist.
  const ToolRun missing = runTool({"message", home.string(), "2"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no message 2"), std::string::npos) << missing.err;
}

// The first mark byte is what the listing shows as "*" in its last column; the two blanks after it
// leave no trace in the expected rows. Nor does the "No" of the auxiliary text.
records::MessageHeader header(std::int32_t number, const std::string& to) {
  records::MessageHeader h;
  h.setTo(to);
  h.setFrom("Ada Lovelace");
  h.setSubject("BrackvelArtDesk v1.0");
  h.setDate("Mon Jan 05 13:07:09 1998");
  h.setAuxText("No");
  h.setNumber(number);
  h.setMarkByte(0, '*');
  h.setMarkByte(1, ' ');
  h.setMarkByte(2, ' ');
  return h;
}

records::RequestRecord request(const std::string& artist, const std::string& title) {
  records::RequestRecord r;
  r.setRequester("Ada Lovelace");
  r.setArtist(artist);
  r.setTitle(title);
  return r;
}

records::ArtistRecord artist(const std::string& name, const std::string& group,
                             const std::string& quote) {
  records::ArtistRecord a;
  a.setName(name);
  a.setGroup(group);
  a.setQuote(quote);
  return a;
}

// The fold over the comma operator appends the records from left to right, so argument order is
// file order, with nothing between one record and the next.
template <typename... Record>
Bytes joined(const Record&... records) {
  Bytes out;
  (out.insert(out.end(), records.bytes.begin(), records.bytes.end()), ...);
  return out;
}

// Two whole records and then 17 bytes of a third: both are listed, and
// the rest is reported where it starts.
TEST(Readers, ATrailingPartialRecordIsReportedWithItsOffset) {
  // `whole` is in file order and `listed` in display order. They differ for the roster: Hex Wright
  // is stored first and Mira Quill second, yet Mira Quill is listed as number 1.
  struct Row {
    const char* name;
    std::string command;
    std::string file;  // under the directory, in the letter case the BBS chose
    std::size_t record_size;
    Bytes whole;
    Rows listed;
  } rows[] = {
      {"the message headers (msgbase in capitals)",
       "messages",
       "MSGBASE/headers.dat",
       records::MessageHeader::kSize,
       joined(header(1, "Hex Wright"), header(2, "Mira Quill")),
       {{"1", "Hex Wright", "Ada Lovelace", "BrackvelArtDesk v1.0", "Mon Jan 05 13:07:09 1998",
         "*"},
        {"2", "Mira Quill", "Ada Lovelace", "BrackvelArtDesk v1.0", "Mon Jan 05 13:07:09 1998",
         "*"}}},
      {"the request log, oldest first",
       "requests",
       "brackvel.dat",
       records::RequestRecord::kSize,
       joined(request("Hex Wright", "A cat"), request("ALL Artists", "A dog")),
       {{"1", "Ada Lovelace", "Hex Wright", "A cat"},
        {"2", "Ada Lovelace", "ALL Artists", "A dog"}}},
      {"the roster, newest registration first",
       "artists",
       "Brackvel.Cnf",
       records::ArtistRecord::kSize,
       joined(artist("Hex Wright", "Byte Club", "Less is more"),
              artist("Mira Quill", "Ink Guild", "Draw every day")),
       {{"1", "Mira Quill", "Ink Guild", "Draw every day"},
        {"2", "Hex Wright", "Byte Club", "Less is more"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path file = dir / row.file;
    // This creates MSGBASE for the headers; for the other two files the parent is the temporary
    // directory itself, and an existing directory is no error.
    fs::create_directories(file.parent_path());
    Bytes bytes = row.whole;
    writeBytes(file, bytes);
    // The uncut file is read first, so that a failure after the cut can only come from the added
    // bytes.
    const ToolRun whole = runTool({row.command, dir.path().string()});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(tableRows(whole.out), row.listed);

    // The tail has to stay shorter than the smallest record size in the table, or it would
    // complete a third record and change the listing.
    bytes.insert(bytes.end(), 17, 0x41);
    writeBytes(file, bytes);
    const ToolRun cut = runTool({row.command, dir.path().string()});
    // A cut file makes the exit code 1 but costs no output: the whole records still go to stdout,
    // numbered as before, and the complaint goes to stderr.
    EXPECT_EQ(cut.exit_code, 1);
    EXPECT_EQ(tableRows(cut.out), row.listed);
    // The partial record starts right after the two whole ones. With a record size of 100, the
    // text would be "at offset 200 (17 of 100 bytes)". The path is expected in the letter case the
    // file has on disk.
    EXPECT_NE(cut.err.find(file.string() + ": a partial record at offset " +
                           std::to_string(2 * row.record_size) + " (17 of " +
                           std::to_string(row.record_size) + " bytes)"),
              std::string::npos)
        << cut.err;
  }
}

}  // namespace
