// The e2e support itself: the caller's end writing to a door that has gone.
// A door can end at any moment of a test (the flood of random bytes ends
// calls in the middle of a send); the send must then fail with a result the
// test can look at, and the test binary must live on. The sends run in a
// child with SIGPIPE at its default, so a plain write() in CallerEnd would
// kill that child and fail the test, although the binary's own main guards
// against the signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"

namespace {

using e2e::CallerEnd;
using e2e::DoorProcess;

// Runs `sends` in a child process with SIGPIPE at its default and answers
// how the child ended: 0 when `sends` held, 1 when not, or 128 + the
// signal that killed it.
int sendsInAChild(const std::function<bool()>& sends) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    _exit(sends() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(CallerEndSupport, ASendToADoorThatHasGoneFailsAndTheTestLivesOn) {
  e2e::BbsTree tree;
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"a key", "5\r"},
      {"more than the kernel holds for a reader", std::string(4 << 20, 'x')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    fcntl(pair[1], F_SETFL, fcntl(pair[1], F_GETFL) | O_NONBLOCK);
    // The door with no node number shows its usage and ends at once.
    auto door = std::make_unique<DoorProcess>(
        ARTDESK_EXE, std::vector<std::string>{},
        std::vector<std::string>{"ARTDESK_CONSOLE=none", "ARTDESK_COM1=fd:3"}, tree.root(),
        tree.path("screen.txt"), std::vector<std::pair<int, int>>{{3, pair[0]}});
    close(pair[0]);
    ASSERT_TRUE(door->waitForExit());
    CallerEnd caller(pair[1], false);

    const int child =
        sendsInAChild([&] { return !caller.send(row.bytes) && !caller.send("again"); });
    EXPECT_EQ(child, 0) << "1: a send succeeded; " << 128 + SIGPIPE << ": killed by SIGPIPE";

    // And here, in the test binary itself, with what the failure says.
    const testing::AssertionResult sent = caller.send(row.bytes);
    ASSERT_FALSE(sent);
    EXPECT_NE(std::string(sent.message()).find("the door's end is gone"), std::string::npos)
        << sent.message();
  }
}

TEST(CallerEndSupport, ASendAfterTheCallerHungUpFails) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  CallerEnd caller(pair[1], false);
  ASSERT_TRUE(caller.send("hello"));
  caller.hangUp();
  const testing::AssertionResult sent = caller.send("5\r");
  EXPECT_FALSE(sent);
  EXPECT_NE(std::string(sent.message()).find("hung up; 0 of 2 sent"), std::string::npos)
      << sent.message();
  close(pair[0]);
}

}  // namespace
