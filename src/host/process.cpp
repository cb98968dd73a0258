#include "host/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace host {

namespace {
int caller_line_fd = -1;

bool sameFile(int fd_a, int fd_b) {
  struct stat a {};
  struct stat b {};
  if (fstat(fd_a, &a) != 0 || fstat(fd_b, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
}  // namespace

std::optional<std::string> getEnv(std::string_view name) {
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
  return t;
}

void sleepMilliseconds(int duration_ms) {
  if (duration_ms <= 0) return;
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
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void setCallerLineFd(int fd) { caller_line_fd = fd; }

bool stderrIsCallerLine() {
  if (sameFile(STDERR_FILENO, STDOUT_FILENO)) return true;
  return caller_line_fd >= 0 && sameFile(STDERR_FILENO, caller_line_fd);
}

void exitProcess(int code) {
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace host
