// The serial-device backend on a pty pair: the line opens the slave by its
// path as it would /dev/ttyS0; the test plays the far end on the master.
#include "host/device_line.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "support/event_wait.h"

namespace host {
namespace {

struct Pty {
  Pty() {
    char name[256] = {};
    EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    path = name;
  }
  ~Pty() {
    closeMaster();
    if (slave >= 0) close(slave);
  }
  void closeMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  termios slaveModes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  int master = -1;
  int slave = -1;  // kept open by the test only to read the device's termios
  std::string path;
};

std::unique_ptr<Line> openOn(const Pty& pty) {
  std::string error;
  auto line = openDeviceLine(pty.path, error);
  EXPECT_TRUE(line) << error;
  return line;
}

// Pumps until a pump moves something (bytes read into the line).
bool pumpUntilMoved(Line& line) {
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (std::chrono::steady_clock::now() < give_up) {
    if (line.pump()) return true;
    pollfd p{line.waitFd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, 10);
  }
  return false;
}

// Pumps until the condition holds, sleeping in poll() on the line's
// descriptor; false if it never holds (a bound, not a timing check).
bool pumpUntil(Line& line, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (std::chrono::steady_clock::now() < give_up) {
    line.pump();
    if (done()) return true;
    pollfd p{line.waitFd(), POLLIN, 0};
    poll(&p, p.fd >= 0 ? 1 : 0, 10);
  }
  return false;
}

// What the far end receives, waiting until `size` bytes came (the pty may
// hand them over in parts) or the event bound passed.
std::string readMaster(int master, std::size_t size) {
  std::string out;
  char buffer[256];
  pollfd p{master, POLLIN, 0};
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (out.size() < size && std::chrono::steady_clock::now() < give_up) {
    if (poll(&p, 1, 10) <= 0) continue;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

constexpr ModemInputs kCarrierWhileOpen{true, true, true, false};

TEST(DeviceLine, KeepsTheDevicesSpeedAndFrameInRawModeAndPutsTheModesBack) {
  Pty pty;
  termios before = pty.slaveModes();
  cfsetispeed(&before, B2400);
  cfsetospeed(&before, B2400);
  before.c_cflag |= CSTOPB;
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &before), 0);
  before = pty.slaveModes();
  ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh pty is in cooked mode";
  {
    auto line = openOn(pty);
    // A pty always reads as 8 data bits without parity.
    EXPECT_EQ(line->hostSettings(), (LineSettings{2400, 8, 2, 'N'}));
    const termios raw = pty.slaveModes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_oflag & OPOST, 0u);
    EXPECT_EQ(cfgetospeed(&raw), B2400) << "the speed stays";
    EXPECT_NE(raw.c_cflag & CSTOPB, 0u) << "the frame stays";
    line->setSettings(LineSettings{9600, 8, 1, 'N'});
  }
  const termios after = pty.slaveModes();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(cfgetospeed(&after), B2400);
}

TEST(DeviceLine, SettingsReachTheDevice) {
  // What a pty keeps of the frame: speed, stop bits, and mark/space parity's
  // CMSPAR and PARODD (it forces CS8 and clears PARENB itself).
  struct Case {
    const char* name;
    LineSettings settings;
    speed_t speed;
    tcflag_t flags;  // of CSTOPB | CMSPAR | PARODD
  } cases[] = {
      {"9600 8N1", {9600, 8, 1, 'N'}, B9600, 0},
      {"19200 8N2", {19200, 8, 2, 'N'}, B19200, CSTOPB},
      {"38400 7O1", {38400, 7, 1, 'O'}, B38400, PARODD},
      {"57600 8M1", {57600, 8, 1, 'M'}, B57600, CMSPAR | PARODD},
      {"115200 8S2", {115200, 8, 2, 'S'}, B115200, CMSPAR | CSTOPB},
      {"33600: the standard speed below", {33600, 8, 1, 'N'}, B19200, 0},
  };
  Pty pty;
  auto line = openOn(pty);
  for (const auto& c : cases) {
    line->setSettings(c.settings);
    const termios t = pty.slaveModes();
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.name;
    EXPECT_EQ(cfgetispeed(&t), c.speed) << c.name;
    EXPECT_EQ(t.c_cflag & (CSTOPB | CMSPAR | PARODD), c.flags) << c.name;
  }
}

TEST(DeviceLine, TermiosMappingOfSpeedAndFrame) {
  struct Case {
    const char* name;
    LineSettings settings;
    speed_t speed;
    tcflag_t frame;  // CSIZE | CSTOPB | PARENB | PARODD | CMSPAR
    LineSettings reads_back;
  } cases[] = {
      {"8N1", {9600, 8, 1, 'N'}, B9600, CS8, {9600, 8, 1, 'N'}},
      {"7E1", {2400, 7, 1, 'E'}, B2400, CS7 | PARENB, {2400, 7, 1, 'E'}},
      {"7O2", {1200, 7, 2, 'O'}, B1200, CS7 | CSTOPB | PARENB | PARODD, {1200, 7, 2, 'O'}},
      {"5N1", {110, 5, 1, 'N'}, B110, CS5, {110, 5, 1, 'N'}},
      {"6N1", {300, 6, 1, 'N'}, B300, CS6, {300, 6, 1, 'N'}},
      {"8M1", {57600, 8, 1, 'M'}, B57600, CS8 | PARENB | CMSPAR | PARODD, {57600, 8, 1, 'M'}},
      {"8S1", {57600, 8, 1, 'S'}, B57600, CS8 | PARENB | CMSPAR, {57600, 8, 1, 'S'}},
      {"14400 rounds down", {14400, 8, 1, 'N'}, B9600, CS8, {9600, 8, 1, 'N'}},
      {"below 50", {45, 8, 1, 'N'}, B50, CS8, {50, 8, 1, 'N'}},
  };
  for (const auto& c : cases) {
    termios t{};
    cfsetospeed(&t, B300);
    t.c_cflag |= CS8 | CSTOPB | PARENB | CREAD | CLOCAL;  // a frame to replace
    applyLineSettings(c.settings, t);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.name;
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.frame) << c.name;
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << c.name;
    EXPECT_EQ(lineSettingsOf(t), c.reads_back) << c.name;
  }
  termios keep{};
  cfsetospeed(&keep, B4800);
  applyLineSettings(LineSettings{0, 7, 1, 'E'}, keep);
  EXPECT_EQ(cfgetospeed(&keep), B4800) << "a zero divisor keeps the speed";
  termios fast{};
  cfsetospeed(&fast, B230400);
  EXPECT_EQ(lineSettingsOf(fast).baud, 115200u) << "as fast as a divisor goes";
}

