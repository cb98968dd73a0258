// The call log (ARTDESK_LOG), whole process: the two lines of a call at
// every way a call ends, on each destination (stderr, a file, syslog),
// hostile texts from the node files shown safely, and nothing at all with
// the setting unset. Then the rlogin line option through the door: a
// client's window-size message among the caller's keys is no key.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "pty_driver.h"
#include "remote_call.h"

namespace {

using namespace e2e_remote;

// The lines of a text that start with the prefix, the prefix taken off.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// Whether the text begins with the shape: D a digit, _ a digit or a blank,
// A an upper-case and a a lower-case letter, anything else itself.
bool startsWithShape(std::string_view text, std::string_view shape) {
  if (text.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    switch (shape[i]) {
      case 'D':
        if (!digit) return false;
        break;
      case '_':
        if (!digit && c != ' ') return false;
        break;
      case 'A':
        if (c < 'A' || c > 'Z') return false;
        break;
      case 'a':
        if (c < 'a' || c > 'z') return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// A window-size message of an rlogin client: the marker, rows, columns and
// the two pixel sizes, 16 bits each, big-endian.
std::string windowMessage(std::uint16_t rows, std::uint16_t columns) {
  std::string m = "\xff\xffss";
  for (std::uint16_t v : {rows, columns, std::uint16_t{0}, std::uint16_t{0}}) {
    m.push_back(static_cast<char>(v >> 8));
    m.push_back(static_cast<char>(v & 0xFF));
  }
  return m;
}

class CallLog : public RemoteCall {
 protected:
  // The place of the runtime error a partial roster ends the call with,
  // and the Linux path of its file, as the log's ending line has them.
  std::string rosterReadFailure() const {
    return "read C:\\DOOR\\Brackvel.Cnf (C:\\DOOR\\Brackvel.Cnf is " +
           (root_ / "DOOR/Brackvel.Cnf").string() + ")";
  }
  // QVDOOR.1 as the fixture writes it, changed.
  void writeDoorInfo(const std::function<void(records::DoorInfo&)>& change) {
    records::DoorInfo info;
    std::copy(door_info_.begin(), door_info_.end(), info.bytes.begin());
    info.setCallerDetail("");
    change(info);
    writeBytes(root_ / "DOOR/QVDOOR.1", {info.bytes.begin(), info.bytes.end()});
  }
};

const std::string kStart = "node 1: call from \"Ada Lovelace\"";
const std::string kEnded = "node 1: call ended: ";

// Every way a call ends, each a row: the log's two lines on stderr, and
// the exit code the BBS sees. The BBS's (or a stopped service's) SIGHUP or
// SIGTERM ends the call as a hang-up does, but its line names the signal;
// a runtime error's names the place and the Linux path of its file.
TEST_F(CallLog, EveryEndOfACallHasItsReason) {
  const Bytes partial_roster = [&] {
    Bytes b = roster_;
    b.resize(b.size() + 40, 'x');
    return b;
  }();
  struct Row {
    const char* name;
    bool local = false;    // a local call (the BBS hangs up with SIGTERM)
    bool headless = true;  // without the sysop's screen
    std::int32_t seconds = 3600;
    const char* clock_scale = "1";
    bool roster_partial = false;
    std::function<void(CallerEnd&, DoorProcess&)> end;  // after the menu (or at once)
    std::string reason;
    int exit_code;
    bool carrier_lost = false;  // in QVDOOR as written back (when it is)
  } rows[] = {
      {"the caller quits", false, true, 3600, "1", false,
       [](CallerEnd& caller, DoorProcess&) { ASSERT_TRUE(caller.send("5\r")); }, "quit", 0},
      {"the caller hangs up", false, true, 3600, "1", false,
       [](CallerEnd& caller, DoorProcess&) { caller.hangUp(); }, "carrier", 0, true},
      {"the BBS hangs up a remote call (SIGHUP)", false, true, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.signal(SIGHUP); }, "signal 1", 0, true},
      {"the door server is stopped (SIGTERM to a remote call)", false, true, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.signal(SIGTERM); }, "signal 15", 0, true},
      {"the BBS hangs up a local call (SIGTERM)", true, true, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.signal(SIGTERM); }, "signal 15", 0},
      {"the time runs out", false, true, 60, "100", false, nullptr, "time", 0},
      {"300 s without a key", false, true, 3600, "1000", false, nullptr, "inactivity", 0},
      {"the sysop's Alt-X", false, false, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.typeSysop("\x1bx"); }, "sysop", 0},
      {"the sysop's Alt-H", false, false, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.typeSysop("\x1bh"); }, "sysop", 0},
      {"a runtime error (a roster ending in a partial record)", false, true, 3600, "1", true,
       nullptr, "runtime error 100 at " + rosterReadFailure(), 100},
      {"SIGINT", false, true, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.signal(SIGINT); }, "signal 2", 128 + SIGINT},
      {"a crash (SIGSEGV), from the signal handler", false, true, 3600, "1", false,
       [](CallerEnd&, DoorProcess& door) { door.signal(SIGSEGV); }, "signal 11", 128 + SIGSEGV},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeDoorInfo([&](records::DoorInfo& info) {
      info.setLocalMode(row.local);
      info.setSecondsLeft(row.seconds);
    });
    writeBytes(root_ / "DOOR/Brackvel.Cnf", row.roster_partial ? partial_roster : roster_);
    extra_env_ = {"ARTDESK_LOG=stderr", std::string("ARTDESK_CLOCK_SCALE=") + row.clock_scale};
    start(Transport::kFd, 0, row.headless);
    if (row.end) {
      if (row.local) {
        ASSERT_TRUE(door().waitForScreen("Enter Your Choice: (1-5) >:"));
      } else {
        ASSERT_TRUE(caller().waitFor(kMenuPrompt));
      }
      row.end(caller(), door());
    }
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), row.exit_code) << door().stderrText();
    const std::vector<std::string> logged = linesStartingWith(door().stderrText(), "artdesk: ");
    EXPECT_EQ(logged, (std::vector<std::string>{kStart, kEnded + row.reason}))
        << door().stderrText();
    if (row.exit_code == 0) {
      const Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
      ASSERT_EQ(written.size(), 1453u);
      EXPECT_EQ(written[740], row.carrier_lost ? 1 : 0) << "carrierLost";
    }
  }
}

