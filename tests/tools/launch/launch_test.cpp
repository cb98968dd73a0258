// artdesk-sysop launch on the drop files every kind of board writes:
// DOOR32.SYS, DOOR.SYS, DORINFOn.DEF and CHAIN.TXT. Whole calls run the
// real door with a socket as the caller (and through socat on a pty, as
// the manual's example runs it); what the launcher chooses (the file of a
// directory, the node, the refusals) is seen through the stand-in door.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <thread>

#include "drop_file_lines.h"
#include "e2e/door_process.h"
#include "launcher_run.h"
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

class Launch : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "drop");
    fs::create_directories(root_ / "seen");
    writeText(root_ / "stand-in-door", kStandInDoor);
    fs::permissions(root_ / "stand-in-door", fs::perms::owner_all);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path drop() const { return root_ / "drop"; }

  // Empties the drop directory and what the stand-in saw.
  void clearDrop() {
    for (const char* dir : {"drop", "seen"}) {
      for (const auto& entry : fs::directory_iterator(root_ / dir)) fs::remove_all(entry.path());
    }
  }

  // Runs `command` (launch unless told) with the stand-in door.
  ToolRun runWithStandIn(const std::vector<std::string>& args,
                         const std::string& command = "launch",
                         std::vector<std::pair<int, int>> fds = {}) {
    RunOptions run;
    run.env = {"ARTDESK_EXE=" + (root_ / "stand-in-door").string(),
               "SEEN_DIR=" + (root_ / "seen").string()};
    run.fds = std::move(fds);
    std::vector<std::string> all = {command};
    all.insert(all.end(), args.begin(), args.end());
    return runTool(all, run);
  }

  std::map<std::string, std::string> seen() { return keyValues(readText(root_ / "seen/env")); }
  DoorInfo seenInfo() { return doorInfoAt(root_ / "seen/QVDOOR"); }

  TempDir root_;
};

