// artdesk-sysop who: the calls on a home's nodes, as the node locks say.
// Real doors run the calls of a door server under the socket activator
// (through a board and without one) and of door32 on a socket, and stay
// at their menus while who looks; a caller who hangs up is gone from the
// next list, though its note stays on the disk. Beside them, locks the test
// holds itself with the notes it writes: a note of a free node is never
// listed, a busy node whose note is missing or the last call's is a call
// starting, a caller's name of control bytes is shown as escapes, a FIFO
// or a link in a note's place is no note (never waited on or followed),
// and a home the user may not read is one line and exit 1, never "no
// calls".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "e2e/door_process.h"
#include "launch/call_note.h"
#include "node_lock_wait.h"
#include "socket_activator.h"
#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;

const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::vector<std::string> kHeader = {"node", "caller", "how", "since"};

// Every line of who's output as its cells.
Rows cellsOf(const std::string& out) {
  Rows rows;
  for (const std::string& line : linesOf(out)) rows.push_back(cells(line));
  return rows;
}

ToolRun who(const fs::path& home, RunOptions run = {}) {
  run.env.push_back("TZ=UTC0");
  return runTool({"who", "--home", home.string()}, run);
}

// The minutes from `from` to `to` as who shows them in UTC.
std::set<std::string> minutesBetween(std::time_t from, std::time_t to) {
  std::set<std::string> minutes;
  for (std::time_t t = from - from % 60; t <= to; t += 60) {
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    minutes.insert(text);
  }
  return minutes;
}

