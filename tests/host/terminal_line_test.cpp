// stdio and fd:N lines whose descriptors are terminals (pty slaves in the
// kernel's default, cooked modes, as a BBS or socat hands them over): raw
// while the line lives, every byte through untouched and unechoed, and the
// modes given back exactly, on the normal way and from the crash path.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/device_line.h"
#include "host/socket_line.h"
#include "host/terminal_modes.h"

namespace host {
namespace {

struct Pty {
  Pty() {
    char name[256] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
    // A speed other than the default, to see that it is left alone.
    termios t = modes();
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    EXPECT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    found = modes();
    EXPECT_NE(found.c_lflag & (ICANON | ECHO), 0u) << "a fresh pty is cooked";
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  termios modes() const {
    termios t{};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }
  int master = -1;
  int slave = -1;
  std::string path;
  termios found{};
};

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What a terminal's modes should be for the call: cfmakeraw's, without the
// terminal's own XON/XOFF on input either, at the speed it had.
termios rawFrom(const termios& found) {
  termios t = found;
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY);
  return t;
}

// The ways a line's descriptors can be terminals.
enum class Shape { kStdioOnePty, kStdioOnePtyTwoDescriptors, kStdioTwoPtys, kFdOnPty };

struct Rig {
  explicit Rig(Shape kind) : shape(kind) {
    if (kind == Shape::kStdioTwoPtys) second = std::make_unique<Pty>();
  }
  ~Rig() {
    if (output_copy >= 0) close(output_copy);
  }
  std::unique_ptr<Line> open(std::string& error) {
    switch (shape) {
      case Shape::kStdioOnePty:
        return openStdioLine(first.slave, first.slave, error);
      case Shape::kStdioOnePtyTwoDescriptors:
        output_copy = dup(first.slave);
        return openStdioLine(first.slave, output_copy, error);
      case Shape::kStdioTwoPtys:
        return openStdioLine(first.slave, second->slave, error);
      case Shape::kFdOnPty:
        return openFdLine(first.slave, error);
    }
    return nullptr;
  }
  std::vector<const Pty*> ptys() const {
    if (second) return {&first, second.get()};
    return {&first};
  }
  const Pty& outputPty() const { return second ? *second : first; }

  Shape shape;
  Pty first;
  std::unique_ptr<Pty> second;
  int output_copy = -1;
};

const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::kStdioOnePty:
      return "stdio, both on one pty";
    case Shape::kStdioOnePtyTwoDescriptors:
      return "stdio, one pty through two descriptors";
    case Shape::kStdioTwoPtys:
      return "stdio on two ptys";
    case Shape::kFdOnPty:
      return "fd:N on a pty";
  }
  return "?";
}

constexpr Shape kShapes[] = {Shape::kStdioOnePty, Shape::kStdioOnePtyTwoDescriptors,
                             Shape::kStdioTwoPtys, Shape::kFdOnPty};

bool pumpUntil(Line& line, const std::function<bool()>& done) {
  for (int round = 0; round < 1000; ++round) {
    line.pump();
    if (done()) return true;
    pollfd p{line.waitFd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, 10);
  }
  return false;
}

// Appends what the master has to read now.
void readAvailable(int master, std::string& out) {
  char buffer[512];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) return;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

TEST(TerminalLine, RawWhileTheLineLivesAndTheModesBackAfter) {
  for (Shape shape : kShapes) {
    SCOPED_TRACE(nameOf(shape));
    Rig rig(shape);
    {
      std::string error;
      std::unique_ptr<Line> line = rig.open(error);
      ASSERT_TRUE(line) << error;
      for (const Pty* pty : rig.ptys()) {
        EXPECT_TRUE(same(pty->modes(), rawFrom(pty->found)));
      }
    }
    for (const Pty* pty : rig.ptys()) EXPECT_TRUE(same(pty->modes(), pty->found));
  }
}

