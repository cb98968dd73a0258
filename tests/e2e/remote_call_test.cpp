// Remote calls end to end: the artdesk binary with the caller on a line the
// test holds the far end of (an inherited socket, stdio, a telnet listener,
// a serial device on a pty), the sysop's screen on a pty of its own. One
// scenario over every transport; then carrier loss and the BBS's hang-up
// signals at each place the door waits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/record_fields.h"
#include "bbs_tree.h"
#include "door_process.h"
#include "records/node_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using e2e::CallerEnd;
using e2e::DoorProcess;
using e2e::readBytes;
using e2e::writeBytes;

const std::string kCaller = "Ada Lovelace";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >: ";

enum class Transport { kFd, kStdio, kTelnet, kPty };

const char* nameOf(Transport t) {
  switch (t) {
    case Transport::kFd:
      return "an inherited socket (fd:3)";
    case Transport::kStdio:
      return "stdio";
    case Transport::kTelnet:
      return "a telnet listener";
    case Transport::kPty:
      return "a serial device (pty)";
  }
  return "?";
}

Bytes textBytes(const std::vector<std::string>& lines) {
  Bytes out;
  for (const auto& line : lines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

Bytes artistRecord(const std::string& name, const std::string& group, const std::string& quote) {
  Bytes r(128);
  base::putString<30>(r, 0, name);
  base::putString<40>(r, 31, group);
  base::putString<55>(r, 72, quote);
  return r;
}

Bytes requestRecord(const std::string& requester, const std::string& artist,
                    const std::string& title) {
  Bytes r(103);
  base::putString<30>(r, 0, requester);
  base::putString<30>(r, 31, artist);
  base::putString<40>(r, 62, title);
  return r;
}

// A port nobody listens on at the moment (bind to 0, read it, let it go).
std::uint16_t freePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Connects to the door's telnet listener, trying while it starts up.
int connectTo(std::uint16_t port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
      return s;
    }
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// The BBS tree of a remote call on node 1 (CONFIG in C:\BBS, QVDOOR and the
// roster and log in C:\DOOR, messages in C:\MSG\Msgbase, the door running
// in C:\DESK with its screens), COM1 at 19200 bit/s, and one artist.
class RemoteCall : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "artdesk-remote-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* dir : {"BBS", "DOOR", "CAP", "MSG/Msgbase", "DESK"}) {
      fs::create_directories(root_ / dir);
    }
    records::NodeConfig config;
    config.setDoorDirectory("C:\\DOOR");
    config.setCaptureDirectory("C:\\CAP");
    config.setComPort(1);
    config.setBarForeground(15);
    config.setBarBackground(1);
    writeBytes(root_ / "BBS/CONFIG.1", {config.bytes.begin(), config.bytes.end()});
    records::DoorInfo info;
    for (std::size_t i = 0; i < info.bytes.size(); ++i) {
      info.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    info.setCallerName(kCaller);
    info.setPageLength(23);
    info.setSecondsLeft(3600);
    info.setSysopChatted(false);
    info.setCarrierLost(false);
    info.setStatusBarShown(true);
    info.setCaptureOn(false);
    info.setPageAlert(false);
    info.setTerminalMode("ANS");
    info.setLocalMode(false);
    info.setMessageDirectory("C:\\MSG");
    info.setBaudRate(19200);
    door_info_ = {info.bytes.begin(), info.bytes.end()};
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    roster_ = artistRecord("Hex Wright", "Byte Club", "Less is more");
    writeBytes(root_ / "DOOR/Brackvel.Cnf", roster_);
    writeBytes(root_ / "DESK/Brackvel.Pcb", textBytes({"@X0F-= The test desk =-@X07"}));
  }
  void TearDown() override {
    caller_.reset();
    door_.reset();
    if (pty_slave_ >= 0) close(pty_slave_);
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts the door with COM1 on the transport; the caller's end is
  // caller(). `file_size_limit` as DoorProcess has it (a full disk).
  void start(Transport transport, std::uint64_t file_size_limit = 0, bool headless = false) {
    caller_.reset();
    door_.reset();
    if (pty_slave_ >= 0) close(pty_slave_);
    pty_slave_ = -1;
    fs::remove(root_ / "screen.txt");
    std::vector<std::string> env = {"ARTDESK_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS"};
    if (headless) env.push_back("ARTDESK_CONSOLE=none");
    std::vector<std::pair<int, int>> fds;
    int door_end = -1, far_end = -1;
    std::uint16_t port = 0;
    if (transport == Transport::kFd || transport == Transport::kStdio) {
      int pair[2];
      // Close-on-exec: the door must hold only the end it is given, or a
      // caller's hang-up would never reach it.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      door_end = pair[0];
      far_end = pair[1];
      fcntl(far_end, F_SETFL, fcntl(far_end, F_GETFL) | O_NONBLOCK);
      if (transport == Transport::kFd) {
        env.push_back("ARTDESK_COM1=fd:3");
        fds = {{3, door_end}};
      } else {
        env.push_back("ARTDESK_COM1=stdio");
        fds = {{0, door_end}, {1, door_end}};
      }
    } else if (transport == Transport::kTelnet) {
      port = freePort();
      env.push_back("ARTDESK_COM1=listen:127.0.0.1:" + std::to_string(port) + ",telnet");
    } else {
      char slave_name[64] = {};
      ASSERT_EQ(openpty(&far_end, &pty_slave_, slave_name, nullptr, nullptr), 0);
      fcntl(far_end, F_SETFL, fcntl(far_end, F_GETFL) | O_NONBLOCK);
      fcntl(far_end, F_SETFD, FD_CLOEXEC);
      fcntl(pty_slave_, F_SETFD, FD_CLOEXEC);
      env.push_back(std::string("ARTDESK_COM1=") + slave_name);
    }
    door_ =
        std::make_unique<DoorProcess>(ARTDESK_EXE, std::vector<std::string>{"1"}, env,
                                      root_ / "DESK", root_ / "screen.txt", fds, file_size_limit);
    if (door_end >= 0) close(door_end);
    if (transport == Transport::kTelnet) far_end = connectTo(port);
    ASSERT_GE(far_end, 0);
    caller_ = std::make_unique<CallerEnd>(far_end, transport == Transport::kTelnet);
  }

  CallerEnd& caller() { return *caller_; }
  DoorProcess& door() { return *door_; }

  // QVDOOR.1 as written back: unchanged but for secondsLeft and, after a
  // carrier loss, carrierLost 1 (and sysopChatted 1 after a chat).
  void expectDoorInfoWrittenBack(bool carrier_lost, bool chatted = false) {
    Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
    ASSERT_EQ(written.size(), 1453u);
    EXPECT_LE(base::getInt32(written, 368), 3600);
    EXPECT_GT(base::getInt32(written, 368), 3000);
    EXPECT_EQ(written[740], carrier_lost ? 1 : 0);
    EXPECT_EQ(written[737], chatted ? 1 : 0);
    base::putInt32(written, 368, 3600);
    written[740] = 0;
    written[737] = 0;
    EXPECT_EQ(written, door_info_) << "bytes other than secondsLeft and carrierLost changed";
  }

  // Nothing of a request reached the shared files.
  void expectNoRecordWritten() {
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Cnf"), roster_);
    EXPECT_FALSE(fs::exists(root_ / "DOOR/Brackvel.Dat"));
    EXPECT_FALSE(fs::exists(root_ / "MSG/Msgbase/Headers.Dat"));
  }

  fs::path root_;
  Bytes door_info_;
  Bytes roster_;
  int pty_slave_ = -1;
  std::unique_ptr<DoorProcess> door_;
  std::unique_ptr<CallerEnd> caller_;
};

// The caller sees the menu in colour, requests a picture from the one
// artist, saves it and quits; the files are as a local call leaves them.
TEST_F(RemoteCall, ARequestOverEveryLine) {
  for (Transport t : {Transport::kFd, Transport::kStdio, Transport::kTelnet, Transport::kPty}) {
    SCOPED_TRACE(nameOf(t));
    fs::remove(root_ / "DOOR/Brackvel.Dat");
    fs::remove(root_ / "MSG/Msgbase/Headers.Dat");
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(t);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    // The prompt's colour codes reach the caller as ANSI sequences.
    // (The menu screen's last code left the background at 0, so only the
    // foreground goes out before the text.)
    EXPECT_NE(caller().received().find("\x1b[36mBrackvelArtDesk Options. Enter Your Choice: "
                                       "\x1b[37m(\x1b[35m1\x1b[36m-\x1b[35m5\x1b[37m) >: "),
              std::string::npos)
        << caller().received();
    EXPECT_TRUE(door().waitForScreen("Enter Your Choice: (1-5) >:")) << "the sysop sees it too";
    if (t == Transport::kPty) {
      // The line was set to the call's speed.
      termios modes{};
      ASSERT_EQ(tcgetattr(pty_slave_, &modes), 0);
      EXPECT_EQ(cfgetospeed(&modes), B19200);
    }
    caller().send("1\r");
    ASSERT_TRUE(caller().waitFor("Enter Your Choice: (1-2) >: "));
    caller().send("1\r");
    ASSERT_TRUE(caller().waitFor("Which ascii do you need (1 line)? ... : "));
    caller().send("A cat\r");
    ASSERT_TRUE(caller().waitFor(": "));
    caller().send("\r");
    ASSERT_TRUE(caller().waitFor("Do you want to save the request (y/N)? "));
    caller().send("y\r");
    ASSERT_TRUE(caller().waitFor("Updating Request Bulletin ... Done"));
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    caller().send("5\r");
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"),
              requestRecord(kCaller, "Hex Wright", "A cat"));
    const Bytes headers = readBytes(root_ / "MSG/Msgbase/Headers.Dat");
    ASSERT_EQ(headers.size(), 150u);
    EXPECT_EQ(std::string(headers.begin() + 1, headers.begin() + 1 + headers[0]), "Hex Wright");
    expectDoorInfoWrittenBack(false);
  }
}

