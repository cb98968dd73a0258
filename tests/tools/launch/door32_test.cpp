// artdesk-sysop door32 on drop files as BBS software of today writes them.
// What the launcher hands the door (arguments, directory, environment, node
// files) is seen through a stand-in door that writes it all down; whole
// calls run the real door over each way a BBS passes the caller.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "e2e/door_process.h"
#include "e2e/pty_driver.h"
#include "launcher_run.h"
#include "records/artist_record.h"
#include "records/node_files.h"
#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;
using records::DoorInfo;
using records::NodeConfig;

const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";

class Door32 : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "drop");
    fs::create_directories(root_ / "seen");
    writeText(root_ / "stand-in-door", kStandInDoor);
    fs::permissions(root_ / "stand-in-door", fs::perms::owner_all);
  }

  fs::path home() const { return root_ / "home"; }

  // Runs door32 with the stand-in door; `fds` as runTool takes them, `env`
  // added to door32's environment, `cwd` its directory (empty: the test's).
  ToolRun runWithStandIn(const std::vector<std::string>& args,
                         std::vector<std::pair<int, int>> fds = {},
                         const std::vector<std::string>& env = {}, const fs::path& cwd = {}) {
    RunOptions run;
    run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
               "SEEN_DIR=" + (root_ / "seen").string(),
               // Another COM port of the sysop's environment: the launcher
               // decides the machine's lines, so it is cleared; and a drop
               // file's caller came through no door server's board.
               "ARTDESK_COM2=stdio", "ARTDESK_BOARD=inherited"};
    run.env.insert(run.env.end(), env.begin(), env.end());
    run.cwd = cwd;
    run.fds = std::move(fds);
    std::vector<std::string> all = {"door32"};
    all.insert(all.end(), args.begin(), args.end());
    return runTool(all, run);
  }

  TempDir root_;
};

TEST_F(Door32, DropFilesAsEachBbsWritesThem) {
  struct Row {
    const char* name;
    // Fields after this one have defaults, so a row names just what differs from a plain call. The
    // defaults must go on matching what DropLines writes when left alone: seconds is 3600, mode
    // ANS and security 20 for a row that changes none of those lines.
    DropLines drop;
    std::string eol = "\n";
    std::vector<std::string> options = {};
    std::vector<std::string> extra_lines = {};
    std::string file_name = "DOOR32.SYS";  // as the BBS names it
    std::string argument = "DOOR32.SYS";   // DROPFILE under drop/ ("" the directory)
    // What the door gets.
    std::string com1 = "(unset)";
    std::string caller = "Ada Lovelace";
    std::string detail = "";
    std::int32_t seconds = 3600;
    std::string mode = "ANS";
    int security = 20;
    std::string note = "";  // on stderr
  };
  // Node 4 is set before the row's change, so a row could still override it; the checks below for
  // argument 4 and C:\nodes\4 rely on no row doing so.
  auto drop = [](auto change) {
    DropLines d;
    d.node = "4";
    change(d);
    return d;
  };
  const Row rows[] = {
      {.name = "Synchronet, a stdio door: 0 and -1",
       .drop = drop([](DropLines& d) {
         d.comm_type = "0";
         d.handle = "-1";
         d.bbs_id = "Synchronet";
       }),
       .com1 = "stdio"},
      {.name = "Synchronet, a socket: 2 and its handle",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
         d.bbs_id = "Synchronet";
       }),
       .com1 = "fd:5"},
      {.name = "Mystic: 2 and a socket handle, CR LF",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
         d.bbs_id = "Mystic";
       }),
       .eol = "\r\n",
       .com1 = "fd:5"},
      {.name = "ENiGMA, older versions: 2 and -1",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "-1";
         d.bbs_id = "ENiGMA";
       }),
       .com1 = "stdio"},
      {.name = "WWIV, a local call: 0 and a handle; door32.sys found in its directory",
       .drop = drop([](DropLines& d) {
         d.comm_type = "0";
         d.handle = "0";
         d.bbs_id = "WWIV";
       }),
       .file_name = "door32.sys",
       .argument = ""},
      {.name = "seconds in the minutes line",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
         d.minutes = "5400";
       }),
       .com1 = "fd:5",
       .seconds = 5400,
       .note = "line 9 (the minutes left): 5400 is more than a day in minutes; taken as seconds"},
      {.name = "minutes: a day at most",
       .drop = drop([](DropLines& d) { d.minutes = "1440"; }),
       .seconds = 86400},
      {.name = "a 12th line and more",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
       }),
       .extra_lines = {"12th", "", "-"},
       .com1 = "fd:5"},
      {.name = "the alias shown, the real name under it; blanks around numbers",
       .drop = drop([](DropLines& d) {
         d.alias = "Countess";
         d.handle = " 3 ";
         d.minutes = " 30";
       }),
       .caller = "Countess",
       .detail = "Ada Lovelace",
       .seconds = 1800},
      {.name = "ASCII, a security level past a byte",
       .drop = drop([](DropLines& d) {
         d.emulation = "0";
         d.security = "300";
       }),
       .mode = "ASC",
       .security = 255},
      {.name = "emulation 2 is ANSI too",
       .drop = drop([](DropLines& d) { d.emulation = "2"; }),
       .mode = "ANS"},
      {.name = "--local over a socket",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
       }),
       .options = {"--local"}},
      {.name = "--stdio over a socket",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
       }),
       .options = {"--stdio"},
       .com1 = "stdio"},
      {.name = "--telnet and --utf8 on a socket",
       .drop = drop([](DropLines& d) {
         d.comm_type = "2";
         d.handle = "5";
       }),
       .options = {"--telnet", "--utf8"},
       .com1 = "fd:5,telnet,utf8"},
      {.name = "the file named in another letter case",
       .drop = drop([](DropLines&) {}),
       .file_name = "Door32.Sys"},
  };
  // The sysop's own menu is there, so no row seeds the home (that has
  // its own test) and stderr holds only what a row expects.
  fs::create_directories(home());
  writeText(home() / "Brackvel.Pcb", "@X0FOur own desk@X07\r\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows differ in the drop file's name and its letter case, so a file left from an earlier row
    // could be found in place of the new one. An old seen/env would in the same way let a row pass
    // on the record of the one before.
    for (const char* dir : {"drop", "seen"}) {
      for (const auto& entry : fs::directory_iterator(root_ / dir)) fs::remove(entry.path());
    }
    std::vector<std::string> lines = row.drop.lines();
    lines.insert(lines.end(), row.extra_lines.begin(), row.extra_lines.end());
    writeText(root_ / "drop" / row.file_name, joinLines(lines, row.eol));
    int pair[2];
    // One end becomes descriptor 5 of the child through runWithStandIn; SOCK_CLOEXEC keeps the
    // originals from slipping into it under other numbers. The socket is there for each row, which
    // lets --local and --stdio show that they pass over a handle that is really open.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> args = {(root_ / "drop" / row.argument).string(), "--home",
                                     home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun r = runWithStandIn(args, {{5, pair[0]}});
    close(pair[0]);
    close(pair[1]);

    EXPECT_EQ(r.exit_code, 7) << "the door's exit code comes back; stderr: " << r.err;
    if (row.note.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(row.note), std::string::npos) << r.err;
    }
    auto seen = keyValues(readText(root_ / "seen/env"));
    EXPECT_EQ(seen["args"], "4");
    EXPECT_EQ(seen["cwd"], fs::canonical(home()).string());
    EXPECT_EQ(seen["SYSTEM"], "C:\\nodes\\4");
    // Drive C: is the home, so C:\nodes\4 in SYSTEM and in the node files is nodes/4 under the
    // home on disk.
    EXPECT_EQ(seen["ARTDESK_DRIVE_C"], home().string());
    EXPECT_EQ(seen["ARTDESK_COM1"], row.com1);
    EXPECT_EQ(seen["ARTDESK_COM2"], "(unset)");
    EXPECT_EQ(seen["ARTDESK_BOARD"], "(unset)");
    EXPECT_NE(seen["lock_fd"], "") << "the node's lock goes into the door";
    if (row.com1.starts_with("fd:5")) {
      EXPECT_EQ(seen["fd5"], "open");
    }

    NodeConfig config;
    DoorInfo info;
    const Bytes config_bytes = readBytes(root_ / "seen/CONFIG");
    const Bytes info_bytes = readBytes(root_ / "seen/QVDOOR");
    // The sizes are asserted before the copies because config.bytes and info.bytes hold a fixed
    // number of bytes, and a longer file would be written past their end.
    ASSERT_EQ(config_bytes.size(), config.bytes.size());
    ASSERT_EQ(info_bytes.size(), info.bytes.size());
    std::copy(config_bytes.begin(), config_bytes.end(), config.bytes.begin());
    std::copy(info_bytes.begin(), info_bytes.end(), info.bytes.begin());
    EXPECT_EQ(config.doorDirectory(), "C:\\nodes\\4");
    EXPECT_EQ(config.captureDirectory(), "C:\\nodes\\4");
    EXPECT_EQ(config.comPort(), 1);
    EXPECT_EQ(info.messageDirectory(), "C:");
    // Local mode and a line for the caller exclude each other: a row whose ARTDESK_COM1 is unset
    // is expected to be local, and one with stdio or fd:5 is not.
    EXPECT_EQ(info.localMode(), row.com1 == "(unset)");
    EXPECT_EQ(info.callerName(), row.caller);
    EXPECT_EQ(info.callerDetail(), row.detail);
    EXPECT_EQ(info.secondsLeft(), row.seconds);
    EXPECT_EQ(info.terminalMode(), row.mode);
    EXPECT_EQ(info.securityLevel(), row.security);
    EXPECT_EQ(info.baudRate(), 38400);
  }
}

