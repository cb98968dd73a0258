// artdesk-sysop messages | message | requests | artists on what a real call
// wrote (a local call launched by door32 that registers an artist and saves
// a request), on files cut in the middle of a record, and, run as another
// user, on places that user may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "e2e/pty_driver.h"
#include "jam_area.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/node_files.h"
#include "records/request_record.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using Rows = std::vector<std::vector<std::string>>;

// One call is driven through the door from start to quit, then each reader runs on the home that
// call left behind. The roster, log and message the readers find all come from the door, so the
// expected values below are the caller's name in the drop file and the lines typed here.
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
    // The driver lives in a block of its own, so it is gone before the readers run. It must be
    // given the same screen.txt path that the door gets in ARTDESK_SCREEN_DUMP.
    e2e::PtyDriver door(ARTDESK_SYSOP_EXE,
                        {"door32", (root / "drop").string(), "--home", home.string()}, env,
                        root.path(), root / "screen.txt", 2);
    // The menu is waited for three times: at the start, after the registration and after the saved
    // request. Each answer is typed only once its prompt has been seen, and a prompt that never
    // comes ends the test there.
    const std::string menu = "Enter Your Choice: (1-5) >:";
    ASSERT_TRUE(door.waitForPrompt(menu));
    // Registering has to come first, because the request below is addressed to an artist on the
    // roster. The door asks for the group and the quote but not for a name: the roster's "Ada
    // Lovelace" is the caller of the drop file.
    door.type("4\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Group(s) ...:"));
    door.type("Night Owls\r");
    ASSERT_TRUE(door.waitForPrompt("Artist's Wise Quote .:"));
    door.type("Art never sleeps\r");
    ASSERT_TRUE(door.waitForPrompt(menu));
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-2) >:"));
    // Choice 1 of the two is the one artist just registered, so the request goes from Ada Lovelace
    // to herself and both name columns of the log read the same.
    door.type("1\r");
    ASSERT_TRUE(door.waitForPrompt("Which ascii do you need (1 line)? ... :"));
    door.type("A lighthouse at dusk\r");
    ASSERT_TRUE(door.waitForPrompt(":"));
    door.type("Waves below\r");
    ASSERT_TRUE(door.waitForPrompt(":"));
    // An empty line ends the details, which leaves "Waves below" as their only line in the message
    // text checked further down.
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
  EXPECT_TRUE(fs::is_regular_file(home / "Brackvel.Cnf"));
  EXPECT_TRUE(fs::is_regular_file(home / "Brackvel.Dat"));

  const ToolRun artists = runTool({"artists", home.string()});
  EXPECT_EQ(artists.exit_code, 0) << artists.err;
  // The expected rows hold data only; the heading line that the table starts with is not among
  // them.
  EXPECT_EQ(tableRows(artists.out),
            (Rows{{"1", "Ada Lovelace", "Night Owls", "Art never sleeps"}}));

  const ToolRun requests = runTool({"requests", home.string()});
  EXPECT_EQ(requests.exit_code, 0) << requests.err;
  EXPECT_EQ(tableRows(requests.out),
            (Rows{{"1", "Ada Lovelace", "Ada Lovelace", "A lighthouse at dusk"}}));

  const ToolRun messages = runTool({"messages", home.string()});
  EXPECT_EQ(messages.exit_code, 0) << messages.err;
  const Rows message_rows = tableRows(messages.out);
  // Both sizes are asserted, not just expected, since the lines after them index into the rows and
  // the cells.
  ASSERT_EQ(message_rows.size(), 1u) << messages.out;
  ASSERT_EQ(message_rows[0].size(), 6u) << messages.out;
  EXPECT_EQ(message_rows[0][0], "1");
  EXPECT_EQ(message_rows[0][1], "Ada Lovelace");  // to the one artist
  EXPECT_EQ(message_rows[0][2], "Ada Lovelace");  // from the caller
  EXPECT_EQ(message_rows[0][3], "BrackvelArtDesk v1.0");
  // The time of the call cannot be known in advance, so only the length is checked: a stamp such
  // as "Mon Jan 05 13:07:09 1998" has 24 characters.
  EXPECT_EQ(message_rows[0][4].size(), 24u) << "the date stamp: " << message_rows[0][4];
  EXPECT_EQ(message_rows[0][5], "*");

  const ToolRun text = runTool({"message", home.string(), "1"});
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_EQ(linesOf(text.out),
            (std::vector<std::string>{"You have received an ascii request from Ada Lovelace.", "",
                                      "Request: A lighthouse at dusk", "",
                                      "Details about the request:", "Waves below", ""}));

  // The call saved one request and so left one message; 2 is the first number without one. That is
  // an error with exit code 1, not an empty text.
  const ToolRun missing = runTool({"message", home.string(), "2"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no message 2"), std::string::npos) << missing.err;
}

// Only the number and the addressee vary. The rest is fixed, the date too, so that a whole table
// row can be written out as the expected value.
records::MessageHeader header(std::int32_t number, const std::string& to) {
  records::MessageHeader h;
  h.setTo(to);
  h.setFrom("Ada Lovelace");
  h.setSubject("BrackvelArtDesk v1.0");
  h.setDate("Mon Jan 05 13:07:09 1998");
  h.setAuxText("No");
  h.setNumber(number);
  // The first mark byte is the star and the other two are blanks, so the last cell of the table
  // reads as a lone "*".
  h.setMarkByte(0, '*');
  h.setMarkByte(1, ' ');
  h.setMarkByte(2, ' ');
  return h;
}

// The artist is plain text in the record and needs no match in a roster, which lets a test store
// "ALL Artists" as well as a name.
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

// The fold appends the records in argument order with nothing between them, so the order of the
// arguments is the order in the file. With no arguments the result is empty.
template <typename... Record>
Bytes joined(const Record&... records) {
  Bytes out;
  (out.insert(out.end(), records.bytes.begin(), records.bytes.end()), ...);
  return out;
}

// Two whole records and then 17 bytes of a third: both are listed, and
// the rest is reported where it starts.
TEST(Readers, ATrailingPartialRecordIsReportedWithItsOffset) {
  // Each row runs its command twice on the same file, first with whole records and then with the
  // tail added, so that the tail is the only difference between the two runs.
  struct Row {
    const char* name;
    std::string command;
    // The reader has to find the file under whatever case is used here, and the error must quote
    // the name as it is on disk: the check below builds its text from this same path.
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
    fs::create_directories(file.parent_path());
    Bytes bytes = row.whole;
    writeBytes(file, bytes);
    const ToolRun whole = runTool({row.command, dir.path().string()});
    EXPECT_EQ(whole.exit_code, 0) << whole.err;
    EXPECT_EQ(tableRows(whole.out), row.listed);

    // The tail is printable, so a reader that took it for a record would list a third row and the
    // comparison with the two expected rows would fail.
    bytes.insert(bytes.end(), 17, 0x41);
    writeBytes(file, bytes);
    const ToolRun cut = runTool({row.command, dir.path().string()});
    // The exit code tells of the damage while stdout stays as it was: the whole records are still
    // listed in full.
    EXPECT_EQ(cut.exit_code, 1);
    EXPECT_EQ(tableRows(cut.out), row.listed);
    // Offsets count from 0. With records of n bytes the two whole ones fill 0 to 2n-1, so the tail
    // starts at 2n.
    EXPECT_NE(cut.err.find(file.string() + ": a partial record at offset " +
                           std::to_string(2 * row.record_size) + " (17 of " +
                           std::to_string(row.record_size) + " bytes)"),
              std::string::npos)
        << cut.err;
  }
}

// A home (or a part of it) that the user running a reader may not read is
// never an empty one: each reader says which path it could not read and
// why, in one line, lists nothing and exits 1, where root, who may read
// it, sees what is there.
TEST(Readers, APlaceTheUserMayNotReadIsNoEmptyOne) {
  // Root is needed twice over: to start the tool under another user, and for the second run of
  // each row, which must get past the closed modes.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the tool runs as another user";
  TempDir root;
  fs::permissions(root.path(), fs::perms(0755));  // the other user may pass through it
  const fs::path home = root / "home";
  const fs::path base = home / "Msgbase";
  const fs::path msgs = root / "msgs";
  fs::create_directories(base);
  fs::create_directories(msgs);
  fs::create_directories(root / "locked/home");
  writeBytes(home / "Brackvel.Dat", joined(request("Hex Wright", "A lighthouse")));
  writeBytes(home / "Brackvel.Cnf", joined(artist("Hex Wright", "Byte Club", "Less is more")));
  writeBytes(base / "Headers.Dat", joined(header(1, "Hex Wright")));
  writeText(base / records::messageFileName(1), "Request: A lighthouse\r\n\x1A");
  namespace sf = records::jam::subfield;
  buildJamArea(1, {{.subfields = {{sf::kSenderName, "Ada Lovelace"},
                                  {sf::kReceiverName, "Hex Wright"},
                                  {sf::kSubject, "A lighthouse"}},
                    .text = "Hello\r"}})
      .write(msgs / "artreq");
  const records::DoorInfo info;
  // A record with nothing filled in is enough here, since the row for node show looks only for the
  // field name "callerName" in the output.
  writeBytes(home / "QVDOOR.1", Bytes(info.bytes.begin(), info.bytes.end()));
  // A home whose log the BBS named in capitals, under a directory of its own.
  const fs::path locked = root / "locked";
  const std::string shouting = (locked / "home").string();
  // With the name in capitals, the log can be found only by listing the directory. A home that may
  // be entered but not listed (mode 0711) must therefore give an error, not pass for a home
  // without a log.
  writeBytes(locked / "home/BRACKVEL.DAT", joined(request("Hex Wright", "A lighthouse")));

  const std::string h = home.string();
  const std::string area = (msgs / "artreq").string();
  const std::string denied = ": Permission denied";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    fs::path closed;                         // made readable by its owner alone for the row
    std::string line;                        // on stderr, after "artdesk-sysop: "
    // This field stands before `mode`, so a row that sets a mode has to spell out this text too,
    // even when it is the default.
    std::string root_sees = "A lighthouse";  // on stdout when root runs it
    int mode = 0;  // of `closed` for the row; 0: 0700 for a directory, 0600 for a file
  };
  // The wording tells how far a reader got. "Cannot look at" means a directory above the path bars
  // the way, "cannot read the directory" that it was reached but not listed, and "cannot read"
  // that a file would not open. node show says "cannot read" for a file in a closed home too.
  const Row rows[] = {
      {"requests of a home mode 0700",
       {"requests", h},
       home,
       "requests: cannot read the directory " + h + denied},
      {"artists of a home mode 0700",
       {"artists", h},
       home,
       "artists: cannot read the directory " + h + denied,
       "Less is more"},
      {"messages of a home mode 0700",
       {"messages", h},
       home,
       "messages: cannot read the directory " + h + denied,
       "Hex Wright"},
      {"message 1 of a home mode 0700",
       {"message", h, "1"},
       home,
       "message: cannot read the directory " + h + denied},
      {"messages of a message base mode 0700",
       {"messages", h},
       base,
       "messages: cannot read the directory " + h + "/Msgbase" + denied,
       "Hex Wright"},
      {"message 1 of a message base mode 0700",
       {"message", h, "1"},
       base,
       "message: cannot read the directory " + h + "/Msgbase" + denied},
      {"message 1 whose text is mode 0600",
       {"message", h, "1"},
       base / "00000001.Msg",
       "message: the text of message 1 (" + h + "/Msgbase/00000001.Msg) cannot be read" + denied},
      {"requests of a log mode 0600",
       {"requests", h},
       home / "Brackvel.Dat",
       "requests: cannot read " + h + "/Brackvel.Dat" + denied},
      {"requests of a home under a directory it may not enter",
       {"requests", shouting},
       locked,
       "requests: cannot look at " + shouting + denied},
      {"requests of a home it may enter but not list, the log in capitals",
       {"requests", shouting},
       locked / "home",
       "requests: cannot read the directory " + shouting + denied,
       "A lighthouse",
       0711},
      {"messages --jam in a directory mode 0700",
       {"messages", "--jam", area},
       msgs,
       "messages: cannot look at " + area + ".jhr" + denied},
      {"message --jam 1 in a directory mode 0700",
       {"message", "--jam", area, "1"},
       msgs,
       "message: cannot look at " + area + ".jhr" + denied},
      {"messages --jam of a text file mode 0600",
       {"messages", "--jam", area},
       msgs / "artreq.jdt",
       "messages: cannot read " + area + ".jdt" + denied},
      {"node show in a home mode 0700",
       {"node", "show", h + "/QVDOOR.1"},
       home,
       "node show: cannot read " + h + "/QVDOOR.1" + denied,
       "callerName"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The mode is kept and put back after the two runs because rows share paths. If home stayed
    // closed after the first row, the row for the message base would be stopped at home instead of
    // at Msgbase.
    const fs::perms open_mode = fs::status(row.closed).permissions();
    // A mode given in the row wins. Otherwise home, a directory, gets 0700 and Brackvel.Dat, a
    // file, gets 0600; both leave the other user with no access.
    const int closed_mode = row.mode != 0 ? row.mode : fs::is_directory(row.closed) ? 0700 : 0600;
    fs::permissions(row.closed, fs::perms(closed_mode));
    RunOptions as_other;
    as_other.as = otherUser();
    const ToolRun other = runTool(row.args, as_other);
    // Root runs while the path is still closed, so this must come before the mode is restored. Its
    // success shows that the data is there and readable, and that the other user's failure is down
    // to permissions alone.
    const ToolRun as_root = runTool(row.args);
    fs::permissions(row.closed, open_mode);

    EXPECT_EQ(other.exit_code, 1);
    // The whole of stderr is compared, so a second line or a second report of the same failure
    // would not pass.
    EXPECT_EQ(other.err, "artdesk-sysop: " + row.line + "\n");
    EXPECT_EQ(other.out, "") << "nothing is listed";
    EXPECT_EQ(as_root.exit_code, 0) << as_root.err;
    EXPECT_NE(as_root.out.find(row.root_sees), std::string::npos) << as_root.out;
  }
}

}  // namespace