// Unset, the door adds nothing to its stderr; a start-up that fails writes
// no call's lines, as no call started.
TEST_F(CallLog, NoLinesWithoutTheSettingOrWithoutACall) {
  writeDoorInfo([](records::DoorInfo&) {});
  start(Transport::kFd, 0, true);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("5\r"));
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  EXPECT_EQ(door().stderrText(), "");

  fs::remove(root_ / "DOOR/QVDOOR.1");  // the fatal screen of start-up
  extra_env_ = {"ARTDESK_LOG=stderr"};
  start(Transport::kFd, 0, true);
  ASSERT_TRUE(door().waitForExit());
  EXPECT_NE(door().stderrText().find("File Not Found"), std::string::npos) << door().stderrText();
  EXPECT_EQ(linesStartingWith(door().stderrText(), "artdesk: "), std::vector<std::string>{})
      << door().stderrText();
}

// A caller on a TCP/IP connection has its address in the start line; the
// caller detail of QVDOOR is named as the board only when a door server
// says the caller came through one (ARTDESK_BOARD): a BBS's own detail, a
// place or a real name, is no board's.
TEST_F(CallLog, TheBoardOnlyWhereThereIsOne) {
  struct Row {
    const char* name;
    std::string detail;
    std::vector<std::string> env;
    std::string about;
  } rows[] = {
      {"through a door server's board",
       "The Ink Well",
       {"ARTDESK_BOARD=ink"},
       " (board \"The Ink Well\", peer 127.0.0.1)"},
      {"a BBS's detail, no board", "Somewhere, Earth", {}, " (peer 127.0.0.1)"},
      {"a board's tag with no detail to name it by",
       "",
       {"ARTDESK_BOARD=ink"},
       " (peer 127.0.0.1)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeDoorInfo([&](records::DoorInfo& info) { info.setCallerDetail(row.detail); });
    extra_env_ = {"ARTDESK_LOG=stderr"};
    extra_env_.insert(extra_env_.end(), row.env.begin(), row.env.end());
    start(Transport::kTelnet, 0, true);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    ASSERT_TRUE(caller().send("5\r"));
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(linesStartingWith(door().stderrText(), "artdesk: "),
              (std::vector<std::string>{kStart + row.about, kEnded + "quit"}))
        << door().stderrText();
  }
}

// Texts from the node files reach the log safely: controls and line ends
// as \xNN, CP437 as UTF-8, and a quote or backslash escaped so the name
// cannot close its quotes or fake an escape.
TEST_F(CallLog, HostileNamesAreShownSafely) {
  struct Row {
    const char* name;
    std::string caller;
    std::string detail;
    std::string shown;
  } rows[] = {
      {"an escape sequence and a line end", "Ann\x1b[2J\r\nnode 1: call ended", "",
       "\"Ann\\x1B[2J\\x0D\\x0Anode 1: call ended\""},
      {"quotes and a backslash", "A\" (board \"B\\x41", "x\"y",
       "\"A\\x22 (board \\x22B\\x5Cx41\" (board \"x\\x22y\")"},
      {"CP437 letters, DEL and a bell", "Caf\x82 \x7f\x07", "\xdb\xb0",
       "\"Caf\xc3\xa9 \\x7F\\x07\" (board \"\xe2\x96\x88\xe2\x96\x91\")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeDoorInfo([&](records::DoorInfo& info) {
      info.setCallerName(row.caller);
      info.setCallerDetail(row.detail);
    });
    // The detail is a board's name, as a door server passes it.
    extra_env_ = {"ARTDESK_LOG=stderr", "ARTDESK_BOARD=ink"};
    start(Transport::kFd, 0, true);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    ASSERT_TRUE(caller().send("5\r"));
    ASSERT_TRUE(door().waitForExit());
    const std::string& err = door().stderrText();
    EXPECT_EQ(linesStartingWith(err, "artdesk: "),
              (std::vector<std::string>{"node 1: call from " + row.shown, kEnded + "quit"}))
        << err;
    for (char c : err) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F))
          << "a control byte reached the log";
    }
  }
}