// Nearly every row spoils one line of a drop file that is otherwise sound, and expects the message
// to name that line by its number and meaning. The test never creates the home, so a single row
// that let something be written there would fail the rows after it as well.
TEST_F(Door32, MalformedDropFilesWriteNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    std::string message;
  };
  auto lines = [](auto change) {
    DropLines d;
    change(d);
    return d.lines();
  };
  std::vector<std::string> ten = DropLines().lines();
  ten.pop_back();
  const Row rows[] = {
      {"an empty file", {}, "line 1 (the comm type): missing (the file has 0 lines)"},
      {"ten lines", ten, "line 11 (the node number): missing (the file has 10 lines)"},
      {"a comm type that is a word", lines([](DropLines& d) { d.comm_type = "telnet"; }),
       "line 1 (the comm type): 'telnet' is not a number"},
      {"comm type 3", lines([](DropLines& d) { d.comm_type = "3"; }),
       "line 1 (the comm type): 3 is not in 0..2"},
      {"an empty handle", lines([](DropLines& d) { d.handle = ""; }),
       "line 2 (the comm handle): '' is not a number"},
      {"a handle of -2", lines([](DropLines& d) { d.handle = "-2"; }), "line 2 (the comm handle)"},
      {"a socket handle that is not open", lines([](DropLines& d) {
         d.comm_type = "2";
         // No descriptors are passed in this test, so 57 is a proper number with nothing behind
         // it; it gets past the number check and is refused at the open check.
         d.handle = "57";
       }),
       "line 2 (the comm handle): descriptor 57 is not open"},
      {"a serial handle that is not open", lines([](DropLines& d) {
         d.comm_type = "1";
         d.handle = "58";
       }),
       "line 2 (the comm handle): descriptor 58 is not open"},
      {"a baud rate in words", lines([](DropLines& d) { d.baud = "fast"; }),
       "line 3 (the baud rate)"},
      {"a user record that is no number", lines([](DropLines& d) { d.user_record = "#12"; }),
       "line 5 (the user record number)"},
      {"a security level in words", lines([](DropLines& d) { d.security = "high"; }),
       "line 8 (the security level)"},
      {"minutes in words", lines([](DropLines& d) { d.minutes = "lots"; }),
       "line 9 (the minutes left)"},
      {"negative minutes", lines([](DropLines& d) { d.minutes = "-1"; }),
       "line 9 (the minutes left)"},
      {"an emulation in words", lines([](DropLines& d) { d.emulation = "ANSI"; }),
       "line 10 (the emulation)"},
      {"node 0", lines([](DropLines& d) { d.node = "0"; }), "line 11 (the node number): 0"},
      {"node 256", lines([](DropLines& d) { d.node = "256"; }), "line 11 (the node number): 256"},
      {"a node in words", lines([](DropLines& d) { d.node = "one"; }), "line 11 (the node number)"},
      {"a line holding an OSC title, repeated as text",
       lines([](DropLines& d) { d.minutes = "6\x1b]0;x\x07"; }),
       "line 9 (the minutes left): '6\\x1B]0;x\\x07' is not a number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeText(root_ / "drop/DOOR32.SYS", joinLines(row.lines, "\r\n"));
    const ToolRun r =
        runWithStandIn({(root_ / "drop/DOOR32.SYS").string(), "--home", home().string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    EXPECT_FALSE(fs::exists(home())) << "nothing may be written before the drop file is checked";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
  const ToolRun none =
      runWithStandIn({(root_ / "drop/nothing").string(), "--home", home().string()});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no drop file at"), std::string::npos) << none.err;
}

TEST_F(Door32, AFreshHomeGetsTheSampleDisplayFiles) {
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  // The directory is given, not the file, so door32 has to find DOOR32.SYS in it; the home does
  // not exist yet and is made by the call.
  const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
  ASSERT_EQ(r.exit_code, 7) << r.err;
  EXPECT_NE(r.err.find("got the sample display files"), std::string::npos) << r.err;
  const fs::path samples = fs::path(ARTDESK_SOURCE_DIR) / "share/sample-bbs/BBS/DOORS/ARTDESK";
  // Counted so that an empty samples directory cannot let the loop pass without comparing
  // anything.
  std::size_t seeded = 0;
  for (const auto& sample : fs::directory_iterator(samples)) {
    SCOPED_TRACE(sample.path().filename().string());
    EXPECT_EQ(readBytes(home() / sample.path().filename()), readBytes(sample.path()));
    ++seeded;
  }
  EXPECT_GT(seeded, 0u);
  // The rest of a home: the message base, the node's directory linking to
  // the shared files (which need not exist yet).
  EXPECT_TRUE(fs::is_directory(home() / "Msgbase"));
  // The links are relative: from nodes/1 two steps up lead back to the home, so
  // nodes/1/Brackvel.Cnf is the home's Brackvel.Cnf. read_symlink reads the link's own text and
  // works when its target does not exist.
  EXPECT_EQ(fs::read_symlink(home() / "nodes/1/Brackvel.Cnf"), "../../Brackvel.Cnf");
  EXPECT_EQ(fs::read_symlink(home() / "nodes/1/Brackvel.Dat"), "../../Brackvel.Dat");
}

TEST_F(Door32, ASysopsOwnFilesAreNeverReplaced) {
  struct Row {
    const char* name;
    std::string own_file;
  } rows[] = {
      {"an own menu", "Brackvel.Pcb"},
      {"an own menu in upper case", "BRACKVEL.PCB"},
      {"only an own bulletin", "brackvel.bul"},
  };
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A home used by the row before would hold more names than this row's own file, so each row
    // starts from an empty home.
    fs::remove_all(home());
    fs::create_directories(home());
    const std::string own = "@X0EThe sysop's own " + row.own_file + "@X07\r\n";
    writeText(home() / row.own_file, own);
    const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
    ASSERT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(readBytes(home() / row.own_file), Bytes(own.begin(), own.end()));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(home())) {
      names.insert(entry.path().filename().string());
    }
    // The set is compared whole: Msgbase and nodes are made as in a fresh home, but one display
    // file of the sysop's, in whatever letter case, keeps all the samples away. With brackvel.bul
    // alone, for instance, no Brackvel.Pcb may appear beside it.
    EXPECT_EQ(names, (std::set<std::string>{row.own_file, "Msgbase", "nodes"}))
        << "a home with a display file of its own gets none of the samples";
  }
}

TEST_F(Door32, TheHomesSpellingOfItsFilesIsKept) {
  // Names that differ from door32's own spelling just in letter case are made beforehand; the menu
  // is there to keep the samples from being added.
  fs::create_directories(home() / "msgbase");
  writeText(home() / "BRACKVEL.DAT", "");
  writeText(home() / "Brackvel.Pcb", "@X0FOur own desk@X07\r\n");
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
  ASSERT_EQ(r.exit_code, 7) << r.err;
  // The link's name in the node directory keeps the fixed spelling while its target follows the
  // file found in the home; pointing at Brackvel.Dat would lead nowhere on a file system that
  // tells case apart.
  EXPECT_EQ(fs::read_symlink(home() / "nodes/1/Brackvel.Dat"), "../../BRACKVEL.DAT");
  EXPECT_FALSE(fs::exists(home() / "Msgbase")) << "msgbase is the message base already";
}

// The JAM area as the door gets it: from --jam (made absolute against
// door32's directory, since the door runs in the home), or from door32's
// own environment when the command line names none.
TEST_F(Door32, TheJamAreaReachesTheDoor) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env = {};
    std::string jam;
    std::string jam_only = "(unset)";
    std::string address = "(unset)";
  };
  fs::create_directories(root_ / "bbs/msgs");
  const std::string msgs = (root_ / "bbs/msgs").string();
  const Row rows[] = {
      {.name = "no area", .options = {}, .jam = "(unset)"},
      {.name = "an absolute path", .options = {"--jam", msgs + "/artreq"}, .jam = msgs + "/artreq"},
      {.name = "a relative path, taken from door32's directory",
       .options = {"--jam", "msgs/artreq"},
       .jam = msgs + "/artreq"},
      {.name = "JAM only, from ./",
       .options = {"--jam", "./msgs/artreq", "--jam-only"},
       .jam = msgs + "/artreq",
       .jam_only = "1"},
      {.name = "--jam decides both settings over the environment's",
       .options = {"--jam", msgs + "/artreq"},
       .env = {"ARTDESK_JAM=/elsewhere/area", "ARTDESK_JAM_ONLY=1"},
       .jam = msgs + "/artreq"},
      {.name = "the environment's settings pass through, echomail included",
       .options = {},
       .env = {"ARTDESK_JAM=/srv/bbs/msgs/artreq", "ARTDESK_JAM_ONLY=1",
               "ARTDESK_JAM_ADDRESS=2:250/1"},
       .jam = "/srv/bbs/msgs/artreq",
       .jam_only = "1",
       .address = "2:250/1"},
      {.name = "a relative ARTDESK_JAM of the environment made absolute",
       .options = {},
       .env = {"ARTDESK_JAM=msgs/artreq"},
       .jam = msgs + "/artreq"},
      {.name = "--jam-only with the environment's area",
       .options = {"--jam-only"},
       .env = {"ARTDESK_JAM=/srv/bbs/msgs/artreq"},
       .jam = "/srv/bbs/msgs/artreq",
       .jam_only = "1"},
  };
  fs::create_directories(home());
  writeText(home() / "Brackvel.Pcb", "@X0FOur own desk@X07\r\n");
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this a call whose door did not run would be judged by the record of the row before.
    fs::remove(root_ / "seen/env");
    std::vector<std::string> args = {(root_ / "drop").string(), "--home", home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // door32 starts in bbs, so msgs/artreq has to arrive as bbs/msgs/artreq under root_; resolved
    // in the home, where the door runs, it would name another place.
    const ToolRun r = runWithStandIn(args, {}, row.env, root_ / "bbs");
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(r.err, "");
    auto seen = keyValues(readText(root_ / "seen/env"));
    EXPECT_EQ(seen["ARTDESK_JAM"], row.jam);
    // With --jam given, ARTDESK_JAM_ONLY=1 of the environment must be gone too, so the two sources
    // are not mixed; --jam-only by itself, however, is added to the environment's area.
    EXPECT_EQ(seen["ARTDESK_JAM_ONLY"], row.jam_only);
    EXPECT_EQ(seen["ARTDESK_JAM_ADDRESS"], row.address);
  }
}

