/*
 * Wraps the C library and Linux calls for the environment, time, random numbers, stderr and
 * process exit, and makes text printable. The one state kept between calls is the list of caller
 * descriptors, which has no lock: addCallerLineFd fills it, forgetCallerLineFds empties it and
 * stderrIsCallerLine reads it, so a line must be registered before that question is asked.
 * visibleText walks its input once and lets utf8SequenceLength decide what is kept and what
 * appendEscaped spells out.
 */
#include "host/process.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace host {

namespace {
std::vector<int>& callerLineFds() {
  static std::vector<int> fds;
  return fds;
}

// A duplicated descriptor has another number but the same device and inode, so it still matches. A
// descriptor that fstat refuses, such as a closed one, matches nothing.
bool sameFile(int fd_a, int fd_b) {
  struct stat a {};
  struct stat b {};
  if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
  // getenv needs a terminating zero, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::int64_t monotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::uint64_t uniqueNumber() {
  std::uint64_t number = 0;
  // GRND_NONBLOCK makes the call fail rather than wait while the kernel's random source is not yet
  // ready; a failed or short read goes on to the mix below.
  if (getrandom(&number, sizeof number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof number)) {
    return number;
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return (static_cast<std::uint64_t>(getpid()) << 40) ^
         (static_cast<std::uint64_t>(ts.tv_sec) << 20) ^ static_cast<std::uint64_t>(ts.tv_nsec) ^
         static_cast<std::uint64_t>(monotonicMicroseconds());
}

LocalTime localTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  const time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.day_of_week = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  // A leap second shows as 60; DOS knows none.
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  t.utc_offset_seconds = static_cast<int>(tm.tm_gmtoff);
  return t;
}

void sleepMilliseconds(int duration_ms) {
  if (duration_ms <= 0) return;
  // 1500 ms becomes 1 s and 500,000,000 ns; nanosleep rejects a nanosecond part of a whole second
  // or more.
  timespec want{duration_ms / 1000, static_cast<long>(duration_ms % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void writeStderr(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // write may take only part of the text, so the loop goes on from the first byte not written.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void addCallerLineFd(int fd) {
  std::vector<int>& fds = callerLineFds();
  if (fd >= 0 && std::find(fds.begin(), fds.end(), fd) == fds.end()) fds.push_back(fd);
}

void forgetCallerLineFds() { callerLineFds().clear(); }

bool stderrIsCallerLine() {
  const std::vector<int>& fds = callerLineFds();
  return std::any_of(fds.begin(), fds.end(), [](int fd) { return sameFile(STDERR_FILENO, fd); });
}

namespace {
// The length of the UTF-8 sequence starting at text[i] when it is a well
// formed one (no overlong form, no surrogate, at most U+10FFFF), else 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 could only lead overlong forms of ASCII, so the two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 followed by less than A0 would spell a value below U+0800, and ED followed by more than
    // 9F a surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a cut-off
  // sequence.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

void appendEscaped(std::string& out, unsigned char b) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
  out += escaped;
}
}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) {
        appendEscaped(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    // U+0080..U+009F (C2 80..C2 9F) are the C1 controls.
    const bool c1 = length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (length == 0 || c1) {
      // A malformed sequence gives up one byte and the scan resumes at the next, so E2 41 becomes
      // \xE2 followed by a plain A.
      const std::size_t count = c1 ? 2 : 1;
      for (std::size_t k = 0; k < count; ++k) {
        appendEscaped(out, static_cast<unsigned char>(text[i + k]));
      }
      i += count;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

std::string errorText(int err) {
  char buffer[256];
  // The GNU strerror_r answers a pointer that need not be the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return text;
}

void exitProcess(int code) {
  // _exit does not flush the C streams, so output still buffered would be lost without this.
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace host