// A file: appended to, never truncated, each line with the local time in
// front; nothing on stderr; created without read access for others, as it
// names callers and their addresses.
TEST_F(CallLog, AFileGetsTimeStampedLinesAppended) {
  const fs::path log = root_ / "logs/artdesk.log";
  fs::create_directories(log.parent_path());
  writeBytes(log, {'e', 'a', 'r', 'l', 'i', 'e', 'r', '\n'});
  fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write);
  writeDoorInfo([](records::DoorInfo&) {});
  const std::time_t before = std::time(nullptr);
  for (const char* ending : {"5\r", ""}) {
    extra_env_ = {"ARTDESK_LOG=" + log.string()};
    start(Transport::kFd, 0, true);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    if (*ending != 0) {
      ASSERT_TRUE(caller().send(ending));
    } else {
      caller().hangUp();
    }
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().stderrText(), "");
  }
  const std::time_t after = std::time(nullptr);

  std::vector<std::string> lines;
  std::istringstream in(readText(log));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << readText(log);
  EXPECT_EQ(lines[0], "earlier");
  const std::string texts[] = {kStart, kEnded + "quit", kStart, kEnded + "carrier"};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[i + 1];
    ASSERT_TRUE(startsWithShape(line, "DDDD-DD-DD DD:DD:DD ")) << line;
    EXPECT_EQ(line.substr(20), texts[i]);
    std::tm local{};
    local.tm_year = std::stoi(line.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(line.substr(5, 2)) - 1;
    local.tm_mday = std::stoi(line.substr(8, 2));
    local.tm_hour = std::stoi(line.substr(11, 2));
    local.tm_min = std::stoi(line.substr(14, 2));
    local.tm_sec = std::stoi(line.substr(17, 2));
    local.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&local);
    EXPECT_TRUE(stamp >= before - 1 && stamp <= after + 1)
        << line << ": the local time of the call";
  }

  fs::remove(log);
  extra_env_ = {"ARTDESK_LOG=" + log.string()};
  start(Transport::kFd, 0, true);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("5\r"));
  ASSERT_TRUE(door().waitForExit());
  struct stat made {};
  ASSERT_EQ(stat(log.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777 & ~0640u, 0u) << std::oct << (made.st_mode & 07777);
}