TEST_F(Door32, JamOptionsItRefuses) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string line;  // after "artdesk-sysop: door32: "
  };
  fs::create_directories(root_ / "bbs/msgs");
  const std::string msgs = (root_ / "bbs/msgs").string();
  const Row rows[] = {
      {"--jam-only without an area",
       {"--jam-only"},
       "--jam-only needs --jam PATH (or ARTDESK_JAM set)"},
      {"--jam without its path", {"--jam"}, "--jam needs an area's path"},
      {"an empty path",
       {"--jam", ""},
       "--jam: give the area's path without its extension, e.g. /srv/bbs/msgs/artreq"},
      {"a directory that does not exist",
       {"--jam", msgs + "/echo/artreq"},
       "--jam: the area's directory " + msgs + "/echo does not exist"},
      {"a file for a directory",
       {"--jam", msgs + "/notes/artreq"},
       "--jam: the area's directory " + msgs + "/notes is not a directory"},
      {"the directory itself",
       {"--jam", msgs + "/"},
       "--jam: '" + msgs + "/' names a directory; give the area's base name in it, e.g. " + msgs +
           "/artreq"},
      {"one of the area's files",
       {"--jam", msgs + "/artreq.JHR"},
       "--jam: '" + msgs + "/artreq.JHR' is one of the area's files; give its path without the " +
           "extension: " + msgs + "/artreq"},
      {"a line end in the path",
       {"--jam", msgs + "/art\nARTDESK_JAM_ONLY=1"},
       "--jam: '" + msgs + "/art\\x0AARTDESK_JAM_ONLY=1' holds a control character"},
  };
  // A plain file named notes gives the row with msgs/notes/artreq a parent that exists but is no
  // directory, unlike msgs/echo, which does not exist at all.
  writeText(root_ / "bbs/msgs/notes", "");
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {(root_ / "drop").string(), "--home", home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun r = runWithStandIn(args);
    EXPECT_EQ(r.exit_code, 2);
    // Compared whole, final line end included. For the path holding a line end this proves that it
    // is repeated as \x0A: the raw byte would break the message in two, and the rest of the path
    // reads like a setting of its own.
    EXPECT_EQ(r.err, "artdesk-sysop: door32: " + row.line + "\n");
    EXPECT_FALSE(fs::exists(home())) << "nothing may be written";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
}

