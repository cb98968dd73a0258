/*
 * Runs a terminal device as a StreamLine. openDeviceLine opens the descriptor, holds the modes it
 * finds, switches to raw mode and hands both to a DeviceLine. After that the base class moves the
 * bytes, pump() also samples the modem inputs, and modemInputs() answers from the latest sample.
 * The flag modem_control_ ties these together: it starts true, goes false for good once sample()
 * or setModemControl() sees a refusal, and decides whether the inputs are real and whether a
 * dropped DTR must end the line here.
 */
#include "host/device_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/terminal_modes.h"

namespace host {

namespace {

struct Speed {
  speed_t code;
  std::uint32_t baud;
};
// Ascending, up to the fastest speed a divisor gives.
constexpr Speed kSpeeds[] = {
    {B50, 50},       {B75, 75},         {B110, 110},   {B134, 134},     {B150, 150},
    {B200, 200},     {B300, 300},       {B600, 600},   {B1200, 1200},   {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},     {B9600, 9600}, {B19200, 19200}, {B38400, 38400},
    {B57600, 57600}, {B115200, 115200},
};

// The last entry not above baud wins, so the table must stay ascending: 14400 passes 9600, stops
// matching at 19200 and gives B9600. Starting from the first entry keeps B0, which means hang up,
// from ever being the answer.
speed_t speedAtOrBelow(std::uint32_t baud) {
  speed_t code = kSpeeds[0].code;
  for (const Speed& s : kSpeeds) {
    if (s.baud <= baud) code = s.code;
  }
  return code;
}

std::uint32_t baudOf(speed_t code) {
  // B0 is not in the table and would otherwise fall through to 115200.
  if (code == B0) return 0;
  for (const Speed& s : kSpeeds) {
    if (s.code == code) return s.baud;
  }
  return 115200;  // faster than any divisor gives
}

}  // namespace

LineSettings lineSettingsOf(const termios& t) {
  LineSettings s;
  s.baud = baudOf(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5:
      s.data_bits = 5;
      break;
    case CS6:
      s.data_bits = 6;
      break;
    case CS7:
      s.data_bits = 7;
      break;
    default:
      s.data_bits = 8;
      break;
  }
  s.stop_bits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
  const bool odd = (t.c_cflag & PARODD) != 0;
  if ((t.c_cflag & PARENB) == 0) {
    s.parity = 'N';
  } else if ((t.c_cflag & CMSPAR) != 0) {
    // With CMSPAR the parity bit is constant, and PARODD picks its level: set is mark, clear is
    // space.
    s.parity = odd ? 'M' : 'S';
  } else {
    s.parity = odd ? 'O' : 'E';
  }
  return s;
}

void applyLineSettings(const LineSettings& s, termios& t) {
  if (s.baud != 0) {
    const speed_t code = speedAtOrBelow(s.baud);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
  }
  // Cleared first because the cases below only OR bits in. CSIZE is a two-bit field: on Linux, CS6
  // put over an old CS7 would read as CS8.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  switch (s.data_bits) {
    case 5:
      t.c_cflag |= CS5;
      break;
    case 6:
      t.c_cflag |= CS6;
      break;
    case 7:
      t.c_cflag |= CS7;
      break;
    default:
      t.c_cflag |= CS8;
      break;
  }
  if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
  switch (s.parity) {
    case 'O':
      t.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      t.c_cflag |= PARENB;
      break;
    case 'M':
      t.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      t.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
}

namespace {

// Raw mode that keeps the speed and frame: the UART model sets those.
termios rawOf(const termios& original) {
  termios t = original;
  // The line carries binary data: ISTRIP would cut the eighth bit, and IXON would swallow the
  // bytes 11h and 13h.
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // The UART's driver does its own flow control from CTS; carrier is read
  // with TIOCMGET rather than acted on by the kernel.
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  t.c_cflag |= CREAD | CLOCAL;
  // One byte minimum: with O_NONBLOCK an empty read answers EAGAIN, and 0
  // stays the end of file.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool refusesModemControl(int err) { return err == ENOTTY || err == EINVAL || err == EIO; }

constexpr int kModemInputBits = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;

class DeviceLine final : public StreamLine {
 public:
  DeviceLine(int fd, HeldModes original, MicrosecondClock clock)
      : StreamLine(Endpoint{fd, Access::kOwnNonBlocking, true}, clock),
        fd_(fd),
        host_settings_(lineSettingsOf(original.saved())),
        original_(std::move(original)) {
    // Sampling here finds a device without modem control before the first setModemControl().
    sample();
  }

  bool pump() override {
    bool moved = StreamLine::pump();
    // sample() stands left of the || so that it runs even when bytes moved; the other way round,
    // steady traffic would keep carrier from being read.
    if (sampling() && now() >= next_sample_us_) moved = sample() || moved;
    return moved;
  }

  ModemInputs modemInputs() override {
    if (!carrierWhileOpen()) return ModemInputs{};
    if (!modem_control_) return ModemInputs{true, true, true, false};
    return ModemInputs{(modem_bits_ & TIOCM_CAR) != 0, (modem_bits_ & TIOCM_DSR) != 0,
                       (modem_bits_ & TIOCM_CTS) != 0, (modem_bits_ & TIOCM_RNG) != 0};
  }

  void setModemControl(bool dtr, bool rts) override {
    // Only a fall from on to off counts. dtr_ starts false, so a first call with DTR off does not
    // end the line.
    const bool dtr_dropped = dtr_ && !dtr;
    dtr_ = dtr;
    if (modem_control_) {
      const int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
      const int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
      if ((on != 0 && ioctl(fd_, TIOCMBIS, &on) != 0 && refusesModemControl(errno)) ||
          (off != 0 && ioctl(fd_, TIOCMBIC, &off) != 0 && refusesModemControl(errno))) {
        // Cleared before the test below, so a refusal met while dropping DTR ends the line in this
        // same call.
        modem_control_ = false;
      }
    }
    // With no modem to hang up, dropping DTR ends the line itself.
    if (!modem_control_ && dtr_dropped) endAsHangUp();
  }

  void setSettings(const LineSettings& settings) override {
    // Starts from the device's present modes, so the raw flags survive a change of speed or frame.
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return;
    applyLineSettings(settings, t);
    tcsetattr(fd_, TCSANOW, &t);
  }

  std::optional<LineSettings> hostSettings() const override { return host_settings_; }

  void setBreak(bool on) override { ioctl(fd_, on ? TIOCSBRK : TIOCCBRK); }

  void hangUp() override {
    if (modem_control_) {
      const int dtr = TIOCM_DTR;
      ioctl(fd_, TIOCMBIC, &dtr);
    }
    tcflush(fd_, TCOFLUSH);
    endAsHangUp();
  }

  std::int64_t nextDeadlineUs() const override {
    const std::int64_t queued_us = StreamLine::nextDeadlineUs();
    if (!sampling()) return queued_us;
    // A queued deadline of 0 means none and must not enter the minimum, where it would always win.
    return queued_us == 0 ? next_sample_us_ : std::min(queued_us, next_sample_us_);
  }

 private:
  bool sampling() const { return modem_control_ && carrierWhileOpen(); }

  // Reads the modem inputs; true when one changed.
  bool sample() {
    // Set before the call, so a failing read also waits out the interval instead of being retried
    // at every pump().
    next_sample_us_ = now() + kModemSampleUs;
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      if (refusesModemControl(errno)) modem_control_ = false;
      return false;
    }
    // TIOCMGET reports DTR and RTS as well; unmasked, the line's own outputs would count as
    // changed inputs.
    bits &= kModemInputBits;
    const bool changed = bits != modem_bits_;
    modem_bits_ = bits;
    return changed;
  }

  int fd_ = -1;
  LineSettings host_settings_;
  // The modes found at open, given back before the descriptor is closed.
  HeldModes original_;
  bool modem_control_ = true;
  int modem_bits_ = 0;
  std::int64_t next_sample_us_ = 0;
  bool dtr_ = false;
};

}  // namespace

std::unique_ptr<Line> openDeviceLine(const std::string& path, std::string& error,
                                     MicrosecondClock clock) {
  // Without O_NONBLOCK the open could wait for carrier; without O_NOCTTY the device could become
  // the process's controlling terminal.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    // The message is built before close(), which may change errno.
    error = path + ": not a serial device (" + std::strerror(errno) + ")";
    close(fd);
    return nullptr;
  }
  std::string why;
  std::optional<HeldModes> original = HeldModes::hold(fd, why);
  if (!original) {
    error = path + ": " + (why.empty() ? std::string("not a serial device") : why);
    close(fd);
    return nullptr;
  }
  const termios raw = rawOf(original->saved());
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = path + ": cannot set raw mode (" + std::strerror(errno) + ")";
    // Releases the held modes while the descriptor is still open; after close() its number could
    // already belong to another file.
    original.reset();
    close(fd);
    return nullptr;
  }
  return std::make_unique<DeviceLine>(fd, std::move(*original), clock);
}

}  // namespace host
