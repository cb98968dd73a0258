// The one COM line a program opens, whatever the other ports' settings
// name, and what the sysop is told about a port without one.
#include "dos/com_lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "pc/board.h"
#include "support/machine_scope.h"

namespace {

// ARTDESK_COM1..8 unset on both ends; a socket pair for an fd:N line.
class ComLinesTest : public ::testing::Test {
 protected:
  ComLinesTest() { clear(); }
  ~ComLinesTest() override { clear(); }
  static void clear() {
    for (int com = 1; com <= 8; ++com) unsetenv(("ARTDESK_COM" + std::to_string(com)).c_str());
  }
};

// A line the test holds the far end of, as fd:N; the door's end goes with
// the line that takes it, or with the pair.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
  ~SocketPair() {
    if (!taken) close(fds[0]);
    close(fds[1]);
  }
  std::string setting() const { return "fd:" + std::to_string(fds[0]); }
  int fds[2] = {-1, -1};
  bool taken = false;
};

TEST_F(ComLinesTest, OnlyThePortAskedForGetsALine) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, std::string>> settings;  // {COM, setting}; "SOCKET": socketLine()
    std::optional<int> com;
    std::vector<int> mapped;
    bool stdio_taken;  // the sysop's screen must leave stdin and stdout alone
  } rows[] = {
      {"the node's port of two", {{1, "SOCKET"}, {2, "listen:127.0.0.1:0"}}, 1, {1}, false},
      {"another port listens", {{2, "listen:127.0.0.1:0"}}, 1, {}, false},
      {"another port on stdio", {{2, "stdio"}}, 1, {}, false},
      {"a local call", {{1, "stdio"}}, 0, {}, false},
      {"a port the machine does not have", {{1, "SOCKET"}}, 9, {}, false},
      // The program will end on something else first: no line, but a line
      // on stdio may be the caller's, so the screen still leaves it alone.
      {"not known, a setting on stdio", {{2, "stdio"}}, std::nullopt, {}, true},
      {"not known, fd:1 is stdout", {{3, "fd:1"}}, std::nullopt, {}, true},
      {"not known, a listener", {{1, "listen:127.0.0.1:0"}}, std::nullopt, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::MachineScope machine;
    SocketPair socket;
    clear();
    for (const auto& [com, text] : row.settings) {
      const std::string value = text == "SOCKET" ? socket.setting() : text;
      setenv(("ARTDESK_COM" + std::to_string(com)).c_str(), value.c_str(), 1);
    }
    EXPECT_EQ(dos::openComLine(row.com), std::nullopt);
    std::vector<int> mapped;
    for (int com = 1; com <= 8; ++com) {
      if (machine.board().uart(com) != nullptr) mapped.push_back(com);
    }
    EXPECT_EQ(mapped, row.mapped);
    EXPECT_TRUE(machine.board().comPortsAwaitingCallers().empty()) << "nothing listens";
    EXPECT_EQ(machine.board().stdioTaken(), row.stdio_taken);
    socket.taken = !mapped.empty();
    machine.board().shutDownLines(100);
  }
}

TEST_F(ComLinesTest, ALineThatCannotBeOpenedIsOneLineNamingIt) {
  test_support::MachineScope machine;
  setenv("ARTDESK_COM2", "listen:127.0.0.1:99999", 1);
  const std::optional<std::string> error = dos::openComLine(2);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->rfind("ARTDESK_COM2: ", 0), 0u) << *error;
  EXPECT_EQ(machine.board().uart(2), nullptr);
}

TEST_F(ComLinesTest, APortWithoutALineSaysWhy) {
  test_support::MachineScope machine;
  SocketPair socket;
  setenv("ARTDESK_COM2", socket.setting().c_str(), 1);
  setenv("ARTDESK_COM4", "listen:127.0.0.1:0", 1);
  ASSERT_EQ(dos::openComLine(2), std::nullopt);
  socket.taken = true;
  const std::string no_such_port = "the machine has COM1 to COM8 (ARTDESK_COM1..ARTDESK_COM8)";
  struct Row {
    int com;
    std::string why;
  } rows[] = {
      {1, "ARTDESK_COM1 is not set"},
      {2, ""},  // its line is open
      {4, ""},  // set, but not the port the program opened: nothing to add
      {0, no_such_port},
      {9, no_such_port},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dos::comPortWithoutLine(row.com), row.why) << "COM" << row.com;
  }
  machine.board().shutDownLines(100);
}

}  // namespace