TEST(DeviceLine, APtyRefusesModemControlSoCarrierIsOnWhileOpen) {
  Pty pty;
  auto line = openOn(pty);
  line->setModemControl(true, true);
  line->setBreak(true);
  line->setBreak(false);
  line->setModemControl(true, false);
  EXPECT_EQ(line->modemInputs(), kCarrierWhileOpen);
  EXPECT_EQ(line->nextDeadlineUs(), 0) << "nothing to sample on a pty";

  for (char c : std::string("out\xff")) line->send(static_cast<std::uint8_t>(c));
  line->pump();
  EXPECT_EQ(readMaster(pty.master, 4), "out\xff");

  // The far end types a key and closes: the key is in the line when the
  // end of file comes, and DCD stays on until the door took it.
  ASSERT_EQ(write(pty.master, "k", 1), 1);
  ASSERT_TRUE(pumpUntilMoved(*line));
  pty.closeMaster();
  ASSERT_TRUE(pumpUntil(*line, [&] { return line->waitFd() == -1; }));
  EXPECT_EQ(line->modemInputs(), kCarrierWhileOpen) << "'k' not taken yet";
  const auto key = line->receive();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->value, 'k');
  EXPECT_EQ(line->modemInputs(), ModemInputs{});
}

TEST(DeviceLine, DroppingDtrOnAPtyEndsTheLine) {
  Pty pty;
  auto line = openOn(pty);
  line->setModemControl(true, true);
  line->send('x');
  line->setModemControl(false, true);
  line->pump();
  EXPECT_EQ(line->modemInputs(), ModemInputs{});
  pollfd p{pty.master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 50), 0) << "the queued byte was dropped";
}

TEST(DeviceLine, APathThatIsNotASerialDeviceIsAnOpenError) {
  struct Case {
    const char* path;
    const char* error_names;
  } cases[] = {
      {"/nonexistent/ttyS9", "No such file"},
      {"/dev/null", "not a serial device"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(openDeviceLine(c.path, error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.error_names), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace host