// A name in capitals, to match a file's name in any letter case.
std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The display files the sysop made, so that no call seeds the home and
// stderr holds only what a test expects.
void furnish(const fs::path& home) {
  fs::create_directories(home);
  const fs::path samples = fs::path(ARTDESK_SOURCE_DIR) / "share/sample-bbs/BBS/DOORS/ARTDESK";
  for (const auto& sample : fs::directory_iterator(samples)) {
    fs::copy_file(sample.path(), home / sample.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
}

// The real door for the caller each kind of drop file describes, on a
// socket as a Linux board hands it over (stdin and stdout, or DOOR32.SYS's
// inherited handle): the menu comes in ANSI or plain ASCII as the file
// says, the node files hold the caller's name, time and node while the
// call runs, and the caller's 5 ends the call with exit code 0.
TEST_F(Launch, DropFilesAsEachKindOfBoardWritesThem) {
  struct Row {
    const char* name;
    std::string file_name;
    std::string content;
    bool give_directory = false;  // DROPFILE: the directory, else the file
    bool on_handle = false;       // the caller on descriptor 5 (DOOR32.SYS), else stdio
    std::vector<std::string> options = {};
    int node;
    std::string caller;
    std::string detail;
    std::int32_t seconds;
    bool ansi;
  };
  const auto doorsys = [](auto change, const std::string& eol) {
    DoorSysLines d;
    change(d);
    return joinLines(d.lines(), eol);
  };
  const auto dorinfo = [](auto change) {
    DorinfoLines d;
    change(d);
    return joinLines(d.lines(), "\r\n");
  };
  const auto chain = [](auto change) {
    ChainLines c;
    change(c);
    return joinLines(c.lines(), "\n");
  };
  DropLines door32;
  door32.comm_type = "2";
  door32.handle = "5";
  door32.node = "2";
  door32.alias = "Countess";
  const Row rows[] = {
      {.name = "DOOR32.SYS: a socket handle",
       .file_name = "DOOR32.SYS",
       .content = joinLines(door32.lines(), "\r\n"),
       .give_directory = true,
       .on_handle = true,
       .node = 2,
       .caller = "Countess",
       .detail = "Ada Lovelace",
       .seconds = 3600,
       .ansi = true},
      {.name = "DOOR.SYS of 52 lines with an alias, CR LF",
       .file_name = "DOOR.SYS",
       .content = doorsys(
           [](DoorSysLines& d) {
             d.later_form = true;
             d.alias = "Countess";
             d.node = "3";
             d.seconds = "2700";
             d.minutes = "45";
           },
           "\r\n"),
       .give_directory = true,
       .node = 3,
       .caller = "Countess",
       .detail = "Ada Lovelace",
       .seconds = 2700,
       .ansi = true},
      {.name = "DOOR.SYS of 31 lines, LF, no graphics",
       .file_name = "door.sys",
       .content = doorsys(
           [](DoorSysLines& d) {
             d.node = "4";
             d.seconds = "1234";
             d.minutes = "20";
             d.graphics = "NG";
           },
           "\n"),
       .node = 4,
       .caller = "Ada Lovelace",
       .detail = "",
       .seconds = 1234,
       .ansi = false},
      {.name = "DOOR.SYS of a Unix writer: COM1, a 7-bit caller, a Ctrl-Z, node 1000 and --node",
       .file_name = "DOOR.SYS",
       .content = doorsys(
                      [](DoorSysLines& d) {
                        d.port = "COM1";
                        d.node = "1000";
                        d.graphics = "7E";
                        d.name = "J\xC3\xBCrgen   ";
                      },
                      "\n") +
                  "\x1A",
       .options = {"--node", "5"},
       .node = 5,
       .caller = "J\x81rgen",
       .detail = "",
       .seconds = 3600,
       .ansi = false},
      {.name = "DORINFO3.DEF: node 3, 1 for ANSI",
       .file_name = "DORINFO3.DEF",
       .content = dorinfo([](DorinfoLines& d) { d.minutes = "30"; }),
       .options = {"--node", "3"},
       .node = 3,
       .caller = "Ada Lovelace",
       .detail = "",
       .seconds = 1800,
       .ansi = true},
      {.name = "DORINFO1.DEF of the first form: 2 for ANSI, found in its directory",
       .file_name = "dorinfo1.def",
       .content = dorinfo([](DorinfoLines& d) {
         d.graphics = "2";
         d.port = "COM2:";
       }),
       .give_directory = true,
       .node = 1,
       .caller = "Ada Lovelace",
       .detail = "",
       .seconds = 3600,
       .ansi = true},
      {.name = "DORINFOB.DEF: node 11 in plain ASCII, no 13th line",
       .file_name = "DORINFOB.DEF",
       .content = dorinfo([](DorinfoLines& d) {
         d.graphics = "0";
         d.fossil_line = false;
       }),
       .node = 11,
       .caller = "Ada Lovelace",
       .detail = "",
       .seconds = 3600,
       .ansi = false},
      {.name = "CHAIN.TXT: seconds as a real number, the first free node",
       .file_name = "CHAIN.TXT",
       .content = chain([](ChainLines& c) { c.seconds = "1500.250"; }),
       .give_directory = true,
       .node = 1,
       .caller = "Countess",
       .detail = "Ada Lovelace",
       .seconds = 1500,
       .ansi = true},
      {.name = "CHAIN.TXT: no ANSI, the real name only",
       .file_name = "chain.txt",
       .content = chain([](ChainLines& c) {
         c.ansi = "0";
         c.alias = "";
       }),
       .node = 1,
       .caller = "Ada Lovelace",
       .detail = "",
       .seconds = 3600,
       .ansi = false},
  };
  furnish(home());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    writeText(drop() / row.file_name, row.content);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    std::vector<std::pair<int, int>> fds = {{0, pair[0]}, {1, pair[0]}};
    if (row.on_handle) fds = {{5, pair[0]}};
    std::vector<std::string> args = {
        "launch", (row.give_directory ? drop() : drop() / row.file_name).string(), "--home",
        home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    e2e::DoorProcess door(ARTDESK_SYSOP_EXE, args, {}, root_.path(), root_ / "screen.txt", fds);
    close(pair[0]);
    e2e::CallerEnd caller(pair[1], false);
    ASSERT_TRUE(caller.waitFor(kMenuPrompt)) << door.stderrText();
    EXPECT_EQ(caller.received().find("\x1b["s) != std::string::npos, row.ansi)
        << "ANSI sequences in the menu as the file asks";
    // The node files as the launcher wrote them, read while the call runs.
    const std::string n = std::to_string(row.node);
    const DoorInfo info = doorInfoAt(home() / "nodes" / n / ("QVDOOR." + n));
    EXPECT_EQ(info.callerName().str(), row.caller);
    EXPECT_EQ(info.callerDetail().str(), row.detail);
    EXPECT_EQ(info.secondsLeft(), row.seconds);
    EXPECT_EQ(info.terminalMode().str(), row.ansi ? "ANS" : "ASC");
    EXPECT_FALSE(info.localMode());
    ASSERT_TRUE(caller.send("5\r"));
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), 0) << door.stderrText();
    EXPECT_EQ(door.stderrText(), "") << "no note for a call as the file says it";
  }
}