// The caller hangs up, or the BBS sends SIGHUP or SIGTERM, while the door
// waits: each ends the call as a carrier loss, QVDOOR says so with the time
// left, and no shared file holds part of anything.
TEST_F(RemoteCall, EveryHangUpAtEveryWait) {
  std::vector<std::string> long_header;
  for (int i = 1; i <= 30; ++i) long_header.push_back("Header line " + std::to_string(i));
  writeBytes(root_ / "DESK/Brackvel.Art", textBytes(long_header));
  struct Wait {
    const char* name;
    std::vector<std::string> steps;  // keys, then the text to wait for, in turn
    std::string sysop_keys;          // typed on the local keyboard at the end
    std::string last_wait;
  } waits[] = {
      {"the menu", {}, "", ""},
      {"the title of a request",
       {"1\r", "Enter Your Choice: (1-2) >: ", "1\r", "Which ascii do you need"},
       "",
       ""},
      {"a detail line", {"1\r", "(1-2) >: ", "1\r", "Which ascii", "A cat\r", ": "}, "", ""},
      {"the save question",
       {"1\r", "(1-2) >: ", "1\r", "Which ascii", "A cat\r", ": ", "\r", "(y/N)? "},
       "",
       ""},
      {"the More prompt of a display", {"3\r", "More(Y/n/ns)? "}, "", ""},
      {"the Pause prompt", {"2\r", "Space to Resume: "}, "", ""},
      {"a sysop chat", {}, "\x1bOP", "This is Sysop, How can I help you?"},
  };
  struct Ending {
    const char* name;
    int sig;  // 0: the caller closes the line
  } endings[] = {{"the caller hangs up", 0}, {"SIGHUP", SIGHUP}, {"SIGTERM", SIGTERM}};
  for (const Ending& ending : endings) {
    for (const Wait& wait : waits) {
      SCOPED_TRACE(std::string(ending.name) + " at " + wait.name);
      writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
      start(Transport::kFd);
      ASSERT_TRUE(caller().waitFor(kMenuPrompt));
      for (std::size_t i = 0; i + 1 < wait.steps.size(); i += 2) {
        caller().send(wait.steps[i]);
        ASSERT_TRUE(caller().waitFor(wait.steps[i + 1]));
      }
      if (!wait.sysop_keys.empty()) {
        door().typeSysop(wait.sysop_keys);
        ASSERT_TRUE(caller().waitFor(wait.last_wait));
      }
      if (ending.sig == 0) {
        caller().hangUp();
      } else {
        door().signal(ending.sig);
      }
      ASSERT_TRUE(door().waitForExit());
      EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
      expectDoorInfoWrittenBack(true, !wait.sysop_keys.empty());
      expectNoRecordWritten();
    }
  }
}