// A home another user can write into, or holding what another user put
// there: door32 names the path and the fix in one line and writes nothing,
// so a link planted for the request log (Brackvel.Dat -> a file of root's)
// is never written through.
class Door32Home : public Door32 {
 protected:
  struct Row {
    const char* name;
    std::function<void()> make;
    std::string line;  // on stderr, after "artdesk-sysop: door32: refusing "
  };

  // The base SetUp runs first because it makes drop/, where the drop file goes. The uid of nobody
  // is looked up because it is not the same on all systems; 65534 stays if there is no such user.
  void SetUp() override {
    Door32::SetUp();
    if (const passwd* nobody = getpwnam("nobody")) other_ = nobody->pw_uid;
    writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  }

  // Makes `path` (with its parents) a directory of mode `mode`.
  static void directory(const fs::path& path, int mode) {
    fs::create_directories(path);
    // The mode is set by its own call because create_directories is subject to the umask, which
    // would take write bits out of a mode such as 0777. It reaches the last directory alone;
    // parents made on the way keep the mode that the umask gave them.
    fs::permissions(path, fs::perms(mode));
  }
  // Plants a link to a file of root's; `owner` makes it another user's.
  void planted(const fs::path& link, std::optional<uid_t> owner = {}) const {
    fs::create_symlink(target(), link);
    if (owner) {
      // lchown changes the link itself; chown would follow it and hand the target file over. A
      // group of -1 leaves the group as it is.
      EXPECT_EQ(lchown(link.c_str(), *owner, static_cast<gid_t>(-1)), 0);
    }
  }
  fs::path target() const { return root_ / "precious"; }  // in the issue, /etc/passwd
  std::string nobodyText() const { return "nobody (uid " + std::to_string(other_) + ")"; }

  // Runs the rows in turn: the old home removed, a new target file, the row's preparation, then
  // the call. The two trees are compared to show that a refusal comes before any write, and the
  // target is read again because a write through a planted link would land outside the home.
  void expectRefused(const std::vector<Row>& rows) {
    const std::string precious = "root:x:0:0:root:/root:/bin/sh\n";
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      fs::remove_all(home());
      writeText(target(), precious);
      row.make();
      const auto before = treeOf(home());
      const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
      // 1 and not 2: the command line and the drop file are in order, and it is the state of the
      // home that stands in the way.
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "artdesk-sysop: door32: refusing " + row.line + "\n");
      EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
      EXPECT_EQ(readText(target()), precious);
      EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
    }
  }

  uid_t other_ = 65534;
};

TEST_F(Door32Home, RefusesADirectoryOthersMayWriteTo) {
  const std::string h = home().string();
  // The wording follows the write bits left by mode & 0022: 0775 leaves 0020, its group; 0757
  // leaves 0002, others; 0777 and the sticky 1777 leave 0022, its group and others. The sticky bit
  // does not excuse a home, since others can still add names such as Brackvel.Dat to it.
  expectRefused({
      {"a sticky home of mode 1777 with a link planted for the log",
       [&] {
         directory(home(), 01777);
         planted(home() / "Brackvel.Dat");
       },
       "the home " + h +
           ": its group and others may write to it (mode 1777); fix it with: chmod go-w " + h},
      {"a group-writable home", [&] { directory(home(), 0775); },
       "the home " + h + ": its group may write to it (mode 0775); fix it with: chmod go-w " + h},
      {"a nodes directory others may write to",
       [&] {
         directory(home(), 0755);
         directory(home() / "nodes", 0757);
       },
       "the nodes directory " + h + "/nodes: others may write to it (mode 0757); fix it with: " +
           "chmod go-w " + h + "/nodes"},
      {"the node's directory",
       [&] {
         // Making nodes first creates the home on the way with the umask's mode, so the home is
         // then set to 0755. Otherwise a umask of 002 would leave it 0775 and the call would stop
         // at the home instead of at nodes/1.
         directory(home() / "nodes", 0755);
         fs::permissions(home(), fs::perms(0755));
         directory(home() / "nodes/1", 0777);
       },
       "the node directory " + h + "/nodes/1: its group and others may write to it (mode 0777); " +
           "fix it with: chmod go-w " + h + "/nodes/1"},
      {"a message base (in capitals)",
       [&] {
         directory(home(), 0755);
         directory(home() / "MSGBASE", 0777);
       },
       "the message directory " + h + "/MSGBASE: its group and others may write to it (mode " +
           "0777); fix it with: chmod go-w " + h + "/MSGBASE"},
  });
}