// stderr on the terminal the sysop's screen is drawn on (a door started
// at a terminal): the lines wait until the screen is given back, then
// come below it, in order.
TEST(CallLogOnTheSysopsTerminal, TheLinesComeAfterTheScreen) {
  e2e::BbsTree tree;
  tree.writeConfig(1);
  tree.writeDoorInfo(1);
  fs::create_directories(tree.path("DESK"));
  std::vector<std::string> env = {"ARTDESK_CONSOLE=stdio",
                                  "ARTDESK_LOG=stderr",
                                  "ARTDESK_DRIVE_C=" + tree.root().string(),
                                  "SYSTEM=C:\\BBS",
                                  "ARTDESK_SCREEN_DUMP=" + tree.path("screen.txt").string(),
                                  "TERM=xterm"};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  e2e::PtyDriver door(ARTDESK_EXE, {"1"}, env, tree.path("DESK"), tree.path("screen.txt"), 2);
  ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-5) >:"));
  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  const std::string& out = door.outputTail();
  const std::size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos) << "the door used the full screen";
  const std::string start = "artdesk: " + kStart + "\r\n";
  const std::size_t at = out.find(start);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GT(at, left) << "the start line came inside the screen";
  EXPECT_EQ(out.find(start, at + 1), std::string::npos) << "written twice";
  EXPECT_EQ(out.find("artdesk: " + kEnded + "quit\r\n"), at + start.size()) << out.substr(at);
}

// A log file the disk has no room for: the call goes on as ever, and the
// sysop is told once, after the call, why lines are missing.
TEST_F(CallLog, AFullLogFileIsToldOnceAndTheCallGoesOn) {
  const fs::path log = root_ / "artdesk.log";
  writeBytes(log, Bytes(5000, 'x'));
  writeDoorInfo([](records::DoorInfo&) {});
  extra_env_ = {"ARTDESK_LOG=" + log.string()};
  start(Transport::kFd, /*file_size_limit=*/4096, true);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("5\r"));
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  EXPECT_EQ(door().stderrText(),
            "ARTDESK_LOG: cannot write '" + log.string() + "': File too large\n");
  EXPECT_EQ(fs::file_size(log), 5000u);
}

// A log file the door cannot open ends start-up with one line, exit code
// 1, before the caller's line is opened.
TEST_F(CallLog, ALogFileThatCannotBeOpenedStopsTheStart) {
  const fs::path log = root_ / "logs/artdesk.log";
  fs::create_directories(log.parent_path());
  const auto prefix = e2e::otherUserPrefix(root_);
  if (!prefix) GTEST_SKIP() << "no setpriv to run the door as another user";
  if (prefix->empty()) GTEST_SKIP() << "not root: every directory here is the door's own";
  fs::permissions(log.parent_path(), fs::perms::owner_all);  // no one else may create in it
  writeDoorInfo([](records::DoorInfo&) {});
  fs::permissions(root_ / "DOOR/QVDOOR.1", fs::perms::all);
  extra_env_ = {"ARTDESK_LOG=" + log.string()};
  command_prefix_ = *prefix;
  start(Transport::kFd, 0, true);
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 1);
  EXPECT_EQ(door().stderrText(),
            "ARTDESK_LOG: cannot open '" + log.string() + "': Permission denied\n");
  EXPECT_EQ(caller().received(), "") << "the caller's line was never opened";
}

