// The door run headless with its screen on a monitor socket
// (ARTDESK_CONSOLE=monitor:PATH), as under a BBS that gives it no terminal:
// a spy attaches, sees the status bar, presses the sysop's keys, detaches
// and attaches again while the door goes on; strangers and second spies are
// refused. The spy is first a plain socket that reads the wire format as
// written down here (kind, 16-bit length, payload), then artdesk-sysop spy
// itself under a pseudo terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bbs_tree.h"
#include "monitor_client.h"
#include "support/event_wait.h"

#ifndef ARTDESK_SYSOP_EXE
#define ARTDESK_SYSOP_EXE ARTDESK_BINARY_DIR "/tools/artdesk-sysop"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::frameRows;
using e2e::PlainSpy;
using e2e::readText;
using e2e::WireMessage;
using e2e::writeBytes;

constexpr auto kStepTimeout = test_support::kEventWait;
constexpr std::uint8_t kF10 = 68, kAltX = 45;
constexpr uid_t kNobody = 65534;
const std::string kCaller = "Ada Lovelace";

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (auto& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

std::vector<std::string> withSanitizerOptions(std::vector<std::string> env) {
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  return env;
}

// Polls `done` until it holds or kStepTimeout passes.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kStepTimeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

bool blank(const std::string& row) { return row.find_first_not_of(' ') == std::string::npos; }

// Both bar rows blank, and there are rows at all.
bool barGone(const std::vector<std::string>& rows) {
  return rows.size() >= 2 && blank(rows[0]) && blank(rows[1]);
}

bool nameOnFirstRow(const std::vector<std::string>& rows) {
  return !rows.empty() && rows[0].find(kCaller) != std::string::npos;
}

// The door on a BBS tree, headless but for its monitor socket; stdin and
// stdout /dev/null, stderr to a file in the tree, the screen dump kept.
class MonitoredDoor {
 public:
  // `extra_env`: more "NAME=value" settings.
  MonitoredDoor(const e2e::BbsTree& tree, const fs::path& socket,
                const std::vector<std::string>& extra_env = {})
      : dump_(tree.path("screen.txt")), stderr_path_(tree.path("door-stderr.txt")) {
    std::vector<std::string> env = withSanitizerOptions({
        "ARTDESK_CONSOLE=monitor:" + socket.string(),
        "ARTDESK_DRIVE_C=" + tree.root().string(),
        "SYSTEM=C:\\BBS",
        "ARTDESK_SCREEN_DUMP=" + dump_.string(),
    });
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_text = {ARTDESK_EXE, "1"};
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env);
    const std::string dir = tree.root().string();
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err_fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err_fd, 2);
      if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(null_fd);
    close(err_fd);
  }
  ~MonitoredDoor() {
    if (running()) kill(pid_, SIGKILL);
    reap(true);
  }
  MonitoredDoor(const MonitoredDoor&) = delete;
  MonitoredDoor& operator=(const MonitoredDoor&) = delete;

  bool running() { return !reap(false); }
  void signal(int sig) {
    if (running()) kill(pid_, sig);
  }
  testing::AssertionResult waitForExit() {
    if (waitUntil([this] { return reap(false); })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the door did not end; its screen:\n" << screen();
  }
  int exitCode() const { return exit_code_; }
  std::string stderrText() const { return readText(stderr_path_); }
  std::string screen() const { return readText(dump_); }
  std::vector<std::string> screenRows() const { return lines(screen()); }

 private:
  bool reap(bool wait) {
    if (exited_ || pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, wait ? 0 : WNOHANG) != pid_) return false;
    exited_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }

  fs::path dump_;
  fs::path stderr_path_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
};

