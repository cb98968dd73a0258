// The artdesk binary started as a BBS starts it: a node number argument,
// SYSTEM naming the BBS directory, and the node files on drive C:. Headless
// (ARTDESK_CONSOLE=none), every exit text is also one stderr line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"
#include "records/node_files.h"
#include "support/loopback_socket.h"

namespace {

namespace fs = std::filesystem;
using e2e::BbsTree;
using e2e::DoorProcess;
using e2e::DoorRun;
using e2e::readBytes;
using e2e::recordBytes;
using e2e::writeBytes;
using records::DoorInfo;
using records::NodeConfig;

const std::string kBanner = "BrackvelArtDesk\n";
// The kit's small square (CP437 FEh) as the UTF-8 of U+25A0: stderr is
// UTF-8 text for the BBS's log.
const std::string kMark = "\xE2\x96\xA0 ";

enum class Files { None, ConfigOnly, Both };

TEST(DoorStartup, FatalScreens) {
  const std::string long_system = "c:\\" + std::string(77, 'd') + "\\x";  // 82 characters
  const std::string system_missing =
      kMark + "You Must have enviroment SYSTEM set to point to your bbs path!\n" + kMark +
      "Example: SET SYSTEM=C:\\BBS\\\n";
  const std::string system_linux_form =
      "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk 3\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> system;
    Files files;
    std::string config_door_directory;
    std::string reason;  // stderr after the banner line
    // Then the line naming the Linux path looked at (ROOT: the tree's root).
    std::string note = "";
  } cases[] = {
      {"no argument", {}, "C:\\BBS", Files::Both, "C:\\DOOR", "Usage  : DOORNAME <Node Number>\n"},
      {"node 0", {"0"}, "C:\\BBS", Files::Both, "C:\\DOOR", kMark + "Invalid Node Number!\n"},
      {"node 256", {"256"}, "C:\\BBS", Files::Both, "C:\\DOOR", kMark + "Invalid Node Number!\n"},
      {"node -1", {"-1"}, "C:\\BBS", Files::Both, "C:\\DOOR", kMark + "Invalid Node Number!\n"},
      {"node abc", {"abc"}, "C:\\BBS", Files::Both, "C:\\DOOR", kMark + "Invalid Node Number!\n"},
      // --version is answered only alone and spelt so.
      {"--version 3",
       {"--version", "3"},
       "C:\\BBS",
       Files::Both,
       "C:\\DOOR",
       kMark + "Invalid Node Number!\n"},
      {"-V", {"-V"}, "C:\\BBS", Files::Both, "C:\\DOOR", kMark + "Invalid Node Number!\n"},
      {"--VERSION",
       {"--VERSION"},
       "C:\\BBS",
       Files::Both,
       "C:\\DOOR",
       kMark + "Invalid Node Number!\n"},
      // Then the line with the Linux form of the DOS example.
      {"SYSTEM unset",
       {"3"},
       std::nullopt,
       Files::Both,
       "C:\\DOOR",
       system_missing,
       system_linux_form},
      {"SYSTEM empty", {"3"}, "", Files::Both, "C:\\DOOR", system_missing, system_linux_form},
      {"SYSTEM unset, node $0A",
       {"$0A"},
       std::nullopt,
       Files::Both,
       "C:\\DOOR",
       system_missing,
       "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk 10\n"},
      {"CONFIG missing, directory upper-cased",
       {"3"},
       "c:\\bbs",
       Files::None,
       "C:\\DOOR",
       kMark + "File Not Found: C:\\BBS\\CONFIG.3\n",
       "c:\\bbs\\CONFIG.3: looked for ROOT/BBS/CONFIG.3, which does not exist\n"},
      // Cut to 80 characters, no room is left for the backslash.
      {"SYSTEM longer than 80",
       {"3"},
       long_system,
       Files::None,
       "C:\\DOOR",
       kMark + "File Not Found: C:\\" + std::string(77, 'D') + "CONFIG.3\n",
       "c:\\" + std::string(77, 'd') + "CONFIG.3: looked for ROOT/" + std::string(77, 'd') +
           "CONFIG.3, which does not exist\n"},
      {"QVDOOR missing, door directory upper-cased",
       {"3"},
       "C:\\BBS",
       Files::ConfigOnly,
       "c:\\door",
       kMark + "File Not Found: C:\\DOOR\\QVDOOR.3\n",
       "c:\\door\\QVDOOR.3: looked for ROOT/DOOR/QVDOOR.3, which does not exist\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.config.setDoorDirectory(c.config_door_directory);
    if (c.files != Files::None) tree.writeConfig(3);
    if (c.files == Files::Both) tree.writeDoorInfo(3);

    const DoorRun r = tree.run(c.args, c.system);

    EXPECT_EQ(r.exit_code, 0);
    std::string note = c.note;
    if (const std::size_t at = note.find("ROOT"); at != std::string::npos) {
      note.replace(at, 4, tree.root().string());
    }
    EXPECT_EQ(r.stderr_text, kBanner + c.reason + note);
  }
}

TEST(DoorStartup, AcceptedCallsEndNormally) {
  const std::string long_dir = std::string(76, 'B');
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string system;
    std::string config_dir;      // under the drive root
    std::string app_config_dir;  // where the application reads SYSTEM uncut, when not the same
    int node;
    bool local;
  } cases[] = {
      {"node 1", {"1"}, "C:\\BBS", "BBS", "", 1, true},
      {"node 255", {"255"}, "C:\\BBS", "BBS", "", 255, true},
      {"node $0A is 10", {"$0A"}, "C:\\BBS", "BBS", "", 10, true},
      {"a second argument is ignored", {"3", "junk"}, "C:\\BBS", "BBS", "", 3, true},
      {"SYSTEM with its backslash", {"3"}, "C:\\BBS\\", "BBS", "", 3, true},
      {"SYSTEM in lower case", {"3"}, "c:\\bbs", "BBS", "", 3, true},
      // The cut at 80 characters falls right after a backslash.
      {"SYSTEM cut to 80 before the backslash test",
       {"3"},
       "C:\\" + long_dir + "\\ELSEWHERE",
       long_dir,
       long_dir + "/ELSEWHERE",
       3,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.info.setLocalMode(c.local);
    fs::create_directories(tree.path(c.config_dir));
    tree.writeConfig(c.node, c.config_dir);
    if (!c.app_config_dir.empty()) {
      fs::create_directories(tree.path(c.app_config_dir));
      tree.writeConfig(c.node, c.app_config_dir);
    }
    tree.writeDoorInfo(c.node);

    const DoorRun r = tree.run(c.args, c.system);

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(fs::file_size(tree.path("DOOR/QVDOOR." + std::to_string(c.node))), 1453u);
  }
}

// A remote call whose COM port has no line behind it (no ARTDESK_COMn), or
// whose comPort is no COM port at all: one line and the end, exit code 0,
// QVDOOR as the BBS wrote it; before it, a line saying what is missing.
TEST(DoorStartup, RemoteCallWithoutAUartCannotOpenItsPort) {
  const std::string no_such_port = "the machine has COM1 to COM8 (ARTDESK_COM1..ARTDESK_COM8)";
  struct Case {
    std::uint8_t com;
    std::string sysop_line;
  } cases[] = {
      {1, "ARTDESK_COM1 is not set; the node's files name COM1\n"},
      {0, no_such_port + "; the node's files name COM0\n"},
      {9, no_such_port + "; the node's files name COM9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("comPort " + std::to_string(c.com));
    BbsTree tree;
    tree.info.setLocalMode(false);
    tree.config.setComPort(c.com);
    tree.writeConfig(3);
    tree.writeDoorInfo(3);
    const std::vector<std::uint8_t> before = readBytes(tree.path("DOOR/QVDOOR.3"));

    const DoorRun r = tree.run({"3"});

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stderr_text, c.sysop_line + kMark + "Failed to open port: 8906\n");
    EXPECT_EQ(readBytes(tree.path("DOOR/QVDOOR.3")), before);
  }
}

// The node's files name a COM port that has no setting, while another
// port's setting would take the call, or SYSTEM is unset so the door cannot
// tell which port it needs: the door's own screen as always, the line that
// says which setting is needed, and no line opened at all. A listener is
// never bound nor waited on (the door ends at once), a tcp: line never
// connects, and stdio is neither read nor written.
TEST(DoorStartup, NoLineOpensButTheNodesOwn) {
  const std::string port_failed = kMark + "Failed to open port: 8906\n";
  enum class Other { kListen, kStdio, kTcp, kNone };
  struct Row {
    const char* name;
    int node_com;
    Other other;  // what ARTDESK_COM2 is
    bool system_set;
    std::string stderr_text;
  } rows[] = {
      {"COM1 named, only COM2 set, listening", 1, Other::kListen, true,
       "ARTDESK_COM1 is not set; the node's files name COM1\n" + port_failed},
      {"COM1 named, only COM2 set, on stdio", 1, Other::kStdio, true,
       "ARTDESK_COM1 is not set; the node's files name COM1\n" + port_failed},
      {"COM1 named, only COM2 set, connecting out", 1, Other::kTcp, true,
       "ARTDESK_COM1 is not set; the node's files name COM1\n" + port_failed},
      {"COM3 named, none set", 3, Other::kNone, true,
       "ARTDESK_COM3 is not set; the node's files name COM3\n" + port_failed},
      // COM1 listens too: even the node's own line waits for nobody when
      // the door is about to end on its screen.
      {"SYSTEM unset", 1, Other::kListen, false,
       kBanner + kMark + "You Must have enviroment SYSTEM set to point to your bbs path!\n" +
           kMark + "Example: SET SYSTEM=C:\\BBS\\\n" +
           "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk 3\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BbsTree tree;
    tree.info.setLocalMode(false);
    tree.config.setComPort(static_cast<std::uint8_t>(row.node_com));
    tree.writeConfig(3);
    tree.writeDoorInfo(3);
    const std::vector<std::uint8_t> before = readBytes(tree.path("DOOR/QVDOOR.3"));

    std::vector<std::string> env = {"ARTDESK_CONSOLE=none",
                                    "ARTDESK_DRIVE_C=" + tree.root().string()};
    if (row.system_set) env.push_back("SYSTEM=C:\\BBS");
    if (!row.system_set) env.push_back("ARTDESK_COM1=listen:127.0.0.1:0");
    std::vector<std::pair<int, int>> fds;
    int pair[2] = {-1, -1};
    int listener = -1;
    if (row.other == Other::kListen) env.push_back("ARTDESK_COM2=listen:127.0.0.1:0,telnet");
    if (row.other == Other::kStdio) {
      // The caller's end has a key waiting; the door's end stays open here
      // too, so what the door left unread can be read from it afterwards.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ASSERT_EQ(send(pair[1], "5", 1, MSG_NOSIGNAL), 1);
      fds = {{0, pair[0]}, {1, pair[0]}};
      env.push_back("ARTDESK_COM2=stdio");
    }
    if (row.other == Other::kTcp) {
      std::uint16_t port = 0;
      listener = test_support::listenOnLoopback(1, port);
      ASSERT_GE(listener, 0);
      env.push_back("ARTDESK_COM2=tcp:127.0.0.1:" + std::to_string(port));
    }

    DoorProcess door(ARTDESK_EXE, {"3"}, env, tree.root(), tree.path("screen.txt"), fds);
    ASSERT_TRUE(door.waitForExit()) << "the door waited: " << door.stderrText();
    EXPECT_EQ(door.exitCode(), 0);
    EXPECT_EQ(door.stderrText(), row.stderr_text);
    EXPECT_EQ(readBytes(tree.path("DOOR/QVDOOR.3")), before);
    if (row.other == Other::kStdio) {
      char byte = 0;
      EXPECT_EQ(recv(pair[0], &byte, 1, MSG_DONTWAIT), 1) << "the door read stdin";
      EXPECT_EQ(byte, '5');
      EXPECT_EQ(recv(pair[1], &byte, 1, MSG_DONTWAIT), -1) << "the door wrote to stdout";
      close(pair[0]);
      close(pair[1]);
    }
    if (row.other == Other::kTcp) {
      pollfd p{listener, POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 0) << "the door connected to COM2's address";
      close(listener);
    }
  }
}

// A call without sysop action gives the record back as the BBS wrote it,
// apart from secondsLeft, and only the first 1453 bytes of a longer file.
// The call ends idle after 300 (fast-running) seconds, so at most 3300 are
// left.
TEST(DoorStartup, QvdoorComesBackWholeWithTheSecondsLeft) {
  for (std::size_t file_size : {std::size_t{1453}, std::size_t{2000}}) {
    SCOPED_TRACE(file_size);
    BbsTree tree;
    for (std::size_t i = 0; i < tree.info.bytes.size(); ++i) {
      if (i < 760 || i > 766) tree.info.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    tree.info.setSecondsLeft(3600);
    tree.info.setStatusBarShown(false);
    tree.info.setCaptureOn(false);
    tree.info.setLocalMode(true);
    tree.writeConfig(3);
    std::vector<std::uint8_t> original = recordBytes(tree.info);
    std::vector<std::uint8_t> file = original;
    file.resize(file_size, 0xEE);
    writeBytes(tree.path("DOOR/QVDOOR.3"), file);

    const auto started = std::chrono::steady_clock::now();
    const DoorRun r = tree.run({"3"});
    const std::chrono::duration<double> run_time = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
    const std::vector<std::uint8_t> written = readBytes(tree.path("DOOR/QVDOOR.3"));
    ASSERT_EQ(written.size(), 1453u);
    DoorInfo back;
    std::copy(written.begin(), written.end(), back.bytes.begin());
    EXPECT_LE(back.secondsLeft(), 3300);
    // At most the run's own length went, on the clock that runs 1000 times
    // faster (a second for rounding): a slow run takes more of the call.
    EXPECT_GE(back.secondsLeft(), 3600 - static_cast<int>(run_time.count() * 1000) - 1);
    back.setSecondsLeft(3600);
    EXPECT_EQ(recordBytes(back), original);
  }
}

// A node file shorter than its record (even empty) is the runtime error
// 100; a longer one is read for its first record and the call runs (the
// configuration is never written; QVDOOR comes back at its record's size,
// above).
TEST(DoorStartup, NodeFilesOfTheWrongSize) {
  const std::string config = "C:\\BBS\\CONFIG.3", door_info = "C:\\DOOR\\QVDOOR.3";
  struct Case {
    const char* name;
    const char* file;
    std::string dos_name;  // as the door names it
    std::uintmax_t size;
    int exit_code;
  } cases[] = {
      {"short CONFIG", "BBS/CONFIG.3", config, 1000, 100},
      {"empty CONFIG", "BBS/CONFIG.3", config, 0, 100},
      {"short QVDOOR", "DOOR/QVDOOR.3", door_info, 1000, 100},
      {"empty QVDOOR", "DOOR/QVDOOR.3", door_info, 0, 100},
      {"long CONFIG", "BBS/CONFIG.3", config, 10000 + 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.writeConfig(3);
    tree.writeDoorInfo(3);
    fs::resize_file(tree.path(c.file), c.size);
    const std::vector<std::uint8_t> before = readBytes(tree.path(c.file));

    const DoorRun r = tree.run({"3"});

    EXPECT_EQ(r.exit_code, c.exit_code) << r.stderr_text;
    if (c.exit_code == 100) {
      EXPECT_EQ(r.stderr_text.rfind("Runtime error 100 at ", 0), 0u) << r.stderr_text;
      EXPECT_EQ(r.stderr_text.find('\n'), r.stderr_text.size() - 1) << "one line";
      // The screen's text, then the Linux path of the file.
      EXPECT_TRUE(r.stderr_text.ends_with(c.dos_name + ". (" + c.dos_name + " is " +
                                          tree.path(c.file).string() + ")\n"))
          << r.stderr_text;
      EXPECT_EQ(readBytes(tree.path(c.file)), before) << "the file is left as it was";
    } else {
      EXPECT_EQ(r.stderr_text, "");
      EXPECT_EQ(readBytes(tree.path(c.file)), before);
    }
  }
}

TEST(DoorStartup, CaptureFileIsCreatedThenAppendedTo) {
  BbsTree tree;
  tree.info.setCaptureOn(true);
  tree.writeConfig(3);
  tree.writeDoorInfo(3);
  const fs::path capture = tree.path("CAP/QVCAP3.CAP");

  ASSERT_EQ(tree.run({"3"}).exit_code, 0);
  ASSERT_TRUE(fs::exists(capture));
  // What the caller was sent: the menu's empty line and prompt.
  const std::vector<std::uint8_t> one_call = readBytes(capture);
  ASSERT_FALSE(one_call.empty());

  std::vector<std::uint8_t> expected = {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\r', '\n'};
  writeBytes(capture, expected);
  tree.writeDoorInfo(3);
  ASSERT_EQ(tree.run({"3"}).exit_code, 0);
  expected.insert(expected.end(), one_call.begin(), one_call.end());
  EXPECT_EQ(readBytes(capture), expected);
}

// CONFIG belongs to the BBS and may be read-only; the kit and the
// application only read it. Root may write any file, so as root the door
// runs as nobody (setpriv, from util-linux) over a tree nobody can use.
TEST(DoorStartup, ReadOnlyConfigIsRead) {
  BbsTree tree;
  tree.writeConfig(3);
  tree.writeDoorInfo(3);
  const auto prefix = tree.runAsOtherUser();
  if (!prefix) GTEST_SKIP() << "needs setpriv to drop root";
  fs::permissions(tree.path("BBS/CONFIG.3"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const DoorRun r = tree.run({"3"}, "C:\\BBS", *prefix);

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stderr_text, "");
  EXPECT_EQ(fs::file_size(tree.path("DOOR/QVDOOR.3")), 1453u);
}

}  // namespace