TEST_F(Door32Home, RefusesWhatAnotherUserOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the home and the links are made nobody's";
  const std::string h = home().string();
  expectRefused({
      {"a home of another user",
       [&] {
         directory(home(), 0755);
         EXPECT_EQ(chown(h.c_str(), other_, static_cast<gid_t>(-1)), 0);
       },
       "the home " + h + ": it belongs to " + nobodyText() +
           ", not to root; run the command as nobody (runuser -u nobody -- " ARTDESK_SYSOP_EXE
           " door32 " +
           (root_ / "drop").string() + " --home " + h + "), or fix it with: chown root " + h},
      {"a home of another user that its group may write to",
       [&] {
         directory(home(), 0775);
         // With two things wrong, one message carries both: running the command as nobody then
         // needs the chmod first, and the other way out joins chown and chmod.
         EXPECT_EQ(chown(h.c_str(), other_, static_cast<gid_t>(-1)), 0);
       },
       "the home " + h + ": it belongs to " + nobodyText() +
           ", not to root, and its group may write to it (mode 0775); run the command as nobody "
           "(runuser -u nobody -- " ARTDESK_SYSOP_EXE " door32 " +
           (root_ / "drop").string() + " --home " + h + ") after chmod go-w " + h +
           ", or fix it with: chown root " + h + " && chmod go-w " + h},
      {"a link another user planted in a safe home",
       [&] {
         directory(home(), 0755);
         planted(home() / "Brackvel.Dat", other_);
       },
       "the home " + h + ": " + h + "/Brackvel.Dat is a link made by " + nobodyText() +
           ", not by root; remove it: rm " + h + "/Brackvel.Dat"},
      {"a link another user planted for the node's files",
       [&] {
         directory(home() / "nodes/1", 0755);
         planted(home() / "nodes/1/QVDOOR.1", other_);
       },
       "the node directory " + h + "/nodes/1: " + h + "/nodes/1/QVDOOR.1 is a link made by " +
           nobodyText() + ", not by root; remove it: rm " + h + "/nodes/1/QVDOOR.1"},
      {"the home itself a link another user planted",
       [&] {
         directory(root_ / "elsewhere", 0755);
         // The directory behind the link is root's and has mode 0755, so only the owner of the
         // link can be the reason. lchown below leaves that directory's owner alone.
         fs::create_symlink(root_ / "elsewhere", home());
         EXPECT_EQ(lchown(h.c_str(), other_, static_cast<gid_t>(-1)), 0);
       },
       "the home " + h + ": it is a link made by " + nobodyText() +
           ", not by root; remove it: rm " + h},
  });
}

// A home door32 cannot make or use: one line with the reason and the fix,
// nothing made (the home's parents least of all), and the door not run.
// A path that is wrong is bad input (exit 2); the system's refusal is 1.
TEST_F(Door32, HomesItCannotMakeOrUse) {
  const bool root = geteuid() == 0;
  const RunOptions::User nobody = otherUser();
  // Another user must reach the test's directory, the drop file and the door.
  fs::permissions(root_.path(), fs::perms(0755));
  fs::permissions(root_ / "stand-in-door", fs::perms(0755));
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  writeText(root_ / "afile", "notes\n");
  fs::create_symlink(root_ / "gone", root_ / "dangling");
  fs::create_directories(root_ / "locked");
  // When the test runs as root, locked belongs to root and 0755 gives other users no write access.
  // The same directory serves as the parent of a home in one row and as the home itself in
  // another.
  fs::permissions(root_ / "locked", fs::perms(0755));
  const std::string who = "nobody (uid " + std::to_string(nobody.uid) + ")";
  struct Row {
    const char* name;
    fs::path home;
    bool as_nobody;
    std::string line;  // after "artdesk-sysop: door32: "
    int exit_code;
  };
  const std::string deep = (root_ / "nonexistent/deep/home").string();
  const std::string locked = (root_ / "locked/home").string();
  const Row rows[] = {
      {"a parent that does not exist", deep, false,
       "cannot make the home " + deep + ": its parent " + (root_ / "nonexistent/deep").string() +
           " does not exist (only the home itself is made); fix it with: mkdir -p " +
           (root_ / "nonexistent/deep").string() + ", or give another home",
       2},
      {"a plain file", root_ / "afile", false,
       "cannot use the home " + (root_ / "afile").string() +
           ": it is a file, not a directory; give --home a directory, or move the file away",
       2},
      {"a link to nothing", root_ / "dangling", false,
       "cannot use the home " + (root_ / "dangling").string() + ": it is a link to " +
           (root_ / "gone").string() +
           ", where nothing is; make that directory, or give another "
           "home",
       2},
      {"a parent it may not write to", locked, true,
       "cannot make the home " + locked + ": " + who + " may not write to its parent " +
           (root_ / "locked").string() + " (it belongs to root, mode 0755); fix it with: mkdir " +
           locked + " && chown nobody " + locked,
       1},
      {"a home it may not write to", root_ / "locked", true,
       "refusing the home " + (root_ / "locked").string() + ": " + who +
           " may not write to it (it belongs to root, mode 0755); fix it with: chown nobody " +
           (root_ / "locked").string(),
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.as_nobody && !root) continue;  // runs as another user need root
    RunOptions run;
    // Set up by hand and not through runWithStandIn, which has no way to name the user the command
    // runs as.
    run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
               "SEEN_DIR=" + (root_ / "seen").string()};
    if (row.as_nobody) run.as = nobody;
    // The whole of root_ is compared, not the home alone, because a parent made by mistake, such
    // as nonexistent/deep, would lie outside the home.
    const auto before = treeOf(root_.path());
    const ToolRun r =
        runTool({"door32", (root_ / "drop").string(), "--home", row.home.string(), "--local"}, run);
    EXPECT_EQ(r.exit_code, row.exit_code);
    EXPECT_EQ(r.err, "artdesk-sysop: door32: " + row.line + "\n");
    EXPECT_EQ(treeOf(root_.path()), before) << "nothing may be made";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
}