// Every byte value the caller types reaches the door as typed (no CR or LF
// translation, no stripped bit, no key taken as a signal, flow control or
// editing) and is not echoed; every byte the door sends leaves as sent.
TEST(TerminalLine, EveryByteGoesThroughUntouchedAndNothingIsEchoed) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  const std::string marker = "<end>";
  for (Shape shape : kShapes) {
    SCOPED_TRACE(nameOf(shape));
    Rig rig(shape);
    std::string error;
    std::unique_ptr<Line> line = rig.open(error);
    ASSERT_TRUE(line) << error;
    ASSERT_EQ(write(rig.first.master, all_bytes.data(), all_bytes.size()),
              static_cast<ssize_t>(all_bytes.size()));
    std::string received;
    ASSERT_TRUE(pumpUntil(*line,
                          [&] {
                            while (auto b = line->receive())
                              received.push_back(static_cast<char>(b->value));
                            return received.size() >= all_bytes.size();
                          }))
        << received.size() << " bytes came";
    EXPECT_EQ(received, all_bytes);

    for (char c : all_bytes + marker) line->send(static_cast<std::uint8_t>(c));
    // An echo would come before the door's own bytes: on the output pty, or
    // on the input pty before a marker written there after the keys.
    std::string out;
    ASSERT_TRUE(pumpUntil(*line,
                          [&] {
                            readAvailable(rig.outputPty().master, out);
                            return out.size() >= all_bytes.size() + marker.size();
                          }))
        << out.size() << " bytes came";
    if (rig.second) {
      ASSERT_EQ(write(rig.first.slave, marker.data(), marker.size()),
                static_cast<ssize_t>(marker.size()));
      std::string echoed;
      ASSERT_TRUE(pumpUntil(*line, [&] {
        readAvailable(rig.first.master, echoed);
        return echoed.size() >= marker.size();
      }));
      EXPECT_EQ(echoed, marker) << "the input pty echoed";
    }
    EXPECT_EQ(out, all_bytes + marker);
  }
}

// The crash path and a second ending signal give every held terminal its
// modes back: a stdio line's and a serial device's, in a child that never
// installed a signal handler itself (holding the first terminal did).
TEST(TerminalLine, TheCrashPathGivesTheModesBack) {
  struct Row {
    const char* name;
    std::vector<int> signals;  // raised in the child, in turn
    bool by_signal;            // the child ends by that signal, else with 128 + it
  } rows[] = {
      {"SIGABRT", {SIGABRT}, true},
      {"SIGTERM twice", {SIGTERM, SIGTERM}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pty stdio_pty;
    Pty device_pty;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      std::string error;
      std::unique_ptr<Line> stdio = openStdioLine(stdio_pty.slave, stdio_pty.slave, error);
      std::unique_ptr<Line> device = openDeviceLine(device_pty.path, error);
      termios t{};
      tcgetattr(stdio_pty.slave, &t);
      if (!stdio || !device || (t.c_lflag & ECHO) != 0) _exit(10);
      for (int sig : row.signals) raise(sig);
      _exit(11);  // a handler returned where it must not
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const int last = row.signals.back();
    if (row.by_signal) {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == last) << status;
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + last) << status;
    }
    EXPECT_TRUE(same(stdio_pty.modes(), stdio_pty.found)) << "the stdio line's pty";
    EXPECT_TRUE(same(device_pty.modes(), device_pty.found)) << "the serial device";
  }
}

// Two holders of one terminal (a line and the sysop's console on the same
// pty, say): whichever lets go last, the terminal ends as it was found, not
// as the other holder had made it.
TEST(HeldModes, OneTerminalHeldTwiceEndsAsFoundInEitherOrder) {
  for (bool first_lets_go_first : {true, false}) {
    SCOPED_TRACE(first_lets_go_first ? "the first holder lets go first" : "the last first");
    Pty pty;
    const int copy = dup(pty.slave);
    std::string error;
    std::optional<HeldModes> first = HeldModes::hold(pty.slave, error);
    ASSERT_TRUE(first) << error;
    ASSERT_TRUE(setRawModes(pty.slave, error)) << error;
    std::optional<HeldModes> second = HeldModes::hold(copy, error);
    ASSERT_TRUE(second) << error;
    EXPECT_TRUE(same(second->saved(), pty.found)) << "the modes found first, not the raw ones";
    if (first_lets_go_first) {
      first->giveBack();
      second->giveBack();
    } else {
      second->giveBack();
      first->giveBack();
    }
    EXPECT_TRUE(same(pty.modes(), pty.found));
    close(copy);
  }
}

}  // namespace
}  // namespace host
