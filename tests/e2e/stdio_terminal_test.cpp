// A caller on stdio whose descriptors are a pseudo terminal left in its
// default (cooked) mode, as `socat EXEC:...,pty` and many BBSes hand a stdio
// door its caller: the door takes the terminal raw for the call, so the menu
// acts on the caller's keys and the terminal echoes none of them, and every
// way out leaves the terminal's modes as they were (what `stty -a` shows
// included).
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "remote_call.h"

namespace {

using namespace e2e_remote;

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What `stty -a` prints for a terminal device.
std::string sttyAll(const std::string& device) {
  const std::string command = "stty -a -F '" + device + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string text;
  char buffer[512];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) text += "\n(stty failed: " + std::to_string(status) + ")";
  return text;
}

class StdioTerminalCall : public RemoteCall {
 protected:
  // Starts the door with COM1 on stdio, both descriptors the slave of a
  // fresh pty in the kernel's default modes; the caller types on its master.
  void startOnPty(std::vector<std::string> extra_env = {}, std::uint64_t file_size_limit = 0) {
    caller_.reset();
    door_.reset();
    if (pty_slave_ >= 0) close(pty_slave_);
    pty_slave_ = -1;
    fs::remove(root_ / "screen.txt");
    int master = -1;
    char name[64] = {};
    ASSERT_EQ(openpty(&master, &pty_slave_, name, nullptr, nullptr), 0);
    slave_name_ = name;
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(pty_slave_, F_SETFD, FD_CLOEXEC);
    ASSERT_EQ(tcgetattr(pty_slave_, &modes_before_), 0);
    ASSERT_NE(modes_before_.c_lflag & ECHO, 0u) << "a new pty is in cooked mode";
    ASSERT_NE(modes_before_.c_lflag & ICANON, 0u);
    stty_before_ = sttyAll(slave_name_);
    std::vector<std::string> env = {"ARTDESK_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS",
                                    "ARTDESK_COM1=stdio"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    door_ = std::make_unique<DoorProcess>(
        ARTDESK_EXE, std::vector<std::string>{"1"}, env, root_ / "DESK", root_ / "screen.txt",
        std::vector<std::pair<int, int>>{{0, pty_slave_}, {1, pty_slave_}}, file_size_limit);
    caller_ = std::make_unique<CallerEnd>(master, false);
  }

  // The pty's modes now, as tcgetattr and `stty -a` see them, are the ones
  // it had before the door started.
  void expectModesAsBefore() {
    termios now{};
    ASSERT_EQ(tcgetattr(pty_slave_, &now), 0);
    EXPECT_TRUE(sameModes(now, modes_before_))
        << "iflag " << std::hex << now.c_iflag << " (was " << modes_before_.c_iflag << "), oflag "
        << now.c_oflag << " (was " << modes_before_.c_oflag << "), lflag " << now.c_lflag
        << " (was " << modes_before_.c_lflag << ")";
    EXPECT_EQ(sttyAll(slave_name_), stty_before_);
  }

  std::string slave_name_;
  termios modes_before_{};
  std::string stty_before_;
};

// The menu acts on a choice and CR, which a cooked terminal would hold back
// as an unfinished line (and turn into LF); the caller sees the door's own
// echo of the choice and nothing from the terminal: no echo of the keys
// past the choice's length or of control keys (^C, ^S, ^A), no CR added
// before the door's LF, and ^S does not stop the door's output.
TEST_F(StdioTerminalCall, TheMenuWorksWithNoEchoAndTheModesComeBack) {
  startOnPty();
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  const std::size_t before_keys = caller().received().size();
  termios during{};
  ASSERT_EQ(tcgetattr(pty_slave_, &during), 0);
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << "raw during the call";
  EXPECT_EQ(cfgetospeed(&during), cfgetospeed(&modes_before_)) << "the speed is left alone";

  caller().send("39\x03\x13\x01\r");
  ASSERT_TRUE(caller().waitFor("Space to Resume: "));
  const std::string answer = caller().received().substr(before_keys);
  EXPECT_EQ(answer.rfind("3\r\n", 0), 0u) << "the door's echo and line end come first, alone:\n"
                                          << answer;
  for (const char* echo : {"9", "^C", "^S", "^A"}) {
    EXPECT_EQ(caller().plainText().find(std::string(kMenuPrompt) + "3" + echo), std::string::npos)
        << echo;
  }
  caller().send(" ");
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("5\r");
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
  expectDoorInfoWrittenBack(false);
  expectModesAsBefore();
}

// Every other way out gives the modes back too: the BBS's hang-up signal,
// a crash signal, a fatal start-up screen, a bad setting found after the
// line was opened, and a runtime error.
TEST_F(StdioTerminalCall, EveryWayOutGivesTheModesBack) {
  // The crash row's abort must not leave a core file behind.
  rlimit no_core{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  struct Row {
    const char* name;
    std::vector<std::string> env;
    bool menu;                       // the call reaches the menu first
    std::vector<std::string> steps;  // keys, then the text to wait for ("": none), in turn
    int sig;                         // sent at the end of the steps (0: none)
    std::uint64_t file_size_limit;   // a full disk
    bool without_config;             // CONFIG.1 missing: the fatal screen
    int exit_code;
    const char* evidence;  // on the sysop's terminal or stderr: the row took its way out
  } rows[] = {
      {"SIGTERM at the menu", {}, true, {}, SIGTERM, 0, false, 0, nullptr},
      {"SIGHUP in the Pause prompt",
       {},
       true,
       {"3\r", "Space to Resume: "},
       SIGHUP,
       0,
       false,
       0,
       nullptr},
      {"SIGABRT at the menu", {}, true, {}, SIGABRT, 0, false, 128 + SIGABRT, nullptr},
      {"the fatal screen of a missing node file", {}, false, {}, 0, 0, true, 0, "File Not Found"},
      {"a malformed ARTDESK_COM2",
       {"ARTDESK_COM2=bogus"},
       false,
       {},
       0,
       0,
       false,
       1,
       "ARTDESK_COM2: "},
      {"a full disk while registering",
       {},
       true,
       {"4\r", "Group(s) ...: ", "Night Owls\r", "Quote .: ", "Art never sleeps\r", ""},
       0,
       200,
       false,
       101,
       "Runtime error 101"},
  };
  const Bytes config = readBytes(root_ / "BBS/CONFIG.1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    writeBytes(root_ / "DOOR/Brackvel.Cnf", roster_);
    if (row.without_config) {
      fs::remove(root_ / "BBS/CONFIG.1");
    } else {
      writeBytes(root_ / "BBS/CONFIG.1", config);
    }
    startOnPty(row.env, row.file_size_limit);
    if (row.menu) {
      ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    }
    for (std::size_t i = 0; i + 1 < row.steps.size(); i += 2) {
      caller().send(row.steps[i]);
      if (!row.steps[i + 1].empty()) {
        ASSERT_TRUE(caller().waitFor(row.steps[i + 1]));
      }
    }
    if (row.sig != 0) door().signal(row.sig);
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), row.exit_code) << door().stderrText();
    if (row.evidence != nullptr) {
      const std::string shown = door().sysopTerminalOutput() + door().stderrText();
      EXPECT_NE(shown.find(row.evidence), std::string::npos) << shown;
    }
    expectModesAsBefore();
  }
}

}  // namespace