// The calls waiting for a lock of byte 0 of the file `inode` (the kernel's
// list of locks, where a waiter's line has "->").
int waitersForByteZero(ino_t inode) {
  std::ifstream locks("/proc/locks");
  // A line of /proc/locks ends with the device and inode joined by colons, then the first and last
  // byte. For inode 1234 a lock of byte 0 alone ends in :1234 0 0; the colon in front keeps inode
  // 51234 from matching, and a lock of another range ends differently.
  const std::string range = ":" + std::to_string(inode) + " 0 0";
  int waiters = 0;
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.ends_with(range)) ++waiters;
  }
  return waiters;
}

// Sixteen first calls at once on a fresh home (a BBS's nodes after a
// restart): one of them sets the home up under the set-up lock (byte 0 of
// the node lock file) and says so, the others wait for it and find the
// home furnished; every call runs. The test holds that byte while the
// calls start, so all sixteen meet at the set-up at the same moment.
TEST_F(Door32, SixteenFirstCallsSetAFreshHomeUpOnce) {
  constexpr int kCalls = 16;
  for (int node = 1; node <= kCalls; ++node) {
    DropLines d;
    d.node = std::to_string(node);
    fs::create_directories(root_ / "drop" / d.node);
    writeText(root_ / "drop" / d.node / "DOOR32.SYS", joinLines(d.lines(), "\n"));
  }
  // nodes has to exist for the lock file to be opened; it is the one thing in the home, which
  // still counts as fresh because no display file is there.
  fs::create_directories(home() / "nodes");
  const int lock = open((home() / "nodes/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  // Zeroed because an F_OFD_SETLK call needs l_pid to be 0. Start 0 and length 1 cover byte 0 and
  // nothing else, which is also the range that waitersForByteZero looks for.
  flock set_up{};
  set_up.l_type = F_WRLCK;
  set_up.l_whence = SEEK_SET;
  set_up.l_start = 0;
  set_up.l_len = 1;
  // The lock belongs to this open file description, not to the process, so closing another
  // descriptor of the same file somewhere in the test would not drop it. O_CLOEXEC above keeps the
  // sixteen children from holding on to it once they run door32.
  ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &set_up), 0);
  struct stat lock_file {};
  ASSERT_EQ(fstat(lock, &lock_file), 0);

  // Sized before the threads start: each writes its own element, and the vector must not grow and
  // move while they run.
  std::vector<ToolRun> runs(kCalls);
  std::atomic<int> ended{0};
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    // Each stand-in door notes what it saw in a directory of its own.
    const std::string node = std::to_string(i + 1);
    fs::create_directories(root_ / "seen" / node);
    // i and node are copied because they change or go out of scope while the thread is still
    // running; the rest is shared by reference and outlives the join.
    calls.emplace_back([&, i, node] {
      RunOptions run;
      run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
                 "SEEN_DIR=" + (root_ / "seen" / node).string()};
      runs[static_cast<std::size_t>(i)] = runTool(
          {"door32", (root_ / "drop" / node).string(), "--home", home().string(), "--local"}, run);
      ++ended;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
  // Ends in three ways: all calls wait for the byte, all have ended without waiting (a failure the
  // next check reports), or time is up. The second keeps calls that fail early from using up the
  // whole deadline.
  while (waitersForByteZero(lock_file.st_ino) < kCalls && ended < kCalls &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(waitersForByteZero(lock_file.st_ino), kCalls) << "every call waits for the set-up";
  std::set<std::string> while_held;
  for (const auto& entry : fs::directory_iterator(home())) {
    while_held.insert(entry.path().filename().string());
  }
  EXPECT_EQ(while_held, std::set<std::string>{"nodes"}) << "nothing set up while it is held";
  // Closing the descriptor lets the lock go, and one of the waiting calls gets the byte next. The
  // directory had to be listed before this point, as the set-up may start at once.
  close(lock);
  for (std::thread& call : calls) call.join();

  std::vector<std::string> notes;
  for (const ToolRun& r : runs) {
    EXPECT_EQ(r.exit_code, 7) << r.err;
    for (const std::string& line : linesOf(r.err)) notes.push_back(line);
  }
  // One line from all sixteen calls together: the call that furnished the home says so, and the
  // others print nothing. It is an ASSERT because notes[0] is used next.
  ASSERT_EQ(notes.size(), 1u) << testing::PrintToString(notes);
  EXPECT_NE(notes[0].find("got the sample display files"), std::string::npos) << notes[0];
  // The samples, each once and whole, the message base, the nodes: nothing else.
  const fs::path samples = fs::path(ARTDESK_SOURCE_DIR) / "share/sample-bbs/BBS/DOORS/ARTDESK";
  std::set<std::string> expected = {"Msgbase", "nodes"};
  for (const auto& sample : fs::directory_iterator(samples)) {
    expected.insert(sample.path().filename().string());
    EXPECT_EQ(readBytes(home() / sample.path().filename()), readBytes(sample.path()))
        << sample.path().filename();
  }
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(home())) {
    found.insert(entry.path().filename().string());
  }
  EXPECT_EQ(found, expected);
}

// Under a BBS's umask of 000, in a parent anyone may write to (as /tmp):
// what door32 makes is writable by its user alone, and the door runs with
// that umask too.
TEST_F(Door32, ANewHomeIsWritableByItsUserAlone) {
  fs::permissions(root_.path(), fs::perms(01777));
  writeText(root_ / "drop/DOOR32.SYS", joinLines(DropLines().lines(), "\n"));
  // The umask belongs to the whole process and is inherited by the child, so it is put back right
  // after the run, before a failed ASSERT can end the test early.
  const mode_t saved = umask(0);
  const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
  umask(saved);
  ASSERT_EQ(r.exit_code, 7) << r.err;
  for (const fs::path& dir : {home(), home() / "nodes", home() / "nodes/1", home() / "Msgbase"}) {
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms(0755)) << dir;
  }
  EXPECT_EQ(fs::status(home() / "nodes/1/QVDOOR.1").permissions() &
                (fs::perms::group_write | fs::perms::others_write),
            fs::perms::none);
  EXPECT_EQ(keyValues(readText(root_ / "seen/env"))["umask"], "0022");
  // The next call finds it all safe.
  fs::remove(root_ / "seen/env");
  // Run again with the test's usual umask: the home made by the first call must pass the checks
  // that refuse homes others may write to.
  const ToolRun again = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
  EXPECT_EQ(again.exit_code, 7) << again.err;
}

