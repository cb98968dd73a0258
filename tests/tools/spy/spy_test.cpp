// artdesk-sysop spy against a socket another user listens on: a door's
// monitor path under /tmp can be taken by anyone first. Run as root, the
// listener as nobody: the spy refuses it before it reads or sends a byte,
// unless the sysop names nobody as the doors' user, and then the listener's
// words are shown as text, never as controls.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "pty_run.h"
#include "tool_run.h"

namespace {

using namespace tools_test;

constexpr int kListenerBoundMs = 30'000;

// What the listener says at once to whoever connects: a monitor refusal
// whose text would retitle the terminal and clear it, then ask for a
// password.
const std::string kFakeText = "\x1b]0;spy owned\x07\x1b[2Jretype the sysop password:";

std::string refusalMessage() {
  std::string message = "R";
  message += static_cast<char>(kFakeText.size() & 0xFF);
  message += static_cast<char>(kFakeText.size() >> 8);
  return message + kFakeText;
}

// A child process of user `uid` listening at `path`: it takes one
// connection, sends refusalMessage() and counts what the other end sends
// until it hangs up.
class ForeignListener {
 public:
  ForeignListener(const fs::path& path, uid_t uid, gid_t gid) {
    int ready[2], result[2];
    if (pipe(ready) != 0 || pipe(result) != 0) return;
    const std::string message = refusalMessage();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(result[0]);
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
      if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          listen(listener, 1) != 0) {
        _exit(4);
      }
      if (write(ready[1], "L", 1) != 1) _exit(5);
      long received = -1;  // nobody connected
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, kListenerBoundMs) == 1) {
        const int peer = accept(listener, nullptr, nullptr);
        send(peer, message.data(), message.size(), MSG_NOSIGNAL);
        received = 0;
        char buffer[256];
        pollfd q{peer, POLLIN, 0};
        while (poll(&q, 1, kListenerBoundMs) == 1) {
          const ssize_t n = read(peer, buffer, sizeof buffer);
          if (n <= 0) break;
          received += n;
        }
      }
      if (write(result[1], &received, sizeof received) != sizeof received) _exit(6);
      _exit(0);
    }
    close(ready[1]);
    close(result[1]);
    result_fd_ = result[0];
    char byte = 0;
    listening_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (result_fd_ >= 0) close(result_fd_);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  bool listening() const { return listening_; }
  // The bytes the spy sent before it hung up; -1 when none connected.
  long bytesReceived() {
    long received = -2;
    if (read(result_fd_, &received, sizeof received) != sizeof received) return -2;
    return received;
  }

 private:
  pid_t pid_ = -1;
  int result_fd_ = -1;
  bool listening_ = false;
};

class SpyOfAForeignSocket : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the listener runs as nobody";
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    // The listener's directory is nobody's, as /tmp would be anyone's.
    fs::permissions(root_.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(root_ / "run");
    ASSERT_EQ(chown((root_ / "run").c_str(), uid_, gid_), 0);
  }
  fs::path socketPath() const { return root_ / "run/node1.sock"; }

  TempDir root_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

TEST_F(SpyOfAForeignSocket, IsRefusedBeforeAnythingIsShownOrSent) {
  ForeignListener listener(socketPath(), uid_, gid_);
  ASSERT_TRUE(listener.listening());
  const PtyRun spy = runOnPty({"spy", socketPath().string()}, {"TERM=xterm"});
  EXPECT_EQ(spy.exit_code, 1);
  EXPECT_EQ(spy.out, "artdesk-sysop spy: " + socketPath().string() +
                         ": refused: the process listening there runs as uid " +
                         std::to_string(uid_) +
                         " (nobody), not as you, root or the --door-user; nothing was shown or "
                         "sent\n");
  EXPECT_EQ(listener.bytesReceived(), 0) << "the spy connected and sent nothing";
}

TEST_F(SpyOfAForeignSocket, NamedAsTheDoorsUserItIsHeardButShownAsText) {
  ForeignListener listener(socketPath(), uid_, gid_);
  ASSERT_TRUE(listener.listening());
  const PtyRun spy =
      runOnPty({"spy", "--door-user", "nobody", socketPath().string()}, {"TERM=xterm"});
  EXPECT_EQ(spy.exit_code, 1);
  EXPECT_EQ(spy.out, "artdesk-sysop spy: " + socketPath().string() +
                         ": refused: \\x1B]0;spy owned\\x07\\x1B[2Jretype the sysop password:\n");
  EXPECT_EQ(listener.bytesReceived(), 0);
}

// spy --home DIR N: node N's socket of a door server's home, whose doors
// run as the home's owner. That owner is heard; a listener of another user
// in a home of root's is not.
TEST_F(SpyOfAForeignSocket, ByHomeTheHomesOwnerIsHeardAndNoOtherUser) {
  struct Row {
    const char* name;
    bool home_of_nobody;
    std::string out;  // after "artdesk-sysop spy: <socket>: "
  };
  const Row rows[] = {
      {"the home belongs to the listener's user", true,
       "refused: \\x1B]0;spy owned\\x07\\x1B[2Jretype the sysop password:\n"},
      {"the home is root's", false,
       "refused: the process listening there runs as uid " + std::to_string(uid_) +
           " (nobody), not as you, root or the home's owner; nothing was shown or sent\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path home = root_ / (row.home_of_nobody ? "nobodys-home" : "roots-home");
    fs::create_directories(home / "nodes/7");
    for (const fs::path& dir : {home, home / "nodes", home / "nodes/7"}) {
      fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      ASSERT_EQ(chown(dir.c_str(), row.home_of_nobody ? uid_ : 0, row.home_of_nobody ? gid_ : 0),
                0);
    }
    // The node's directory is the listener's in both, so it can bind there.
    ASSERT_EQ(chown((home / "nodes/7").c_str(), uid_, gid_), 0);
    const fs::path socket_path = home / "nodes/7/monitor.sock";
    ForeignListener listener(socket_path, uid_, gid_);
    ASSERT_TRUE(listener.listening());
    const PtyRun spy = runOnPty({"spy", "--home", home.string(), "7"}, {"TERM=xterm"});
    EXPECT_EQ(spy.exit_code, 1);
    EXPECT_EQ(spy.out, "artdesk-sysop spy: " + socket_path.string() + ": " + row.out);
    EXPECT_EQ(listener.bytesReceived(), 0);
  }
}

}  // namespace