// A caller's ESC is waited on for the two bytes of a cursor key; when
// nothing follows, the door goes on and takes the caller's next keys.
TEST_F(RemoteCall, ALoneEscDoesNotHangTheDoor) {
  start(Transport::kFd);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  caller().send("5\r");
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  expectDoorInfoWrittenBack(false);
}

// The BBS hangs up with SIGHUP (then SIGTERM): in a remote call that is a
// carrier loss wherever the door waits, a drain for a caller who stopped
// reading included.
TEST_F(RemoteCall, HangUpSignalsAreACarrierLoss) {
  // A display far longer than the line and the kernel hold: after NS at
  // its first More prompt the caller stops reading, and the door ends up
  // waiting in a drain of its output.
  std::vector<std::string> long_header;
  for (int i = 0; i < 3000; ++i)
    long_header.push_back(std::string(200, static_cast<char>('a' + i % 26)));
  writeBytes(root_ / "DESK/Brackvel.Art", textBytes(long_header));
  struct Row {
    const char* name;
    std::string keys;
    int sig;
  } rows[] = {
      {"SIGTERM in a drain for a caller who stopped reading", "3\r", SIGTERM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(Transport::kFd);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    if (!row.keys.empty()) {
      caller().send(row.keys);
      ASSERT_TRUE(caller().waitFor("More(Y/n/ns)? "));
      caller().send("ns\r");
      // The door fills what the line and the kernel take, then waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_TRUE(door().running());
    }
    door().signal(row.sig);
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
    expectDoorInfoWrittenBack(true);
  }
}

// A full disk (the file-size limit makes one write come out short) in each
// of the four shared writes: the runtime error with its code, and every
// shared file at its old length, the old bulletin whole, no temporary file.
TEST_F(RemoteCall, AFullDiskLeavesTheSharedFilesAsTheyWere) {
  Bytes ten_headers;
  for (int i = 0; i < 10; ++i) {
    Bytes h(150, 'h');
    ten_headers.insert(ten_headers.end(), h.begin(), h.end());
  }
  Bytes ten_requests;
  for (int i = 0; i < 10; ++i) {
    const Bytes r = requestRecord("Caller", "Artist", "Title " + std::to_string(i));
    ten_requests.insert(ten_requests.end(), r.begin(), r.end());
  }
  const Bytes old_bulletin = textBytes({"the old bulletin"});
  const std::vector<std::string> a_request = {
      "1\r", "(1-2) >: ", "1\r", "Which ascii", "A cat\r", ": ", "\r", "(y/N)? ", "y\r"};
  struct Row {
    const char* name;
    Bytes headers;  // Headers.Dat before the call (empty: none)
    Bytes log;      // Brackvel.Dat before the call (empty: none)
    std::vector<std::string> steps;
    std::uint64_t limit;
    std::string error;  // the stderr line
  } rows[] = {
      {"registering",
       {},
       {},
       {"4\r", "Group(s) ...: ", "Night Owls\r", "Quote .: ", "Art never sleeps\r"},
       200,
       "Runtime error 101 at write C:\\DOOR\\Brackvel.Cnf.\n"},
      {"posting",
       ten_headers,
       {},
       a_request,
       1550,
       "Runtime error 101 at write C:\\MSG\\Msgbase\\Headers.Dat.\n"},
      {"logging",
       {},
       ten_requests,
       a_request,
       1100,
       "Runtime error 101 at write C:\\DOOR\\Brackvel.Dat.\n"},
      {"the bulletin", {}, {}, a_request, 400, "Runtime error 101 at write Brackvel.Bul.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_ / "MSG/Msgbase");
    fs::create_directories(root_ / "MSG/Msgbase");
    fs::remove(root_ / "DOOR/Brackvel.Dat");
    if (!row.headers.empty()) writeBytes(root_ / "MSG/Msgbase/Headers.Dat", row.headers);
    if (!row.log.empty()) writeBytes(root_ / "DOOR/Brackvel.Dat", row.log);
    writeBytes(root_ / "DESK/Brackvel.Bul", old_bulletin);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    // Headless, so the runtime error also comes on stderr for the BBS's log.
    start(Transport::kFd, row.limit, true);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    for (std::size_t i = 0; i < row.steps.size(); i += 2) {
      caller().send(row.steps[i]);
      if (i + 1 < row.steps.size()) {
        ASSERT_TRUE(caller().waitFor(row.steps[i + 1]));
      }
    }
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 101);
    EXPECT_EQ(door().stderrText(), row.error);
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Cnf"), roster_);
    if (row.headers.empty()) {
      // A post whose header went out whole stays (the log and the bulletin
      // come after it); no post went out at all for the roster.
      if (std::string(row.name) == "registering") {
        EXPECT_FALSE(fs::exists(root_ / "MSG/Msgbase/Headers.Dat"));
      }
    } else {
      EXPECT_EQ(readBytes(root_ / "MSG/Msgbase/Headers.Dat"), row.headers);
    }
    if (!row.log.empty()) {
      EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"), row.log);
    }
    EXPECT_EQ(readBytes(root_ / "DESK/Brackvel.Bul"), old_bulletin) << "the old bulletin is whole";
    for (const auto& entry : fs::directory_iterator(root_ / "DESK")) {
      EXPECT_EQ(entry.path().filename().string().find(".$"), std::string::npos)
          << "a temporary file is left: " << entry.path();
    }
    EXPECT_EQ(readBytes(root_ / "DOOR/QVDOOR.1"), door_info_) << "no shutdown ran";
  }
}

// A caller who sends terminal control strings (a window title, a clipboard
// write, a device-control string, a cursor-report request) changes only
// cells of the sysop's screen: none of them reaches the sysop's terminal
// as sent, and the door goes on.
TEST_F(RemoteCall, ControlStringsFromTheCallerNeverReachTheSysopsTerminal) {
  const std::vector<std::string> hostile = {
      "\x1b]0;PWNED\x07",                // OSC: set the window title
      "\x1b]52;c;SGVsbG8gc3lzb3A=\x07",  // OSC 52: write the clipboard
      "\x1bP+q544e\x1b\\",               // DCS: request a terminfo capability
      "\x1b[6n",                         // CSI: report the cursor position
      "\x1b[?1049l\x1b[2J",              // leave the full-screen mode, clear
  };
  start(Transport::kFd);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("1\r");
  ASSERT_TRUE(caller().waitFor("(1-2) >: "));
  caller().send("1\r");
  ASSERT_TRUE(caller().waitFor("Which ascii do you need"));
  for (const std::string& text : hostile) caller().send(text);
  caller().send("\r");
  ASSERT_TRUE(caller().waitFor(": "));
  for (const std::string& text : hostile) caller().send(text);
  caller().send("\r");  // a detail line
  ASSERT_TRUE(caller().waitFor(": "));
  caller().send("\r");  // the empty line that ends the details
  ASSERT_TRUE(caller().waitFor("(y/N)? "));
  caller().send("n\r");
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(door().waitForScreen("PWNED")) << "the text shows as cells";
  caller().send("5\r");
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  const std::string& terminal = door().sysopTerminalOutput();
  for (const std::string& needle :
       {std::string("\x1b]"), std::string("\x1bP"), std::string("\x1b[6n"), std::string("52;c;")}) {
    EXPECT_EQ(terminal.find(needle), std::string::npos)
        << "the sysop's terminal got a control string starting " << needle;
  }
}

}  // namespace