// The real door over each way a BBS hands over a remote caller: the caller
// sees the menu, quits with 5, and the door's exit code 0 comes back. The
// sysop's screen shows the caller's name on the status bar.
TEST_F(Door32, ARemoteCallerOnEachLine) {
  struct Row {
    const char* name;
    std::string comm_type;
    std::string handle;
    bool stdio;  // the door's end as stdin and stdout, else as descriptor 5
  } rows[] = {
      {"a socket inherited as descriptor 5 (Mystic, Synchronet)", "2", "5", false},
      {"-1: the caller on stdin and stdout (Synchronet, older ENiGMA)", "0", "-1", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropLines d;
    d.comm_type = row.comm_type;
    d.handle = row.handle;
    d.alias = "Countess";
    writeText(root_ / "drop/DOOR32.SYS", joinLines(d.lines(), "\r\n"));
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Only the caller's end is made non-blocking. The two ends of a socket pair have separate
    // status flags, so the door still gets an ordinary blocking one.
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::pair<int, int>> fds;
    if (row.stdio) {
      fds = {{0, pair[0]}, {1, pair[0]}};
    } else {
      fds = {{5, pair[0]}};
    }
    // The screen of the row before also shows Countess, so a file left over could satisfy
    // waitForScreen too soon.
    fs::remove(root_ / "screen.txt");
    e2e::DoorProcess door(ARTDESK_SYSOP_EXE,
                          {"door32", (root_ / "drop").string(), "--home", home().string()}, {},
                          root_.path(), root_ / "screen.txt", fds);
    // The child has its own copy by now. With this one still open, the caller's end would not see
    // the line close when the door exits.
    close(pair[0]);
    e2e::CallerEnd caller(pair[1], false);
    ASSERT_TRUE(caller.waitFor(kMenuPrompt)) << door.stderrText();
    EXPECT_TRUE(door.waitForScreen("Countess"));
    caller.send("5\r");
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), 0) << door.stderrText();
    // The door wrote the call's QVDOOR back where the launcher put it.
    const Bytes info = readBytes(home() / "nodes/1/QVDOOR.1");
    // The length is asserted first so that the index below stays inside the data; 0 at
    // kCarrierLost says that the call ended by the menu's choice and not by a dropped line.
    ASSERT_EQ(info.size(), DoorInfo::kSize);
    EXPECT_EQ(info[DoorInfo::kCarrierLost], 0);
  }
}

// A local call (comm type 0): the sysop at the keyboard sees the menu and
// quits.
TEST_F(Door32, ALocalCallAtTheKeyboard) {
  DropLines d;
  d.comm_type = "0";
  d.handle = "0";
  writeText(root_ / "drop/DOOR32.SYS", joinLines(d.lines(), "\n"));
  std::vector<std::string> env = {"ARTDESK_CONSOLE=stdio",
                                  "ARTDESK_SCREEN_DUMP=" + (root_ / "screen.txt").string(),
                                  "TERM=xterm"};
  for (const std::string& e : baseEnvironment()) env.push_back(e);
  e2e::PtyDriver door(ARTDESK_SYSOP_EXE,
                      {"door32", (root_ / "drop").string(), "--home", home().string()}, env,
                      root_.path(), root_ / "screen.txt", 2);
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
}

std::string busyLine(const fs::path& home, int node) {
  // The whole of stderr for a busy node, line end included, so that comparing for equality also
  // rules out a second line such as the note about the sample files.
  return "artdesk-sysop: door32: node " + std::to_string(node) +
         " is busy: another call holds its lock in " + (home / "nodes/.lock").string() + "\n";
}