// In a directory holding several drop files, the first of DOOR32.SYS,
// DOOR.SYS, DORINFOn.DEF (n the node of --node, else 1), DORINFO.DEF and
// CHAIN.TXT; --format takes its kind only, --node the node.
TEST_F(Launch, ADirectorysDropFilesInTheirOrder) {
  // Each file names its caller after itself.
  std::map<std::string, std::string> files;
  DropLines d32;
  d32.real_name = "From Door32";
  d32.handle = "-1";
  files["DOOR32.SYS"] = joinLines(d32.lines(), "\r\n");
  DoorSysLines ds;
  ds.name = "From DoorSys";
  ds.node = "2";
  files["DOOR.SYS"] = joinLines(ds.lines(), "\r\n");
  for (const char* n : {"1", "3", ""}) {
    DorinfoLines di;
    di.first_name = "From";
    di.last_name = "Dorinfo"s + n;
    files["DORINFO"s + n + ".DEF"] = joinLines(di.lines(), "\r\n");
  }
  ChainLines ch;
  ch.alias = "";
  ch.real_name = "From Chain";
  files["CHAIN.TXT"] = joinLines(ch.lines(), "\n");
  files["custom.txt"] = files["CHAIN.TXT"];

  struct Row {
    const char* name;
    std::vector<std::string> present;  // as named in the directory
    std::vector<std::string> options;
    std::string caller;  // empty: refused, `refusal` on stderr
    std::string node = "1";
    std::string refusal = "";
    std::string argument = "";  // DROPFILE in the directory; empty: the directory
  };
  const std::vector<std::string> all = {"DOOR32.SYS",   "DOOR.SYS",    "DORINFO1.DEF",
                                        "DORINFO3.DEF", "DORINFO.DEF", "CHAIN.TXT"};
  const std::string dir = drop().string();
  const Row rows[] = {
      {"all of them: DOOR32.SYS", all, {}, "From Door32"},
      {"no DOOR32.SYS: DOOR.SYS",
       {"DOOR.SYS", "DORINFO1.DEF", "CHAIN.TXT"},
       {},
       "From DoorSys",
       "2"},
      {"DORINFO1.DEF before DORINFO.DEF and CHAIN.TXT",
       {"DORINFO.DEF", "DORINFO1.DEF", "CHAIN.TXT"},
       {},
       "From Dorinfo1"},
      {"DORINFO.DEF before CHAIN.TXT", {"DORINFO.DEF", "CHAIN.TXT"}, {}, "From Dorinfo"},
      {"CHAIN.TXT alone", {"CHAIN.TXT"}, {}, "From Chain"},
      {"names in lower case", {"door.sys", "chain.txt"}, {}, "From DoorSys", "2"},
      {"--format chain", all, {"--format", "chain"}, "From Chain"},
      {"--format dorinfo", all, {"--format", "dorinfo"}, "From Dorinfo1"},
      {"--node over DOOR32.SYS's node", all, {"--node", "7"}, "From Door32", "7"},
      {"--node picks DORINFOn.DEF",
       {"DORINFO1.DEF", "DORINFO3.DEF"},
       {"--node", "3"},
       "From Dorinfo3",
       "3"},
      {"--format dorinfo --node 3",
       all,
       {"--format", "dorinfo", "--node", "3"},
       "From Dorinfo3",
       "3"},
      {"a file of any name, with --format",
       {"custom.txt"},
       {"--format", "chain"},
       "From Chain",
       "1",
       "",
       "custom.txt"},
      {"a file of any name, without --format",
       {"custom.txt"},
       {},
       "",
       "",
       "launch: cannot tell the kind of the drop file " + dir +
           "/custom.txt by its name (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT): give "
           "--format door32, doorsys, dorinfo or chain",
       "custom.txt"},
      {"another node's DORINFO only",
       {"DORINFO3.DEF"},
       {},
       "",
       "",
       "launch: no drop file at " + dir +
           " (no DOOR32.SYS, DOOR.SYS, DORINFO1.DEF, DORINFO.DEF or CHAIN.TXT there); it holds "
           "DORINFO3.DEF"},
      {"--format of a kind not there",
       {"CHAIN.TXT", "door32.sys"},
       {"--format", "doorsys"},
       "",
       "",
       "launch: no drop file at " + dir + " (no DOOR.SYS there); it holds CHAIN.TXT, door32.sys"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    for (const std::string& name : row.present) {
      std::string canonical = name;
      for (const auto& [file, content] : files) {
        if (upperCase(file) == upperCase(name)) canonical = file;
      }
      writeText(drop() / name, files.at(canonical));
    }
    std::vector<std::string> args = {
        (row.argument.empty() ? drop() : drop() / row.argument).string(), "--home",
        home().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const auto before = treeOf(home());
    const ToolRun r = runWithStandIn(args);
    if (row.caller.empty()) {
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, "artdesk-sysop: " + row.refusal + "\n");
      EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
      EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
      continue;
    }
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_EQ(seen()["args"], row.node);
    EXPECT_EQ(seenInfo().callerName().str(), row.caller);
  }
}

std::string busyLine(const fs::path& home, int node) {
  return "artdesk-sysop: launch: node " + std::to_string(node) +
         " is busy: another call holds its lock in " + (home / "nodes/.lock").string() + "\n";
}

// A CHAIN.TXT names no node: the call takes the first free one of 1..16
// by its lock, as a door server does, and hands the lock to the door; with
// every one of them held it is one line, exit 1, with nothing written.
TEST_F(Launch, AChainTxtTakesTheFirstFreeNode) {
  furnish(home());
  fs::create_directories(home() / "nodes");
  const int lock = open((home() / "nodes/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_TRUE(holdNodeLock(lock, 1));
  ASSERT_TRUE(holdNodeLock(lock, 2));
  writeText(drop() / "CHAIN.TXT", joinLines(ChainLines().lines(), "\n"));

  const ToolRun r = runWithStandIn({drop().string(), "--home", home().string()});
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(r.err, "");
  auto now = seen();
  EXPECT_EQ(now["args"], "3");
  EXPECT_EQ(now["SYSTEM"], "C:\\nodes\\3");
  EXPECT_NE(now["lock_fd"], "") << "the node's lock goes into the door";
  NodeConfig config;
  const Bytes config_bytes = readBytes(root_ / "seen/CONFIG");
  ASSERT_EQ(config_bytes.size(), config.bytes.size());
  std::copy(config_bytes.begin(), config_bytes.end(), config.bytes.begin());
  EXPECT_EQ(config.doorDirectory(), "C:\\nodes\\3");
  EXPECT_EQ(config.captureDirectory(), "C:\\nodes\\3");
  EXPECT_EQ(seenInfo().callerName(), "Countess");

  // --node names one: held, it is busy, not another.
  fs::remove(root_ / "seen/env");
  const auto before_busy = treeOf(home());
  const ToolRun busy = runWithStandIn({drop().string(), "--home", home().string(), "--node", "2"});
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_EQ(busy.err, busyLine(home(), 2));
  EXPECT_EQ(treeOf(home()), before_busy) << "nothing may be written";
  EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";

  for (int node = 3; node <= 16; ++node) ASSERT_TRUE(holdNodeLock(lock, node));
  const auto before = treeOf(home());
  const ToolRun full = runWithStandIn({drop().string(), "--home", home().string()});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err,
            "artdesk-sysop: launch: every node of 1..16 is busy: other calls hold "
            "their locks in " +
                (home() / "nodes/.lock").string() + "\n");
  EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
  EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  close(lock);
}

// A door server's caller and the launcher's calls on one home: while the
// server's call holds node 1, a drop file naming node 1 (of any kind) is
// refused with nothing written, and a CHAIN.TXT gets node 2.
TEST_F(Launch, AServersCallAndTheLaunchersShareAHomeButNoNode) {
  furnish(home());
  std::uint16_t port = 0;
  const int listener = test_support::listenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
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
  ASSERT_TRUE(sam.send("\0Server Sam\0\0ansi/38400\0"s));
  ASSERT_TRUE(sam.waitFor(kMenuPrompt)) << server.stderrText();
  ASSERT_EQ(callerNameOn(home(), 1), "Server Sam");

  struct Row {
    const char* name;
    std::string file_name;
    std::string content;
  };
  DropLines door32;
  door32.handle = "-1";
  const Row rows[] = {
      {"DOOR32.SYS for node 1", "DOOR32.SYS", joinLines(door32.lines(), "\r\n")},
      {"DOOR.SYS for node 1", "DOOR.SYS", joinLines(DoorSysLines().lines(), "\r\n")},
      {"DORINFO1.DEF", "DORINFO1.DEF", joinLines(DorinfoLines().lines(), "\r\n")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    writeText(drop() / row.file_name, row.content);
    const auto before = treeOf(home());
    const ToolRun r = runWithStandIn({drop().string(), "--home", home().string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, busyLine(home(), 1));
    EXPECT_EQ(treeOf(home()), before) << "nothing may be written";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
  clearDrop();
  writeText(drop() / "CHAIN.TXT", joinLines(ChainLines().lines(), "\n"));
  const ToolRun chain = runWithStandIn({drop().string(), "--home", home().string()});
  EXPECT_EQ(chain.exit_code, 7) << chain.err;
  EXPECT_EQ(seen()["args"], "2");
  EXPECT_EQ(callerNameOn(home(), 1), "Server Sam") << "the server's node files are its own";

  ASSERT_TRUE(sam.send("5\r"));
  ASSERT_TRUE(server.waitForExit());
  EXPECT_EQ(server.exitCode(), 0) << server.stderrText();
}

// A malformed drop file of each kind: one line naming the file, the line
// and what it holds, exit 2, nothing written and no door run.
TEST_F(Launch, MalformedDropFilesWriteNothing) {
  struct Row {
    const char* name;
    std::string file_name;
    std::string content;
    std::string line;  // after "artdesk-sysop: launch: DROP/FILE "
  };
  const auto doorsys = [](auto change) {
    DoorSysLines d;
    change(d);
    return joinLines(d.lines(), "\r\n");
  };
  std::vector<std::string> twelve = DoorSysLines().lines();
  twelve.resize(12);
  DorinfoLines escape;
  escape.first_name = "Ada\x1b[2J";
  ChainLines hours;
  hours.seconds = "1h";
  const Row rows[] = {
      {"DOOR.SYS: an unknown graphics mode", "DOOR.SYS",
       doorsys([](DoorSysLines& d) { d.graphics = "RIP"; }),
       "line 20 (the graphics mode): 'RIP' is not one of GR (ANSI), NG (none) or 7E (7-bit)"},
      {"DOOR.SYS: cut off after line 12", "DOOR.SYS", joinLines(twelve, "\r\n"),
       "line 15 (the security level): missing (the file has 12 lines)"},
      {"DOOR.SYS: a node the door cannot run", "DOOR.SYS",
       doorsys([](DoorSysLines& d) { d.node = "1000"; }),
       "line 4 (the node number): 1000 is not in 1..255; give the door's node with --node N"},
      {"DORINFO1.DEF: an escape sequence in the name, shown as text", "DORINFO1.DEF",
       joinLines(escape.lines(), "\r\n"),
       "line 7 (the caller's first name): 'Ada\\x1B[2J' holds a control character"},
      {"CHAIN.TXT: seconds as a time", "CHAIN.TXT", joinLines(hours.lines(), "\n"),
       "line 16 (the seconds left): '1h' is not a number"},
      {"CHAIN.TXT: an empty file", "CHAIN.TXT", "",
       "line 2 (the alias): missing (the file has 0 lines)"},
      {"a DOOR.SYS named DOOR32.SYS", "DOOR32.SYS",
       doorsys([](DoorSysLines& d) { d.port = "COM0:"; }),
       "line 1 (the comm type): 'COM0:' is not a number; it reads as a DOOR.SYS drop file, "
       "which --format doorsys reads"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    writeText(drop() / row.file_name, row.content);
    const ToolRun r = runWithStandIn({drop().string(), "--home", home().string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "artdesk-sysop: launch: " + (drop() / row.file_name).string() + " " +
                         row.line + "\n");
    EXPECT_FALSE(fs::exists(home())) << "nothing may be written before the drop file is checked";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
  }
}

// door32 reads DOOR32.SYS alone, as it always has: another kind of drop
// file is refused in one line that names launch, which runs it.
TEST_F(Launch, Door32SendsAnotherKindOfDropFileToLaunch) {
  struct Row {
    const char* name;
    std::string file_name;
    std::string content;
    bool give_directory;
    std::string line;  // after "artdesk-sysop: door32: "
  };
  DoorSysLines local;
  local.port = "COM0:";
  const std::string doorsys = joinLines(local.lines(), "\r\n");
  const std::string dir = drop().string();
  const Row rows[] = {
      {"a DOOR.SYS", "DOOR.SYS", doorsys, false,
       dir + "/DOOR.SYS is a DOOR.SYS drop file, and door32 reads DOOR32.SYS only: run "
             "artdesk-sysop launch with the same arguments"},
      {"a chain.txt", "chain.txt", joinLines(ChainLines().lines(), "\n"), false,
       dir + "/chain.txt is a CHAIN.TXT drop file, and door32 reads DOOR32.SYS only: run "
             "artdesk-sysop launch with the same arguments"},
      {"a DORINFO1.DEF", "DORINFO1.DEF", joinLines(DorinfoLines().lines(), "\r\n"), false,
       dir + "/DORINFO1.DEF is a DORINFOn.DEF drop file, and door32 reads DOOR32.SYS only: run "
             "artdesk-sysop launch with the same arguments"},
      {"a DOOR.SYS under another name", "dropfile", doorsys, false,
       dir + "/dropfile line 1 (the comm type): 'COM0:' is not a number; it reads as a DOOR.SYS "
             "drop file, which artdesk-sysop launch runs"},
      {"a directory holding a DOOR.SYS only", "DOOR.SYS", doorsys, true,
       "no drop file at " + dir + "; it holds DOOR.SYS, which artdesk-sysop launch runs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    writeText(drop() / row.file_name, row.content);
    const std::vector<std::string> args = {
        (row.give_directory ? drop() : drop() / row.file_name).string(), "--home", home().string(),
        "--local"};
    const ToolRun r = runWithStandIn(args, "door32");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "artdesk-sysop: door32: " + row.line + "\n");
    EXPECT_FALSE(fs::exists(home())) << "nothing may be written";
    EXPECT_FALSE(fs::exists(root_ / "seen/env")) << "the door must not run";
    if (row.file_name == "dropfile") continue;  // launch wants --format for it
    const ToolRun launched = runWithStandIn(args);
    EXPECT_EQ(launched.exit_code, 7) << "launch runs it with the same arguments: " << launched.err;
    fs::remove_all(home());
  }
}

// The manual's way to run a drop file by hand: socat listens, and for the
// caller who connects runs `artdesk-sysop launch DIR --home HOME --telnet`
// on a pty (EXEC:...,pty,raw,echo=0), the caller on its stdin and stdout
// as a Linux board runs a door. socat says the port it got (-d -d); a
// telnet caller of each kind of drop file reaches the menu, the node files
// name it, and its 5 ends the call (the door's log, ARTDESK_LOG=stderr,
// says so) and the connection.
TEST_F(Launch, EachKindThroughSocatOnAPty) {
  struct Row {
    const char* name;
    std::string file_name;
    std::string content;
    int node;
    std::string caller;
  };
  DropLines door32;
  door32.comm_type = "2";
  door32.handle = "-1";
  DoorSysLines doorsys;
  doorsys.node = "2";
  DorinfoLines dorinfo;
  dorinfo.first_name = "Charles";
  dorinfo.last_name = "Babbage";
  const Row rows[] = {
      {"DOOR32.SYS", "DOOR32.SYS", joinLines(door32.lines(), "\r\n"), 1, "Ada Lovelace"},
      {"DOOR.SYS", "DOOR.SYS", joinLines(doorsys.lines(), "\r\n"), 2, "Ada Lovelace"},
      {"DORINFO3.DEF", "DORINFO3.DEF", joinLines(dorinfo.lines(), "\r\n"), 3, "Charles Babbage"},
      {"CHAIN.TXT", "CHAIN.TXT", joinLines(ChainLines().lines(), "\n"), 1, "Countess"},
  };
  furnish(home());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearDrop();
    writeText(drop() / row.file_name, row.content);
    // A drop file naming node 3 is found in a directory with --node 3, as
    // the board that wrote DORINFO3.DEF would pass it.
    const std::string node_option = row.file_name == "DORINFO3.DEF" ? " --node 3" : "";
    e2e::DoorProcess socat("/usr/bin/socat",
                           {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr",
                            "EXEC:" ARTDESK_SYSOP_EXE " launch " + drop().string() + " --home " +
                                home().string() + " --telnet" + node_option + ",pty,raw,echo=0"},
                           {"PATH=/usr/bin:/bin", "ARTDESK_LOG=stderr"}, root_.path(),
                           root_ / "screen.txt", {});
    const std::string said = "listening on AF=2 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    while (socat.running() && socat.stderrText().find(said) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string& log = socat.stderrText();  // kept up to date by each wait
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    const int port = std::atoi(log.c_str() + at + said.size());
    ASSERT_GT(port, 0) << log;
    const int fd = test_support::connectToLoopback(static_cast<std::uint16_t>(port));
    ASSERT_GE(fd, 0);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    e2e::CallerEnd caller(fd, true);
    ASSERT_TRUE(caller.waitFor(kMenuPrompt)) << socat.stderrText();
    EXPECT_EQ(callerNameOn(home(), row.node), row.caller);
    ASSERT_TRUE(caller.send("5\r"));
    ASSERT_TRUE(socat.waitForExit()) << socat.stderrText();
    EXPECT_EQ(socat.exitCode(), 0) << socat.stderrText();
    // The door's log on socat's stderr: the call on the file's node, and
    // its end by the caller's Quit.
    const std::string n = std::to_string(row.node);
    EXPECT_NE(log.find("artdesk: node " + n + ": call from \"" + row.caller + "\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("artdesk: node " + n + ": call ended: quit\n"), std::string::npos) << log;
  }
}

}  // namespace