// A program under a pseudo terminal of 80 columns, its output collected.
class PtyProgram {
 public:
  PtyProgram(std::vector<std::string> argv_text, int rows) {
    std::vector<std::string> env = withSanitizerOptions({"TERM=xterm", "LANG=C.UTF-8"});
    std::vector<char*> argv = pointers(argv_text);
    std::vector<char*> envp = pointers(env);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = static_cast<unsigned short>(rows);
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~PtyProgram() {
    if (!exited_) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    close(master_);
  }
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  testing::AssertionResult waitForOutput(const std::string& text) {
    if (waitUntil([&] {
          drain();
          return output_.find(text) != std::string::npos;
        })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "no \"" << text << "\" in the output:\n" << output_;
  }
  void type(std::string_view keys) {
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  testing::AssertionResult waitForExit() {
    if (waitUntil([this] {
          drain();
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          exited_ = true;
          exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        })) {
      drain();
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "still running; its output:\n" << output_;
  }
  int exitCode() const { return exit_code_; }
  const std::string& output() const { return output_; }

 private:
  void drain() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN, or EIO once the program has closed its side
      output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  std::string output_;
};

// A terminal's output without its colour sequences (ESC [ ... m), so that
// the text of the last screen, printed cell by cell, reads as one.
std::string withoutColours(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\x1b' && i + 1 < out.size() && out[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < out.size() &&
             (std::isdigit(static_cast<unsigned char>(out[end])) != 0 || out[end] == ';')) {
        ++end;
      }
      if (end < out.size() && out[end] == 'm') {
        i = end;
        continue;
      }
    }
    text += out[i];
  }
  return text;
}

// A frame as the wire format has it: 'F', the 16-bit length, 25 rows, the
// cursor at column 1 of row 1, visible; then 25 x 80 cells, each its
// character and its attribute (grey on black), `rows_text` from the top.
std::string frame(const std::vector<std::string>& rows_text) {
  std::string cells;
  for (std::size_t r = 0; r < 25; ++r) {
    const std::string text = r < rows_text.size() ? rows_text[r] : "";
    for (std::size_t c = 0; c < 80; ++c) {
      cells += c < text.size() ? text[c] : ' ';
      cells += '\x07';
    }
  }
  const std::string payload = std::string{25, 1, 1, 1} + cells;
  return std::string{'F', static_cast<char>(payload.size() & 0xFF),
                     static_cast<char>(payload.size() >> 8)} +
         payload;
}

std::string endMessage() {
  const std::string text = "the door ended";
  return std::string{'E', static_cast<char>(text.size()), '\0'} + text;
}

// A stand-in door of this user at `path`: it takes one connection, sends
// `first` (when there is any) and waits for a key message, then sends
// `last` in one write and waits for the spy to hang up.
class StandInDoor {
 public:
  StandInDoor(const fs::path& path, const std::string& first, const std::string& last) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listener, 1) != 0 || write(ready[1], "L", 1) != 1) {
        _exit(4);
      }
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, test_support::kEventWaitMs) != 1) _exit(5);
      const int peer = accept(listener, nullptr, nullptr);
      char buffer[256];
      pollfd q{peer, POLLIN, 0};
      if (!first.empty()) {
        if (send(peer, first.data(), first.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(first.size()) ||
            poll(&q, 1, test_support::kEventWaitMs) != 1 || read(peer, buffer, 1) != 1 ||
            buffer[0] != 'K') {
          _exit(6);
        }
      }
      if (send(peer, last.data(), last.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(last.size())) {
        _exit(7);
      }
      while (poll(&q, 1, test_support::kEventWaitMs) == 1 &&
             read(peer, buffer, sizeof buffer) > 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    listening_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~StandInDoor() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  StandInDoor(const StandInDoor&) = delete;
  StandInDoor& operator=(const StandInDoor&) = delete;
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

class MonitorConsole : public testing::Test {
 protected:
  void SetUp() override {
    tree_.config.setBarForeground(15);
    tree_.config.setBarBackground(1);
    tree_.info.setStatusBarShown(true);
    tree_.writeConfig(1);
    tree_.writeDoorInfo(1);
  }
  // The door started: its socket there, its status bar drawn and the menu
  // waiting for a choice, so the call has begun (a signal before that ends
  // the program instead of the call). The dump of a door before it goes
  // first: its screen is not this door's.
  void startDoor() {
    door_.reset();
    fs::remove(tree_.path("screen.txt"));
    door_.emplace(tree_, socket_);
    ASSERT_TRUE(waitUntil([this] {
      return fs::is_socket(socket_) && nameOnFirstRow(door_->screenRows()) &&
             door_->screen().find("Enter Your Choice") != std::string::npos;
    })) << "the door's screen:\n"
        << door_->screen();
  }
  // Ends the door as the sysop's Alt-X from a spy; it says so and exits 0.
  void endDoorWithAltX() {
    PlainSpy spy(socket_);
    ASSERT_TRUE(spy.connected());
    spy.sendExtendedKeys({kAltX});
    EXPECT_EQ(spy.waitForEnd(), "the door ended");
    ASSERT_TRUE(door_->waitForExit());
    EXPECT_EQ(door_->exitCode(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_))) << "the socket file is removed";
  }

  e2e::BbsTree tree_;
  fs::path socket_ = tree_.path("node1.sock");
  std::optional<MonitoredDoor> door_;
};

TEST_F(MonitorConsole, SpyOnAPlainSocket) {
  ASSERT_NO_FATAL_FAILURE(startDoor());
  struct stat st {};
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PlainSpy spy(socket_);
  ASSERT_TRUE(spy.connected());
  ASSERT_TRUE(spy.waitForFrame(nameOnFirstRow, "the caller's name on row 1"));
  EXPECT_EQ(spy.lastFrame().size(), 25u) << "a monitor's screen is the headless 25 rows";
  {
    PlainSpy second(socket_);
    ASSERT_TRUE(second.connected());
    const std::optional<WireMessage> m = second.next();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, 'R');
    EXPECT_NE(m->payload.find("another spy"), std::string::npos) << m->payload;
    EXPECT_FALSE(second.next()) << "then closed";
  }

  spy.sendExtendedKeys({kF10});
  ASSERT_TRUE(spy.waitForFrame(barGone, "the status bar's rows blank after F10"));
  spy.hangUp();

  // Detached: the door goes on headless, with its state, and the next spy
  // gets the whole screen at once although nothing on it changed.
  PlainSpy again(socket_);
  ASSERT_TRUE(again.connected());
  const std::optional<WireMessage> first = again.next();
  ASSERT_TRUE(first);
  ASSERT_EQ(first->kind, 'F');
  EXPECT_TRUE(barGone(frameRows(first->payload)));
  EXPECT_NE(door_->screen().find("Enter Your Choice"), std::string::npos) << "still at the menu:\n"
                                                                          << door_->screen();
  again.hangUp();

  ASSERT_NO_FATAL_FAILURE(endDoorWithAltX());
  EXPECT_EQ(door_->stderrText(), "");
}

TEST_F(MonitorConsole, AnotherUsersSpyIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "not root: another uid cannot be taken here, and the uid check rests on the "
                    "MonitorPeer unit table";
  }
  ASSERT_NO_FATAL_FAILURE(startDoor());
  // Let nobody past the file permissions, so that the door's own check is
  // what refuses.
  fs::permissions(tree_.root(), fs::perms::all);
  ASSERT_EQ(chmod(socket_.c_str(), 0666), 0);

  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child connects as nobody and passes on what the door sent.
    close(answer[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
      _exit(2);
    }
    const int fd = e2e::connectToMonitor(socket_);
    if (fd < 0) _exit(3);
    char bytes[512];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, test_support::kEventWaitMs) <= 0) _exit(4);
      const ssize_t n = read(fd, bytes, sizeof bytes);
      if (n <= 0) _exit(0);
      if (write(answer[1], bytes, static_cast<std::size_t>(n)) != n) _exit(5);
    }
  }
  close(answer[1]);
  std::string sent;
  char bytes[512];
  for (ssize_t n; (n = read(answer[0], bytes, sizeof bytes)) > 0;) {
    sent.append(bytes, static_cast<std::size_t>(n));
  }
  close(answer[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the connection as nobody did not end with a close";
  // One refusal and nothing else: no screen for a stranger.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], 'R');
  EXPECT_EQ(sent.size(), 3u + static_cast<std::uint8_t>(sent[1])) << sent;
  EXPECT_NE(sent.find("another user"), std::string::npos) << sent;

  ASSERT_NO_FATAL_FAILURE(endDoorWithAltX());
}

TEST_F(MonitorConsole, TheSpyTool) {
  if (access(ARTDESK_SYSOP_EXE, X_OK) != 0) GTEST_SKIP() << ARTDESK_SYSOP_EXE " is not built";
  ASSERT_NO_FATAL_FAILURE(startDoor());

  // One row more than the door's screen: the spy's line about detaching.
  PtyProgram spy({ARTDESK_SYSOP_EXE, "spy", socket_.string()}, 26);
  ASSERT_TRUE(spy.waitForOutput("Lovelace"));  // the status bar, as the spy draws it
  ASSERT_TRUE(spy.waitForOutput("Ctrl-] detaches"));
  {
    PtyProgram second({ARTDESK_SYSOP_EXE, "spy", socket_.string()}, 25);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_NE(second.output().find("refused: another spy is attached"), std::string::npos)
        << second.output();
  }

  spy.type("\x1b[21~");  // F10 as xterm sends it
  ASSERT_TRUE(waitUntil([this] { return barGone(door_->screenRows()); })) << "the door's screen:\n"
                                                                          << door_->screen();

  spy.type("\x1d");  // Ctrl-]
  ASSERT_TRUE(spy.waitForExit());
  EXPECT_EQ(spy.exitCode(), 0);
  EXPECT_NE(spy.output().find("detached"), std::string::npos) << spy.output();
  EXPECT_TRUE(door_->running());

  // Attached again, the sysop ends the call with Alt-X; the spy says the
  // door ended.
  PtyProgram again({ARTDESK_SYSOP_EXE, "spy", socket_.string()}, 25);
  ASSERT_TRUE(again.waitForOutput("Choice"));  // the menu prompt; the bar is off now
  again.type("\x1bx");                         // Alt-X as a terminal sends it
  ASSERT_TRUE(again.waitForExit());
  EXPECT_EQ(again.exitCode(), 0);
  EXPECT_NE(again.output().find("the door ended"), std::string::npos) << again.output();
  ASSERT_TRUE(door_->waitForExit());
  EXPECT_EQ(door_->exitCode(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(socket_)));
}

// How a call ended stays in sight of the sysop who watched it through the
// spy: the door's last screen (a runtime error, the end of a chat) is drawn
// before the spy says the door ended, and a message that ended the door
// also comes on the door's stderr, with the Linux path of the file it
// names, although a spy watched the screen.
TEST_F(MonitorConsole, TheSpySeesHowTheCallEnded) {
  if (access(ARTDESK_SYSOP_EXE, X_OK) != 0) GTEST_SKIP() << ARTDESK_SYSOP_EXE " is not built";
  writeBytes(tree_.path("DOOR/Brackvel.Cnf"),
             e2e::artistRecord("Hex Wright", "Byte Club", "Less is more"));
  // The message base's directory is missing: the save cannot open its headers.
  tree_.info.setMessageDirectory("C:\\BBS");
  tree_.writeDoorInfo(1);
  struct Step {
    std::string keys;  // as a terminal sends them
    std::string then;  // on the door's screen before the next step ("" at the end)
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> last_screen;  // texts the spy drew last, in order
    int exit_code;
    std::string door_stderr;
  } rows[] = {
      {"a runtime error at the save",
       {{"1\r", "(1-2) >:"}, {"1\r", "Which ascii"}, {"A cat\r\r", "(y/N)?"}, {"y\r", ""}},
       {"Do you want to save the request (y/N)? y",
        "Runtime error 3 at open C:\\BBS\\Msgbase\\Headers.Dat."},
       3,
       "Runtime error 3 at open C:\\BBS\\Msgbase\\Headers.Dat. (C:\\BBS\\Msgbase\\Headers.Dat: "
       "looked in " +
           tree_.path("BBS/Msgbase").string() + ", which does not exist)\n"},
      {"a chat ended by EXIT, which ends the menu's read",
       {{"\x1bOP", "How can I help you?"}, {"EXIT\r", ""}},  // F1 as xterm sends it
       {"EXIT", "Ending Chat."},
       0,
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(startDoor());
    PtyProgram spy({ARTDESK_SYSOP_EXE, "spy", socket_.string()}, 25);
    ASSERT_TRUE(spy.waitForOutput("Choice"));
    for (const Step& step : row.steps) {
      spy.type(step.keys);
      if (step.then.empty()) break;
      ASSERT_TRUE(waitUntil([&] { return door_->screen().find(step.then) != std::string::npos; }))
          << "no \"" << step.then << "\" on the door's screen:\n"
          << door_->screen();
    }
    ASSERT_TRUE(spy.waitForExit());
    EXPECT_EQ(spy.exitCode(), 0);
    const std::string out = withoutColours(spy.output());
    const std::size_t ended = out.find(socket_.string() + ": the door ended");
    ASSERT_NE(ended, std::string::npos) << out;
    // The last screen the spy drew stays on its terminal above its line.
    const std::size_t last_screen = out.rfind("Lovelace", ended);
    ASSERT_NE(last_screen, std::string::npos) << out;
    std::size_t at = last_screen;
    for (const std::string& text : row.last_screen) {
      at = out.find(text, at);
      EXPECT_LT(at, ended) << "\"" << text << "\" was not drawn before the end:\n" << out;
    }
    ASSERT_TRUE(door_->waitForExit());
    EXPECT_EQ(door_->exitCode(), row.exit_code);
    EXPECT_EQ(door_->stderrText(), row.door_stderr);
  }
}

// A stand-in door of the spy's own user that sends its last screens and its
// end in one write: the spy draws the newest screen before it says the door
// ended, whether that write came after the spy had drawn a screen or was
// the first thing the door sent.
TEST(SpyTool, DrawsTheLastScreenOfAReadThatEndsTheDoor) {
  if (access(ARTDESK_SYSOP_EXE, X_OK) != 0) GTEST_SKIP() << ARTDESK_SYSOP_EXE " is not built";
  const std::string kSaved = "Do you want to save the request (y/N)? y";
  const std::string kError = "Runtime error 3 at open C:\\BBS\\Msgbase\\Headers.Dat.";
  struct Row {
    const char* name;
    bool screen_first;  // a screen, drawn, before the write that ends
  } rows[] = {
      {"after a screen the spy drew", true},
      {"the door's first write", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::BbsTree dir;
    const fs::path socket_path = dir.path("node1.sock");
    std::string last_write = frame({kSaved, "EX"}) + frame({kSaved, kError}) + endMessage();
    StandInDoor door(socket_path, row.screen_first ? frame({kSaved}) : "", last_write);
    ASSERT_TRUE(door.listening());
    PtyProgram spy({ARTDESK_SYSOP_EXE, "spy", socket_path.string()}, 25);
    if (row.screen_first) {
      ASSERT_TRUE(spy.waitForOutput("(y/N)?"));
      spy.type("x");  // the stand-in sends its last write once it has a key
    }
    ASSERT_TRUE(spy.waitForExit());
    EXPECT_EQ(spy.exitCode(), 0);
    const std::string& out = spy.output();
    // Its last line, below the screen (the pty makes its line end CR LF).
    const std::string ended = "artdesk-sysop spy: " + socket_path.string() + ": the door ended\r\n";
    EXPECT_TRUE(out.ends_with(ended)) << out;
    EXPECT_NE(out.find(kError), std::string::npos) << "the last screen was never drawn:\n" << out;
  }
}

TEST_F(MonitorConsole, TheSocketGoesWithTheDoor) {
  struct Row {
    const char* name;
    int sig;
    int exit_code;
  } rows[] = {
      {"the BBS hangs up (SIGTERM): the call ends as Alt-H", SIGTERM, 0},
      {"a crash", SIGABRT, 128 + SIGABRT},
  };
  for (const Row& r : rows) {
    ASSERT_NO_FATAL_FAILURE(startDoor()) << r.name;
    door_->signal(r.sig);
    ASSERT_TRUE(door_->waitForExit()) << r.name;
    EXPECT_EQ(door_->exitCode(), r.exit_code) << r.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket_))) << r.name;
  }
}