// A call held by another process (a door server's, another door32's): the
// drop file's node is refused in one line, exit 1, with nothing written
// (no home seeded, no node files), however the call would run; another
// node runs, its lock handed to the door.
TEST_F(Door32, ABusyNodeIsRefusedWithNothingWritten) {
  fs::create_directories(home() / "nodes");
  const int lock = open((home() / "nodes/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  // Held on this descriptor until the end of the test, so node 4 is still busy when node 5 is
  // tried; that run shows that the lock is for one node, not for the home.
  ASSERT_TRUE(holdNodeLock(lock, 4));
  struct Row {
    const char* name;
    std::string comm_type;
    std::string handle;
    std::vector<std::string> options = {};
  };
  const Row rows[] = {
      {"a local call", "0", "0"},
      {"a caller on stdio", "0", "-1"},
      {"a socket call made local with --local", "2", "5", {"--local"}},
      {"a socket call on stdio with --stdio", "2", "5", {"--stdio"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropLines d;
    d.comm_type = row.comm_type;
    d.handle = row.handle;
    d.node = "4";
    writeText(root_ / "drop/DOOR32.SYS", joinLines(d.lines(), "\n"));
    std::vector<std::string> args = {(root_ / "drop").string(), "--home", home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const auto before = treeOf(home());
    // No descriptor 5 is passed here, although two rows name it: --local and --stdio make the call
    // without using the handle, so the busy node is the one thing left to refuse.
    const ToolRun r = runWithStandIn(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, busyLine(home(), 4));
    EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
  DropLines free_node;
  free_node.node = "5";
  writeText(root_ / "drop/DOOR32.SYS", joinLines(free_node.lines(), "\n"));
  const ToolRun r = runWithStandIn({(root_ / "drop").string(), "--home", home().string()});
  EXPECT_EQ(r.exit_code, 7) << r.err;
  const auto seen = keyValues(readText(root_ / "seen/env"));
  EXPECT_EQ(seen.at("args"), "5");
  EXPECT_NE(seen.at("lock_fd"), "") << "the node's lock goes into the door";
  close(lock);
}

// What a caller at the menu types to ask Ink Ida (the roster's one artist)
// for a picture and save the request.
testing::AssertionResult saveARequest(e2e::CallerEnd& caller, const std::string& title) {
  // Pairs of what is typed and what must appear after it. Empty keys mean waiting without typing,
  // used where the door prints a further prompt on its own. The empty line after With scales ends
  // the text, and the last step waits for the menu so that the next keys are not sent early.
  const std::pair<std::string, std::string> steps[] = {
      {"1\r", "Enter Your Choice: (1-2) >:"},
      {"1\r", "Which ascii do you need (1 line)? ... :"},
      {title + "\r", "on an empty line ends."},
      {"", ":"},
      {"With scales\r", ":"},
      {"\r", "Do you want to save the request (y/N)?"},
      {"y\r", "Updating Request Bulletin ... Done"},
      {"", kMenuPrompt},
  };
  for (const auto& [keys, answer] : steps) {
    if (!keys.empty()) {
      // The first step that fails is returned at once; typing on after a prompt that did not come
      // would put the answers out of step.
      if (auto sent = caller.send(keys); !sent) return sent;
    }
    if (auto seen = caller.waitFor(answer); !seen) return seen << " (after " << title << ")";
  }
  return testing::AssertionSuccess();
}

// door32 and the rlogin server on one home, each running the real door:
// while door32's call holds node 1 (its drop file's), the server's caller
// gets node 2, the next free one; another door32 for a node either call
// holds is refused with nothing written; and each caller's request (its
// message text, its record in the request log, its message header) names
// that caller alone.
TEST_F(Door32, AndTheRloginServerOnOneHomeNeverShareANode) {
  fs::create_directories(home());
  // saveARequest types its answers for a roster of this one artist, and the name is what the
  // requests table is expected to show later.
  records::ArtistRecord ida;
  ida.setName("Ink Ida");
  ida.setGroup("Quill Club");
  ida.setQuote("Ink is life");
  writeBytes(home() / "Brackvel.Cnf", Bytes(ida.bytes.begin(), ida.bytes.end()));

  DropLines d;
  d.comm_type = "2";
  d.handle = "5";
  d.alias = "Door Dora";
  writeText(root_ / "drop/DOOR32.SYS", joinLines(d.lines(), "\r\n"));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  e2e::DoorProcess door32(ARTDESK_SYSOP_EXE,
                          {"door32", (root_ / "drop").string(), "--home", home().string()}, {},
                          root_.path(), root_ / "door32-screen.txt", {{5, pair[0]}});
  close(pair[0]);
  e2e::CallerEnd dora(pair[1], false);
  // Dora has to be at the menu before the server starts: her call then holds node 1 for certain,
  // and the server's caller can be expected on node 2.
  ASSERT_TRUE(dora.waitFor(kMenuPrompt)) << door32.stderrText();

  std::uint16_t port = 0;
  const int listener = test_support::listenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
  // Connecting before accepting works in a single thread, as the kernel completes the connection
  // while it waits in the listen queue.
  const int sam_end = test_support::connectToLoopback(port);
  const int server_end = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  ASSERT_GE(sam_end, 0);
  ASSERT_GE(server_end, 0);
  fcntl(sam_end, F_SETFL, fcntl(sam_end, F_GETFL) | O_NONBLOCK);
  e2e::DoorProcess server(ARTDESK_SYSOP_EXE,
                          {"rlogin", "--home", home().string(), "--nodes", "1-4"}, {}, root_.path(),
                          root_ / "rlogin-screen.txt", {{0, server_end}, {1, server_end}});
  close(server_end);
  e2e::CallerEnd sam(sam_end, false);
  // The s suffix makes this a std::string that keeps its NUL bytes; a plain literal would end at
  // the first one and send nothing. The bytes are the rlogin opening: a NUL, the client's user
  // name, an empty server user name, then terminal and speed, each of the three ended by a NUL.
  ASSERT_TRUE(sam.send("\0Server Sam\0\0ansi/38400\0"s));
  ASSERT_TRUE(sam.waitFor(kMenuPrompt)) << server.stderrText();
  EXPECT_EQ(callerNameOn(home(), 1), "Door Dora");
  EXPECT_EQ(callerNameOn(home(), 2), "Server Sam");

  // A second call for a node that either door holds: refused, whatever
  // the way it would run.
  struct Row {
    const char* name;
    std::string node;
    std::vector<std::string> options;
  };
  fs::create_directories(root_ / "again");
  const Row rows[] = {
      {"door32 for node 1 again", "1", {}},
      {"door32 --local for node 1", "1", {"--local"}},
      {"door32 for node 2, the server's call", "2", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DropLines again;
    again.node = row.node;
    // Handle -1 asks for stdio, so these calls need no socket and cannot be refused for a closed
    // descriptor before the busy node is noticed.
    again.handle = "-1";
    writeText(root_ / "again/DOOR32.SYS", joinLines(again.lines(), "\n"));
    std::vector<std::string> args = {(root_ / "again").string(), "--home", home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    // Taken while both real calls wait at the menu, so a change in the tree would point to the
    // refused call.
    const auto before = treeOf(home());
    const ToolRun r = runWithStandIn(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, busyLine(home(), std::stoi(row.node)));
    EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }

  // Dora's request is finished before Sam's begins, which fixes the order below: number 1 in the
  // requests and messages is hers, number 2 his.
  ASSERT_TRUE(saveARequest(dora, "A dragon")) << door32.stderrText();
  ASSERT_TRUE(saveARequest(sam, "A ship")) << server.stderrText();
  for (e2e::CallerEnd* caller : {&dora, &sam}) ASSERT_TRUE(caller->send("5\r"));
  ASSERT_TRUE(door32.waitForExit());
  ASSERT_TRUE(server.waitForExit());
  EXPECT_EQ(door32.exitCode(), 0) << door32.stderrText();
  EXPECT_EQ(server.exitCode(), 0) << server.stderrText();
  EXPECT_NE(server.stderrText().find("artdesk: node 2: call from \"Server Sam\""),
            std::string::npos)
      << server.stderrText();

  const ToolRun requests = runTool({"requests", home().string()});
  EXPECT_EQ(requests.exit_code, 0) << requests.err;
  EXPECT_EQ(tableRows(requests.out),
            (std::vector<std::vector<std::string>>{{"1", "Door Dora", "Ink Ida", "A dragon"},
                                                   {"2", "Server Sam", "Ink Ida", "A ship"}}));
  const ToolRun messages = runTool({"messages", home().string()});
  EXPECT_EQ(messages.exit_code, 0) << messages.err;
  const auto headers = tableRows(messages.out);
  ASSERT_EQ(headers.size(), 2u) << messages.out;
  const std::pair<std::string, std::string> callers[] = {{"Door Dora", "A dragon"},
                                                         {"Server Sam", "A ship"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [name, title] = callers[i];
    SCOPED_TRACE(name);
    // Columns are indexed up to 2, so the size is asserted first; column 0 is the message number
    // and column 2 the sender.
    ASSERT_GE(headers[i].size(), 3u) << messages.out;
    EXPECT_EQ(headers[i][0], std::to_string(i + 1));
    EXPECT_EQ(headers[i][2], name) << "the header's From";
    const ToolRun text = runTool({"message", home().string(), std::to_string(i + 1)});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    const auto lines = linesOf(text.out);
    ASSERT_GE(lines.size(), 3u) << text.out;
    EXPECT_EQ(lines[0], "You have received an ascii request from " + name + ".");
    EXPECT_EQ(lines[2], "Request: " + title);
  }
}

}  // namespace
