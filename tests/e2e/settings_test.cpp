// The door's settings as a sysop meets them: a bad one is one line on the
// terminal the door was started from, still there after the door has gone,
// and exit code 1 before anything else happens; a missing node file also
// names the Linux path looked at; one monitor setting serves every node.
// Each case runs on a pseudo terminal (the sysop at a shell) and through a
// pipe holding both stdout and stderr (artdesk 1 2>&1 | cat).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"
#include "pty_driver.h"

namespace {

namespace fs = std::filesystem;
using e2e::BbsTree;
using e2e::readBytes;

constexpr auto kRunBound = std::chrono::seconds(20);

const std::string kComAccepts =
    "accepts stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT or a device path such as /dev/ttyS0, "
    "then any of the options ,telnet ,rlogin ,utf8 ,pace";
const std::string kConsoleAccepts =
    "accepts auto, stdio, none, monitor:PATH (%n in PATH is the node number, %% a %) or a "
    "terminal's path such as /dev/pts/3";
const std::string kRowsAccepts = "accepts a whole number of rows from 1 to 100";
const std::string kHeapAccepts = "accepts a whole number of bytes from 0 to 2147483647";
const std::string kClockAccepts = "accepts a number above 0 up to 1000000, such as 1000 or 2.5";
const std::string kDumpAccepts = "accepts the path of a file in a directory that exists";
const std::string kLogAccepts =
    "accepts stderr, syslog or the absolute path of a file (appended to) in a directory that "
    "exists";
const std::string kJamAccepts =
    "accepts the path of a JAM area without its extension (/srv/bbs/msgs/artreq), in a directory "
    "that exists";
const std::string kJamAddressAccepts =
    "accepts a FidoNet address ZONE:NET/NODE[.POINT][@DOMAIN] such as 2:250/1, with ARTDESK_JAM";
// The kit's small square (CP437 FEh) as UTF-8.
const std::string kMark = "\xE2\x96\xA0 ";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "NAME=value" entries: the base ones, then the row's, a later one
// replacing an earlier one of the same name; a value of "-" unsets it.
std::vector<std::string> environment(const std::map<std::string, std::string>& base,
                                     const std::vector<std::pair<std::string, std::string>>& row) {
  std::map<std::string, std::string> all = base;
  for (const auto& [name, value] : row) all[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : all) {
    if (value != "-") env.push_back(name + "=" + value);
  }
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  return env;
}

struct PipeRun {
  int exit_code = -1;
  std::string output;  // stdout and stderr, in the order written
  bool timed_out = false;
};

// Runs the door with stdin /dev/null and stdout and stderr one pipe, as
// `artdesk 1 2>&1 | cat` does; a door that does not end within the bound
// is killed and reported.
PipeRun runThroughAPipe(const std::vector<std::string>& args, std::vector<std::string> env,
                        const fs::path& work_dir) {
  std::vector<std::string> argv_text = {ARTDESK_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = work_dir.string();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::abort();
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(null_fd);
  close(out[1]);
  PipeRun run;
  const auto deadline = std::chrono::steady_clock::now() + kRunBound;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // the door and everything it started have let go of the pipe
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A listener the test holds, so the door finds its port in use.
class HeldPort {
 public:
  HeldPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // the kernel picks a free one
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
  }
  ~HeldPort() { close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  std::string port() const { return std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A tree on which node 1's local call would run at once: a bad setting must
// end the door before it touches any of it.
class Settings : public ::testing::Test {
 protected:
  Settings() {
    tree_.writeConfig(1);
    tree_.writeDoorInfo(1);
    qvdoor_ = readBytes(tree_.path("DOOR/QVDOOR.1"));
  }

  std::map<std::string, std::string> baseEnvironment() const {
    return {{"ARTDESK_DRIVE_C", tree_.root().string()},
            {"SYSTEM", "C:\\BBS"},
            {"ARTDESK_CLOCK_SCALE", "1000"},  // a call that did start ends idle soon
            {"ARTDESK_SCREEN_DUMP", dump().string()},
            {"TERM", "xterm"}};
  }
  fs::path dump() const { return tree_.path("screen.txt"); }
  // {ROOT} and {PORT} in a row's texts.
  std::string expand(const std::string& text, const HeldPort& port) const {
    return replaced(replaced(text, "{ROOT}", tree_.root().string()), "{PORT}", port.port());
  }
  void expectNothingTouched() const {
    EXPECT_EQ(readBytes(tree_.path("DOOR/QVDOOR.1")), qvdoor_) << "QVDOOR.1 was written";
    EXPECT_FALSE(fs::exists(dump())) << "a screen was drawn";
  }

  BbsTree tree_;
  std::vector<std::uint8_t> qvdoor_;
};

TEST_F(Settings, EachBadSettingIsOneLineAndExitCode1) {
  // A remote call on COM1: the one port whose line the door opens, so a
  // COM1 line that cannot be opened is found.
  tree_.info.setLocalMode(false);
  tree_.config.setComPort(1);
  tree_.writeConfig(1);
  tree_.writeDoorInfo(1);
  qvdoor_ = readBytes(tree_.path("DOOR/QVDOOR.1"));
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> lines;  // {ROOT}: the tree's root, {PORT}: a port in use
  };
  const std::vector<Row> rows = {
      {"COM line of no known kind",
       {{"ARTDESK_COM1", "bogus"}},
       {"ARTDESK_COM1: unknown backend 'bogus'; " + kComAccepts}},
      {"COM option misspelt",
       {{"ARTDESK_COM2", "stdio,telent"}},
       {"ARTDESK_COM2: unknown option 'telent'; " + kComAccepts}},
      {"COM device that is not there",
       {{"ARTDESK_COM1", "{ROOT}/ttyS99"}},
       {"ARTDESK_COM1: {ROOT}/ttyS99: No such file or directory"}},
      {"COM listener on a port in use",
       {{"ARTDESK_COM1", "listen:127.0.0.1:{PORT},telnet"}},
       {"ARTDESK_COM1: cannot listen on 127.0.0.1:{PORT}: Address already in use"}},
      {"rows too many",
       {{"ARTDESK_ROWS", "500"}},
       {"ARTDESK_ROWS: '500' is out of range; " + kRowsAccepts}},
      {"rows none",
       {{"ARTDESK_ROWS", "0"}},
       {"ARTDESK_ROWS: '0' is out of range; " + kRowsAccepts}},
      {"console of no known kind",
       {{"ARTDESK_CONSOLE", "bogus"}},
       {"ARTDESK_CONSOLE: unknown console 'bogus'; " + kConsoleAccepts}},
      {"monitor path with an unknown %",
       {{"ARTDESK_CONSOLE", "monitor:{ROOT}/node%d.sock"}},
       {"ARTDESK_CONSOLE: the socket path '{ROOT}/node%d.sock' has '%d'; " + kConsoleAccepts}},
      {"console terminal that is not there",
       {{"ARTDESK_CONSOLE", "{ROOT}/pts9"}},
       {"ARTDESK_CONSOLE: '{ROOT}/pts9' does not exist; " + kConsoleAccepts}},
      {"heap not a number",
       {{"ARTDESK_HEAP", "abc"}},
       {"ARTDESK_HEAP: 'abc' is not a whole number; " + kHeapAccepts}},
      {"heap too large",
       {{"ARTDESK_HEAP", "2147483648"}},
       {"ARTDESK_HEAP: '2147483648' is out of range; " + kHeapAccepts}},
      {"clock scale negative",
       {{"ARTDESK_CLOCK_SCALE", "-1"}},
       {"ARTDESK_CLOCK_SCALE: '-1' is not above 0; " + kClockAccepts}},
      {"clock scale not a number",
       {{"ARTDESK_CLOCK_SCALE", "fast"}},
       {"ARTDESK_CLOCK_SCALE: 'fast' is not a number; " + kClockAccepts}},
      {"screen dump in a missing directory",
       {{"ARTDESK_SCREEN_DUMP", "{ROOT}/gone/screen.txt"}},
       {"ARTDESK_SCREEN_DUMP: the directory of '{ROOT}/gone/screen.txt' does not exist; " +
        kDumpAccepts}},
      {"a log that is neither a destination nor an absolute path",
       {{"ARTDESK_LOG", "journal"}},
       {"ARTDESK_LOG: 'journal' is not stderr, syslog or an absolute path; " + kLogAccepts}},
      {"a log file in a missing directory",
       {{"ARTDESK_LOG", "{ROOT}/gone/artdesk.log"}},
       {"ARTDESK_LOG: the directory of '{ROOT}/gone/artdesk.log' does not exist; " + kLogAccepts}},
      {"two bad settings, a line each",
       {{"ARTDESK_HEAP", "lots"}, {"ARTDESK_ROWS", "x"}},
       {"ARTDESK_ROWS: 'x' is not a whole number; " + kRowsAccepts,
        "ARTDESK_HEAP: 'lots' is not a whole number; " + kHeapAccepts}},
      {"a JAM area in a directory that is not there",
       {{"ARTDESK_JAM", "{ROOT}/gone/artreq"}},
       {"ARTDESK_JAM: the directory '{ROOT}/gone' does not exist; " + kJamAccepts}},
      {"a JAM area given with its extension",
       {{"ARTDESK_JAM", "{ROOT}/artreq.JHR"}},
       {"ARTDESK_JAM: '{ROOT}/artreq.JHR' ends in a JAM file's extension; " + kJamAccepts}},
      {"JAM only without an area",
       {{"ARTDESK_JAM_ONLY", "1"}},
       {"ARTDESK_JAM_ONLY: '1' without ARTDESK_JAM; accepts 1 only together with ARTDESK_JAM"}},
      {"JAM only neither 0 nor 1",
       {{"ARTDESK_JAM", "{ROOT}/artreq"}, {"ARTDESK_JAM_ONLY", "yes"}},
       {"ARTDESK_JAM_ONLY: 'yes' is neither 0 nor 1; accepts 1 (post into the JAM area only) or 0 "
        "(also the board's own base)"}},
      {"an origin address that is none",
       {{"ARTDESK_JAM", "{ROOT}/artreq"}, {"ARTDESK_JAM_ADDRESS", "2:250"}},
       {"ARTDESK_JAM_ADDRESS: '2:250' is not an address; " + kJamAddressAccepts}},
      {"an origin name that is not printable ASCII",
       {{"ARTDESK_JAM", "{ROOT}/artreq"},
        {"ARTDESK_JAM_ADDRESS", "2:250/1"},
        {"ARTDESK_JAM_ORIGIN", "Ink\tWell"}},
       {"ARTDESK_JAM_ORIGIN: 'Ink\\x09Well' is not such a name; accepts a board name of printable "
        "ASCII, at most 60 characters, with ARTDESK_JAM_ADDRESS"}},
      {"an escape sequence in the value is shown, not sent",
       {{"ARTDESK_ROWS", "\x1b[2J\x1b]0;x\x07"}},
       {"ARTDESK_ROWS: '\\x1B[2J\\x1B]0;x\\x07' is not a whole number; " + kRowsAccepts}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeldPort port;
    std::vector<std::pair<std::string, std::string>> env_row;
    for (const auto& [name, value] : row.env) env_row.emplace_back(name, expand(value, port));
    const std::vector<std::string> env = environment(baseEnvironment(), env_row);
    std::string text, terminal_text;
    for (const std::string& line : row.lines) {
      text += expand(line, port) + "\n";
      terminal_text += expand(line, port) + "\r\n";
    }

    {
      SCOPED_TRACE("on a terminal");
      e2e::PtyDriver door(ARTDESK_EXE, {"1"}, env, tree_.root(), dump(), 2);
      ASSERT_TRUE(door.waitForExit());
      EXPECT_EQ(door.exitCode(), 1);
      // The line alone: no screen was drawn over it or after it.
      EXPECT_EQ(door.outputTail(), terminal_text);
      expectNothingTouched();
    }
    {
      SCOPED_TRACE("through a pipe");
      const PipeRun run = runThroughAPipe({"1"}, env, tree_.root());
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.output, text);
      expectNothingTouched();
    }
  }
}

// When stdin and stdout are the caller's line, stderr on the same pipe is
// the caller's too: the line is kept off it, the exit code still says it.
TEST_F(Settings, TheCallersLineNeverGetsTheLine) {
  const std::vector<std::string> env =
      environment(baseEnvironment(), {{"ARTDESK_COM1", "stdio"}, {"ARTDESK_ROWS", "500"}});
  const PipeRun run = runThroughAPipe({"1"}, env, tree_.root());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "");
  expectNothingTouched();
}

// SYSTEM names a directory the door cannot find: the door's own screen as
// it always was (exit code 0), then a line saying where on Linux it looked,
// below the last screen on a terminal.
TEST_F(Settings, AMissingConfigAlsoNamesTheLinuxPathLookedAt) {
  fs::create_directories(tree_.path("empty"));
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string note;  // {ROOT}: the tree's root
  };
  const std::vector<Row> rows = {
      {"drive C: not mapped",
       {{"ARTDESK_DRIVE_C", "-"}},
       "C:\\BBS\\CONFIG.3: drive C: is not mapped (ARTDESK_DRIVE_C is not set)"},
      {"drive C: on a directory that does not exist",
       {{"ARTDESK_DRIVE_C", "{ROOT}/gone"}},
       "C:\\BBS\\CONFIG.3: drive C: is {ROOT}/gone (ARTDESK_DRIVE_C), which does not exist"},
      {"drive C: without the BBS directory",
       {{"ARTDESK_DRIVE_C", "{ROOT}/empty"}},
       "C:\\BBS\\CONFIG.3: looked in {ROOT}/empty/BBS, which does not exist"},
      {"no CONFIG for the node",
       {},
       "C:\\BBS\\CONFIG.3: looked for {ROOT}/BBS/CONFIG.3, which does not exist"},
  };
  const std::string screen_line = "File Not Found: C:\\BBS\\CONFIG.3";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HeldPort unused;
    std::vector<std::pair<std::string, std::string>> env_row;
    for (const auto& [name, value] : row.env) env_row.emplace_back(name, expand(value, unused));
    const std::vector<std::string> env = environment(baseEnvironment(), env_row);
    const std::string note = expand(row.note, unused);

    {
      SCOPED_TRACE("on a terminal");
      e2e::PtyDriver door(ARTDESK_EXE, {"3"}, env, tree_.root(), dump(), 0);
      ASSERT_TRUE(door.waitForExit());
      EXPECT_EQ(door.exitCode(), 0);
      const std::string& output = door.outputTail();
      ASSERT_NE(output.rfind(screen_line), std::string::npos) << "the last screen is not there";
      // Last of all, so below the screen.
      EXPECT_TRUE(output.ends_with(note + "\r\n")) << output;
    }
    {
      SCOPED_TRACE("through a pipe");
      const PipeRun run = runThroughAPipe({"3"}, env, tree_.root());
      ASSERT_FALSE(run.timed_out);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(run.output, "BrackvelArtDesk\n" + kMark + screen_line + "\n" + note + "\n");
    }
  }
}

// The sysop tries a remote call on COM1 at a shell with the line set for
// COM2 instead: the door opens no line, so the terminal is not the
// caller's, and below the last screen two lines say what is missing and
// what the screen said.
TEST_F(Settings, AComLineForAnotherPortIsSaidOnTheTerminal) {
  tree_.info.setLocalMode(false);
  tree_.config.setComPort(1);
  tree_.writeConfig(1);
  tree_.writeDoorInfo(1);
  const std::vector<std::uint8_t> before = readBytes(tree_.path("DOOR/QVDOOR.1"));
  const std::vector<std::string> env = environment(baseEnvironment(), {{"ARTDESK_COM2", "stdio"}});
  e2e::PtyDriver door(ARTDESK_EXE, {"1"}, env, tree_.root(), dump(), 0);
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  EXPECT_TRUE(
      door.outputTail().ends_with("ARTDESK_COM1 is not set; the node's files name COM1\r\n" +
                                  kMark + "Failed to open port: 8906\r\n"))
      << door.outputTail();
  EXPECT_EQ(readBytes(tree_.path("DOOR/QVDOOR.1")), before) << "QVDOOR.1 was written";
}

bool socketListens(const fs::path& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (fd < 0 || text.size() >= sizeof address.sun_path) return false;
  text.copy(address.sun_path, text.size());
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// One monitor setting for every node: %n is the node number the door runs
// (in decimal, however the BBS wrote it), %% a %.
TEST_F(Settings, OneMonitorSettingServesEveryNode) {
  struct Row {
    std::string argument;
    int node;
    std::string pattern;  // under the tree's root
    std::string socket;
  };
  const std::vector<Row> rows = {
      {"3", 3, "node%n.sock", "node3.sock"},
      {"$0A", 10, "100%%-%n.sock", "100%-10.sock"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    tree_.writeConfig(row.node);
    tree_.writeDoorInfo(row.node);
    const fs::path socket = tree_.path(row.socket);
    fs::remove(dump());  // the last row's screen is no sign of this door's
    std::vector<std::string> env = environment(
        baseEnvironment(), {{"ARTDESK_CONSOLE", "monitor:" + tree_.path(row.pattern).string()},
                            {"ARTDESK_CLOCK_SCALE", "-"},
                            {"ARTDESK_SCREEN_DUMP", "-"}});
    e2e::DoorProcess door(ARTDESK_EXE, {row.argument}, env, tree_.root(), dump(), {});
    // In the call, at its menu: the monitor has been listening since the
    // console started.
    ASSERT_TRUE(door.waitForScreen("Enter Your Choice: (1-5) >:"));
    EXPECT_TRUE(socketListens(socket)) << socket;
    door.signal(SIGTERM);  // the BBS hangs up
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), 0);
    EXPECT_FALSE(fs::exists(socket)) << "the socket stays after the door";
    EXPECT_EQ(door.stderrText(), "");
  }
}

// Without a node number there is nothing to put for %n: no monitor, and the
// door's own screen for a bad node number, on stderr as when headless.
TEST_F(Settings, NoNodeNumberNoMonitor) {
  const std::vector<std::string> env = environment(
      baseEnvironment(), {{"ARTDESK_CONSOLE", "monitor:" + tree_.path("node%n.sock").string()}});
  const PipeRun run = runThroughAPipe({"abc"}, env, tree_.root());
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "BrackvelArtDesk\n" + kMark + "Invalid Node Number!\n");
  for (const auto& entry : fs::directory_iterator(tree_.root())) {
    EXPECT_NE(entry.path().extension(), ".sock") << entry.path();
  }
}

}  // namespace