TEST_F(MonitorConsole, AFileInTheWayLeavesTheDoorHeadless) {
  std::ofstream(socket_) << "the sysop's notes";
  // Nobody types in a headless call: it ends at the inactivity limit, which
  // the clock scale brings to a third of a second.
  door_.emplace(tree_, socket_, std::vector<std::string>{"ARTDESK_CLOCK_SCALE=1000"});
  ASSERT_TRUE(door_->waitForExit());
  EXPECT_EQ(door_->exitCode(), 0);
  EXPECT_EQ(readText(socket_), "the sysop's notes");
  EXPECT_EQ(door_->stderrText(), "ARTDESK_CONSOLE=monitor:" + socket_.string() +
                                     ": a file that is not a socket is in the way; running "
                                     "headless\n")
      << "said once, on stderr";
}

TEST(SpyTool, CommandLinesThatDoNotAttach) {
  if (access(ARTDESK_SYSOP_EXE, X_OK) != 0) GTEST_SKIP() << ARTDESK_SYSOP_EXE " is not built";
  e2e::BbsTree tree;
  std::ofstream(tree.path("plain-file")) << "not a socket";
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string says;
    bool one_line;
  } rows[] = {
      {"no such socket",
       {"spy", "/nonexistent/door.sock"},
       1,
       "artdesk-sysop spy: cannot connect to /nonexistent/door.sock: ",
       true},
      {"a file that is no socket",
       {"spy", tree.path("plain-file").string()},
       1,
       "artdesk-sysop spy: cannot connect to ",
       true},
      {"no path", {"spy"}, 2, "usage: artdesk-sysop spy PATH", false},
      {"two paths", {"spy", "a.sock", "b.sock"}, 2, "usage: artdesk-sysop spy PATH", false},
      {"help", {"spy", "--help"}, 0, "Ctrl-] detaches", false},
  };
  for (const Row& r : rows) {
    std::vector<std::string> argv = {ARTDESK_SYSOP_EXE};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    PtyProgram tool(argv, 25);
    ASSERT_TRUE(tool.waitForExit()) << r.name;
    EXPECT_EQ(tool.exitCode(), r.exit_code) << r.name;
    EXPECT_NE(tool.output().find(r.says), std::string::npos) << r.name << ":\n" << tool.output();
    if (r.one_line) {
      EXPECT_EQ(tool.output().find('\n'), tool.output().size() - 1) << r.name << ":\n"
                                                                    << tool.output();
    }
  }
}

}  // namespace