// A door whose stderr is the caller's line (stdio, with stderr on the same
// socket, as under xinetd) writes nothing of a message that ends it there;
// a log in a file gets it instead, before any call started too: a fatal
// screen, or a runtime error with the Linux path of its file.
TEST_F(CallLog, AMessageThatEndsTheDoorReachesAFileLogWhenStderrIsTheCallersLine) {
  const fs::path log = root_ / "artdesk.log";
  struct Row {
    const char* name;
    std::function<void()> break_it;
    int exit_code;
    std::vector<std::string> logged;  // after the time stamps
  } rows[] = {
      {"a fatal screen (no QVDOOR)",
       [&] { fs::remove(root_ / "DOOR/QVDOOR.1"); },
       0,
       {"BrackvelArtDesk", "\xE2\x96\xA0 File Not Found: C:\\DOOR\\QVDOOR.1"}},
      {"a runtime error (a short CONFIG)",
       [&] { fs::resize_file(root_ / "BBS/CONFIG.1", 1000); },
       100,
       {"Runtime error 100 at read C:\\BBS\\CONFIG.1. (C:\\BBS\\CONFIG.1 is " +
        (root_ / "BBS/CONFIG.1").string() + ")"}},
  };
  const Bytes config = readBytes(root_ / "BBS/CONFIG.1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(log);
    writeBytes(root_ / "BBS/CONFIG.1", config);
    writeDoorInfo([](records::DoorInfo&) {});
    row.break_it();
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    DoorProcess door(ARTDESK_EXE, {"1"},
                     {"ARTDESK_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS", "ARTDESK_COM1=stdio",
                      "ARTDESK_CONSOLE=none", "ARTDESK_LOG=" + log.string()},
                     root_ / "DESK", root_ / "screen.txt",
                     {{0, pair[0]}, {1, pair[0]}, {2, pair[0]}});
    close(pair[0]);
    CallerEnd caller(pair[1], false);
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), row.exit_code);
    EXPECT_EQ(caller.received(), "") << "the caller's line got the sysop's message";
    std::vector<std::string> lines;
    std::istringstream in(readText(log));
    for (std::string line; std::getline(in, line);) {
      ASSERT_TRUE(startsWithShape(line, "DDDD-DD-DD DD:DD:DD ")) << line;
      lines.push_back(line.substr(20));
    }
    EXPECT_EQ(lines, row.logged) << readText(log);
  }
}

