// Remote calls end to end: the artdesk binary with the caller on a line the
// test holds the far end of (an inherited socket, stdio, a telnet listener,
// a serial device on a pty), the sysop's screen on a pty of its own. One
// scenario over every transport; the listener's port; then carrier loss and
// the BBS's hang-up signals at each place the door waits.
#include "remote_call.h"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace e2e_remote;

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

// A telnet listener asked for port 0 listens on a port the system picks
// and says which before the call: on the waiting screen, and where nobody
// watches that screen also on stderr, in the same words. A caller on that
// port gets the call; the sysop's Esc gives up waiting.
TEST_F(RemoteCall, AListenerOnPortZeroSaysThePortItGot) {
  for (bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "the sysop's screen");
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(Transport::kTelnet, 0, headless);
    const std::string said =
        "Waiting for a caller on COM1 (listen:" + listening_address_ + ",telnet); Esc gives up.";
    EXPECT_EQ(listening_address_.rfind("127.0.0.1:", 0), 0u) << listening_address_;
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    ASSERT_TRUE(caller().send("5\r"));
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0);
    // With a screen the address was found there (stderr stays the BBS's).
    EXPECT_EQ(door().stderrText(), headless ? said + "\n" : "");
    expectDoorInfoWrittenBack(false);
  }
  {
    SCOPED_TRACE("nobody calls; the sysop presses Esc");
    leaveTheListenerWaiting();
    start(Transport::kTelnet);
    ASSERT_TRUE(door().waitForScreen("Waiting for a caller on COM1 (listen:" + listening_address_ +
                                     ",telnet); Esc gives up."));
    door().typeSysop("\x1b");
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0);
    EXPECT_EQ(readBytes(root_ / "DOOR/QVDOOR.1"), door_info_) << "no call, no write-back";
  }
}

// Settings for other COM ports open nothing: the door waits on its own
// node's listener alone (the one waiting line), and a tcp: line on another
// port never connects, while the call runs on COM1 as ever.
TEST_F(RemoteCall, OtherPortsSettingsOpenNoLine) {
  std::uint16_t port = 0;
  const int listener = test_support::listenOnLoopback(1, port);
  ASSERT_GE(listener, 0);
  extra_env_ = {"ARTDESK_COM2=listen:127.0.0.1:0,telnet",
                "ARTDESK_COM3=tcp:127.0.0.1:" + std::to_string(port)};
  start(Transport::kTelnet, 0, true);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("5\r"));
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  EXPECT_EQ(door().stderrText(), "Waiting for a caller on COM1 (listen:" + listening_address_ +
                                     ",telnet); Esc gives up.\n");
  pollfd p{listener, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the door connected to COM3's address";
  close(listener);
  expectDoorInfoWrittenBack(false);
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
// Nothing the caller sees tells when the door stopped waiting, so the
// caller stays silent for longer than the door's wait (about a second),
// then types a 5 and waits for its echo. A 5 that still fell into the wait
// is lost without an echo, so on a slow run it is typed again until one
// is echoed (the menu's answer holds one character: a 5 more is neither
// echoed nor kept). Then Enter quits.
TEST_F(RemoteCall, ALoneEscDoesNotHangTheDoor) {
  start(Transport::kFd);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  ASSERT_TRUE(caller().send("\x1b"));
  constexpr int kSilenceMs = 1500;
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (!caller().waitFor("5", kSilenceMs)) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no 5 was ever echoed";
    ASSERT_TRUE(door().running());
    ASSERT_TRUE(caller().send("5"));
  }
  ASSERT_TRUE(caller().send("\r"));
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0);
  expectDoorInfoWrittenBack(false);
}

// Whether a socket's sender can send nothing more: what it has sent and
// its reader has not taken reaches its send buffer (the kernel then
// refuses every send). Waits for that, with the event bound.
bool waitUntilFull(int socket_fd) {
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  int buffer = 0;
  socklen_t size = sizeof buffer;
  if (getsockopt(socket_fd, SOL_SOCKET, SO_SNDBUF, &buffer, &size) != 0) return false;
  for (;;) {
    int queued = 0;
    if (ioctl(socket_fd, SIOCOUTQ, &queued) != 0) return false;
    if (queued >= buffer) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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
    keepDoorEndCopy();
    start(Transport::kFd);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    if (!row.keys.empty()) {
      ASSERT_TRUE(caller().send(row.keys));
      ASSERT_TRUE(caller().waitFor("More(Y/n/ns)? "));
      ASSERT_TRUE(caller().send("ns\r"));
      // The door fills what the line and the kernel take, then waits: its
      // end of the socket holds all the kernel lets it, so its next send
      // cannot go.
      ASSERT_TRUE(waitUntilFull(doorEndCopy())) << "the door never filled the line";
      ASSERT_TRUE(door().running());
    }
    closeDoorEndCopy();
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
       e2e::runtimeErrorLine(101, "write", "C:\\DOOR\\Brackvel.Cnf", root_ / "DOOR/Brackvel.Cnf")},
      {"posting",
       ten_headers,
       {},
       a_request,
       1550,
       e2e::runtimeErrorLine(101, "write", "C:\\MSG\\Msgbase\\Headers.Dat",
                             root_ / "MSG/Msgbase/Headers.Dat")},
      {"logging",
       {},
       ten_requests,
       a_request,
       1100,
       e2e::runtimeErrorLine(101, "write", "C:\\DOOR\\Brackvel.Dat", root_ / "DOOR/Brackvel.Dat")},
      {"the bulletin",
       {},
       {},
       a_request,
       400,
       e2e::runtimeErrorLine(101, "write", "Brackvel.Bul", root_ / "DESK/Brackvel.Bul")},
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
    // A request is saved whole or not at all: its header goes too when the
    // log or the bulletin fails after it, and so does its text file.
    EXPECT_EQ(readBytes(root_ / "MSG/Msgbase/Headers.Dat"), row.headers);
    EXPECT_FALSE(fs::exists(root_ / "MSG/Msgbase/00000001.Msg"));
    EXPECT_FALSE(fs::exists(root_ / "MSG/Msgbase/00000011.Msg"));
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"), row.log);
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