// The node locks of a home, held by the test as running calls hold them:
// byte N of HOME/nodes/.lock on an open file description of its own.
class HeldNodes {
 public:
  explicit HeldNodes(const fs::path& home) {
    fs::create_directories(home / "nodes");
    fd_ = open((home / "nodes/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
  }
  ~HeldNodes() {
    if (fd_ >= 0) close(fd_);
  }
  HeldNodes(const HeldNodes&) = delete;
  HeldNodes& operator=(const HeldNodes&) = delete;
  bool hold(int node) {
    flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = node;
    range.l_len = 1;
    return fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }

 private:
  int fd_ = -1;
};

using tools_test::waitForFreeNode;

// A pid that no process has: a child's, once it has ended and been reaped.
pid_t goneProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// An rlogin caller on a connection to the activator's port, at the menu.
std::unique_ptr<e2e::CallerEnd> rloginCaller(const Activator& server, const std::string& name,
                                             const std::string& tag) {
  const int fd = test_support::connectToLoopback(static_cast<std::uint16_t>(server.port()));
  if (fd < 0) return nullptr;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto caller = std::make_unique<e2e::CallerEnd>(fd, false);
  if (!caller->send("\0"s + name + '\0' + tag + '\0' + "ansi/38400" + '\0') ||
      !caller->waitFor(kMenuPrompt)) {
    return nullptr;
  }
  return caller;
}

TEST(Who, TheCallsOfTheServersAndOfALauncher) {
  if (access(kActivator, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate";
  TempDir root;
  const fs::path home = root / "home";
  fs::create_directories(home);
  writeText(root / "boards", "inkwell \"The Ink Well\"\n");
  std::vector<std::string> env = {"ARTDESK_EXE=" + std::string(ARTDESK_EXE)};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  const std::string h = home.string();
  Activator through_boards({ARTDESK_SYSOP_EXE, "rlogin", "--home", h, "--nodes", "1-2", "--boards",
                            (root / "boards").string()},
                           env);
  Activator plain({ARTDESK_SYSOP_EXE, "rlogin", "--home", h, "--nodes", "1-2"}, env);
  const std::time_t before = std::time(nullptr);

  const auto sam = rloginCaller(through_boards, "Server Sam", "inkwell");
  ASSERT_NE(sam, nullptr) << through_boards.err();
  const auto pat = rloginCaller(plain, "Plain Pat", "");
  ASSERT_NE(pat, nullptr) << plain.err();
  // door32's caller on node 3, whose alias holds colour codes and a token
  // (a drop file's name with control bytes is refused by the launchers; the
  // table above shows such names from notes).
  fs::create_directories(root / "drop");
  DropLines d;
  d.comm_type = "2";
  d.handle = "5";
  d.alias = "Dora @CLS@ @X4F!";
  d.node = "3";
  writeText(root / "drop/DOOR32.SYS", joinLines(d.lines(), "\r\n"));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  e2e::DoorProcess door32(ARTDESK_SYSOP_EXE, {"door32", (root / "drop").string(), "--home", h}, {},
                          root.path(), root / "door32-screen.txt", {{5, pair[0]}});
  close(pair[0]);
  e2e::CallerEnd dora(pair[1], false);
  ASSERT_TRUE(dora.waitFor(kMenuPrompt)) << door32.stderrText();
  const std::set<std::string> since = minutesBetween(before, std::time(nullptr));

  // Each row's last cell is the call's start, a minute of the calls' time.
  const auto expectCalls = [&](const ToolRun& r, Rows expected) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Rows got = cellsOf(r.out);
    ASSERT_FALSE(got.empty()) << r.out;
    EXPECT_EQ(got.front(), kHeader);
    got.erase(got.begin());
    for (auto& row : got) {
      ASSERT_EQ(row.size(), 4u) << r.out;
      EXPECT_TRUE(since.count(row[3])) << "started " << row[3] << "?\n" << r.out;
      row.pop_back();
    }
    EXPECT_EQ(got, expected) << r.out;
  };
  expectCalls(who(home), {{"1", "Server Sam", "The Ink Well (rlogin)"},
                          {"2", "Plain Pat", "rlogin"},
                          {"3", "Dora @CLS@ @X4F!", "door32 (DOOR32.SYS)"}});

  // A caller who hangs up: the node is free, its note an old one.
  sam->hangUp();
  ASSERT_TRUE(waitForFreeNode(home, 1));
  EXPECT_TRUE(fs::exists(home / "nodes/1/call"));
  expectCalls(who(home),
              {{"2", "Plain Pat", "rlogin"}, {"3", "Dora @CLS@ @X4F!", "door32 (DOOR32.SYS)"}});

  ASSERT_TRUE(pat->send("5\r"));
  ASSERT_TRUE(dora.send("5\r"));
  ASSERT_TRUE(door32.waitForExit());
  EXPECT_EQ(door32.exitCode(), 0) << door32.stderrText();
  ASSERT_TRUE(waitForFreeNode(home, 2));
  const ToolRun idle = who(home);
  EXPECT_EQ(idle.exit_code, 0) << idle.err;
  EXPECT_EQ(idle.out, "no calls\n");
}

// What a busy node shows, by the note beside its lock; the locks decide
// which nodes are listed, whatever notes the home holds.
TEST(Who, WhatTheLocksAndTheNotesShow) {
  const auto note_of = [](std::int64_t pid, std::string caller, tools::CallWay way) {
    return tools::callNoteText({pid, 1767020520, std::move(caller), std::move(way)});
  };
  const std::int64_t alive = getpid();
  const std::int64_t gone = goneProcess();
  const tools::CallWay telnet{"telnet", "", ""};
  struct Row {
    const char* name;
    std::vector<int> held;             // nodes whose lock the test holds
    std::map<int, std::string> notes;  // node -> its note
    Rows out;
    std::string err = "";  // after "artdesk-sysop: who: "; HOME for the home
    int exit_code = 0;
    // Puts something else where node 3's note goes.
    std::function<void(const fs::path& note)> plant = nullptr;
  };
  const Row rows[] = {
      {"a home where no call ever ran", {}, {}, {{"no calls"}}},
      {"a free node's note, its writer still running",
       {},
       {{2, note_of(alive, "Old Olga", telnet)}},
       {{"no calls"}}},
      {"a caller's name of controls, a board's name of CP437",
       {4},
       {{4, note_of(alive, "Eve\x1b]0;owned\x07\x82\x7f", {"rlogin", "Caf\x82 Ink", ""})}},
       {kHeader,
        {"4", "Eve\\x1B]0;owned\\x07\\x82\\x7F", "Caf\\x82 Ink (rlogin)", "2025-12-29 15:02"}}},
      {"the last call's note, its process gone",
       {5},
       {{5, note_of(gone, "Old Olga", telnet)}},
       {kHeader, {"5", "-", "a call starting", "-"}}},
      {"no note yet", {6}, {}, {kHeader, {"6", "-", "a call starting", "-"}}},
      {"busy nodes in their order, the first and the last",
       {255, 9, 1},
       {{1, note_of(alive, "Ann", telnet)},
        {9, note_of(alive, "Bo", {"door32", "", "DOOR32.SYS"})},
        {255, note_of(alive, "Cy", telnet)},
        {12, note_of(alive, "Free Fay", telnet)}},
       {kHeader,
        {"1", "Ann", "telnet", "2025-12-29 15:02"},
        {"9", "Bo", "door32 (DOOR32.SYS)", "2025-12-29 15:02"},
        {"255", "Cy", "telnet", "2025-12-29 15:02"}}},
      {"a note that is none",
       {7, 8},
       {{7, "caller Ann\n"}, {8, note_of(alive, "Bo", telnet)}},
       {kHeader, {"7", "?", "?", "?"}, {"8", "Bo", "telnet", "2025-12-29 15:02"}},
       "HOME/nodes/7/call is no call note",
       1},
      {"a FIFO where the note goes, never waited on",
       {3},
       {},
       {kHeader, {"3", "?", "?", "?"}},
       "HOME/nodes/3/call is no call note",
       1,
       [](const fs::path& note) { ASSERT_EQ(mkfifo(note.c_str(), 0644), 0); }},
      {"a link where the note goes, never followed",
       {3},
       {},
       {kHeader, {"3", "?", "?", "?"}},
       "HOME/nodes/3/call is no call note",
       1,
       [&](const fs::path& note) {
         writeText(note.parent_path() / "elsewhere", note_of(alive, "Lenny Link", telnet));
         fs::create_symlink("elsewhere", note);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir root;
    const fs::path home = root / "home";
    fs::create_directories(home);
    std::optional<HeldNodes> locks;
    if (!row.held.empty() || !row.notes.empty()) locks.emplace(home);
    for (const int node : row.held) ASSERT_TRUE(locks->hold(node));
    for (const auto& [node, text] : row.notes) {
      fs::create_directories(home / "nodes" / std::to_string(node));
      writeText(home / "nodes" / std::to_string(node) / "call", text);
    }
    if (row.plant) {
      fs::create_directories(home / "nodes/3");
      row.plant(home / "nodes/3/call");
    }
    const ToolRun r = who(home);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
    EXPECT_EQ(cellsOf(r.out), row.out) << r.out;
    std::string err = row.err;
    if (const std::size_t at = err.find("HOME"); at != std::string::npos) {
      err.replace(at, 4, home.string());
    }
    EXPECT_EQ(r.err, err.empty() ? "" : "artdesk-sysop: who: " + err + "\n");
  }
}

// A home (or a note) the user running who may not read is never an idle
// one: one line names the path and the reason, exit 1, where root, who
// may read it, sees the call.
TEST(Who, AHomeTheUserMayNotReadIsNoIdleOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: who runs as another user";
  TempDir root;
  fs::permissions(root.path(), fs::perms(0755));  // the other user may pass through it
  const auto call = [](const fs::path& home, int node, HeldNodes& locks) {
    ASSERT_TRUE(locks.hold(node));
    const fs::path dir = home / "nodes" / std::to_string(node);
    fs::create_directories(dir);
    writeText(dir / "call", tools::callNoteText({getpid(), 1767020520, "Ann", {"telnet", "", ""}}));
  };
  struct Row {
    const char* name;
    fs::path home;
    fs::path closed;  // made 0700 for the row
    std::string line;
  };
  const fs::path closed_home = root / "closed";
  const fs::path closed_node = root / "node-closed";
  const fs::path under = root / "locked/home";
  const Row rows[] = {
      {"a home of 0700", closed_home, closed_home,
       "cannot read the node locks " + (closed_home / "nodes/.lock").string() +
           ": Permission denied (the home belongs to root, mode 0700); run who as root"},
      {"a call's directory of 0700", closed_node, closed_node / "nodes/4",
       "cannot read " + (closed_node / "nodes/4/call").string() + ": Permission denied"},
      {"a home under a directory of 0700", under, root / "locked",
       "cannot look at " + under.string() + ": Permission denied"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(row.home);
    HeldNodes locks(row.home);
    call(row.home, 4, locks);
    fs::permissions(row.closed, fs::perms(0700));
    RunOptions as_other;
    as_other.as = otherUser();
    const ToolRun other = who(row.home, as_other);
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "artdesk-sysop: who: " + row.line + "\n");
    const ToolRun root_sees = who(row.home);
    EXPECT_EQ(root_sees.exit_code, 0) << root_sees.err;
    EXPECT_EQ(cellsOf(root_sees.out), (Rows{kHeader, {"4", "Ann", "telnet", "2025-12-29 15:02"}}));
  }
}

TEST(Who, ArgumentsAndHomesItRefuses) {
  TempDir root;
  writeText(root / "file", "");
  const std::string missing = (root / "missing").string();
  const std::string file = (root / "file").string();
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string line;
  };
  const Row rows[] = {
      {"no home given", {"who"}, "who: --home DIR is missing (see who --help)"},
      {"--home without its value", {"who", "--home"}, "who: --home needs a value (see who --help)"},
      {"an argument it does not take",
       {"who", "--home", file, "3"},
       "who: unexpected '3' (see who --help)"},
      {"a home that is not there", {"who", "--home", missing}, "who: no home at " + missing},
      {"a home that is a file", {"who", "--home", file}, "who: " + file + " is not a directory"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun r = runTool(row.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "artdesk-sysop: " + row.line + "\n");
  }
}

}  // namespace