// syslog(3) sends to /dev/log, a path libc does not let a program change.
// The door runs in user and mount namespaces of its own (unshare, from
// util-linux) where /dev/log leads to a datagram socket this test binds,
// and each line comes as syslog formats it: facility user, priority info
// (an error for a runtime error), ident artdesk with the process id.
// Skipped where the system allows no such namespaces.
TEST_F(CallLog, SyslogGetsTheLinesWithTheirPriorities) {
  const std::string unshare = "/usr/bin/unshare";
  if (access(unshare.c_str(), X_OK) != 0) GTEST_SKIP() << "no unshare";
  if (std::system("/usr/bin/unshare -Urm /bin/true 2>/dev/null") != 0) {
    GTEST_SKIP() << "user and mount namespaces are not allowed here";
  }
  const fs::path socket_path = root_ / "log.sock";
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // /dev of the namespace: a fresh tmpfs with /dev/null and /dev/log.
  const std::string setup =
      "set -e; touch \"$0/null\"; mount --bind /dev/null \"$0/null\"; "
      "mount -t tmpfs tmpfs /dev; touch /dev/null; mount --bind \"$0/null\" /dev/null; "
      "ln -s \"$0/log.sock\" /dev/log; exec \"$@\"";
  command_prefix_ = {unshare, "-Urm", "/bin/sh", "-c", setup, root_.string()};

  struct Row {
    const char* name;
    bool roster_partial;
    std::vector<std::string> lines;  // priority, then the message
  } rows[] = {
      {"a call that quits", false, {"<14>" + kStart, "<14>" + kEnded + "quit"}},
      {"a runtime error",
       true,
       {"<14>" + kStart, "<11>" + kEnded + "runtime error 100 at " + rosterReadFailure()}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeDoorInfo([](records::DoorInfo&) {});
    writeBytes(root_ / "DOOR/Brackvel.Cnf", row.roster_partial ? Bytes(170, 'x') : roster_);
    extra_env_ = {"ARTDESK_LOG=syslog"};
    start(Transport::kFd, 0, true);
    if (!row.roster_partial) {
      ASSERT_TRUE(caller().waitFor(kMenuPrompt)) << door().stderrText();
      ASSERT_TRUE(caller().send("5\r"));
    }
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(linesStartingWith(door().stderrText(), "artdesk: "), std::vector<std::string>{});
    for (const std::string& want : row.lines) {
      char datagram[1024];
      pollfd p{listener, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, test_support::kEventWaitMs), 1) << "no line for: " << want;
      const ssize_t n = recv(listener, datagram, sizeof datagram, 0);
      ASSERT_GT(n, 0);
      const std::string got(datagram, static_cast<std::size_t>(n));
      // <PRI>Mmm dd hh:mm:ss artdesk[PID]: message
      const std::size_t pri_end = got.find('>') + 1;
      ASSERT_TRUE(pri_end > 0 && startsWithShape(got.substr(pri_end), "Aaa _D DD:DD:DD artdesk["))
          << got;
      const std::size_t pid_start = pri_end + 24;
      const std::size_t pid_end = got.find("]: ", pid_start);
      ASSERT_NE(pid_end, std::string::npos) << got;
      EXPECT_GT(pid_end, pid_start) << got;
      EXPECT_EQ(got.find_first_not_of("0123456789", pid_start), pid_end) << got;
      EXPECT_EQ(got.substr(0, pri_end) + got.substr(pid_end + 3), want);
    }
  }
  close(listener);
}

// The rlogin option through the door: the client's resize messages among
// the caller's keys are no keys. At the menu a message before "1" would
// otherwise be the choice (FFh) and its 18h a Ctrl-X; in the title it
// would be typed into the request. Each message comes in two pieces.
TEST_F(CallLog, AnRloginResizeBetweenKeysIsNoKey) {
  com_options_ = ",rlogin";
  start(Transport::kFd, 0, true);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  const std::string resize = windowMessage(24, 80);
  ASSERT_TRUE(caller().send(resize.substr(0, 6)));
  ASSERT_TRUE(caller().send(resize.substr(6) + "1"));
  ASSERT_TRUE(caller().send("\r"));
  ASSERT_TRUE(caller().waitFor("Enter Your Choice: (1-2) >: "));
  ASSERT_TRUE(caller().send("1\r"));
  ASSERT_TRUE(caller().waitFor("Which ascii do you need (1 line)? ... : "));
  const std::string wide = windowMessage(50, 132);
  ASSERT_TRUE(caller().send("A c" + wide.substr(0, 5)));
  ASSERT_TRUE(caller().send(wide.substr(5) + "at\r"));
  ASSERT_TRUE(caller().waitFor(": "));
  ASSERT_TRUE(caller().send("\r"));
  ASSERT_TRUE(caller().waitFor("Do you want to save the request (y/N)? "));
  ASSERT_TRUE(caller().send("y\r"));
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("5\r"));
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"), requestRecord(kCaller, "Hex Wright", "A cat"));
}

}  // namespace
