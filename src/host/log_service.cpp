/*
 * Writes log lines to stderr, syslog or a file, and keeps one line ready for a signal handler.
 * openLog sets the destination in g_log, and writeLogLine follows it. The handler has a path of
 * its own: armSignalLogLine copies what it needs from g_log into the g_signal variables, and
 * writeSignalLogLine reads these and builds its text on the stack. Opening or closing a log
 * disarms that line, so it has to be armed again after openLog.
 */
#include "host/log_service.h"

#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/process.h"

namespace host {

namespace {

constexpr char kIdent[] = "artdesk";
constexpr std::string_view kStderrPrefix = "artdesk: ";
constexpr std::size_t kTimestampBytes = 20;
constexpr std::size_t kSignalHeadBytes = 200;

struct LogState {
  bool open = false;
  LogDestination destination = LogDestination::kStderr;
  // Owned by the log and closed by closeLog; -1 unless the destination is a file.
  int file_fd = -1;
};

LogState g_log;

// What the signal handlers read: plain data, set before a handler can need
// it, armed last and disarmed first.
volatile sig_atomic_t g_signal_armed = 0;
volatile sig_atomic_t g_utc_offset_seconds = 0;
char g_signal_head[kSignalHeadBytes];
std::size_t g_signal_head_bytes = 0;
LogDestination g_signal_destination = LogDestination::kStderr;
int g_signal_fd = -1;

int offsetNow() { return localTime().utc_offset_seconds; }

// One write of the whole text; a short one counts as a full disk.
int writeOnce(int fd, const char* text, std::size_t size) {
  ssize_t n = -1;
  do {
    n = ::write(fd, text, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  // The rest of a short write is not sent in a second one, since another process could append
  // between the two.
  return static_cast<std::size_t>(n) == size ? 0 : ENOSPC;
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's days-to-civil).
void civilFromDays(std::int64_t days, std::int64_t& year, int& month, int& day) {
  // Moves day 0 to 0000-03-01. Years then start in March and a leap day comes last. 2000-02-29 is
  // day 11016, here 730484: era 4, year_of_era 399, day_of_year 365, month_index 11, which gives
  // day 29, month 2 and year 399 + 1600 + 1.
  days += 719468;
  // Division truncates toward zero; the shift makes days before the era's start round down
  // instead.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// Fills exactly `digits` characters from the right with leading zeros and no NUL; `value` must not
// be negative.
void putDigits(char* out, std::int64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

void formatLogTimestamp(std::int64_t utc_seconds, int utc_offset_seconds, char* out) {
  const std::int64_t local = utc_seconds + utc_offset_seconds;
  std::int64_t days = local / 86400;
  std::int64_t second_of_day = local % 86400;
  // Before 1970 the remainder is negative: -1 becomes second 86399 of day -1, 1969-12-31 23:59:59.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0, day = 0;
  civilFromDays(days, year, month, day);
  putDigits(out, year, 4);
  out[4] = '-';
  putDigits(out + 5, month, 2);
  out[7] = '-';
  putDigits(out + 8, day, 2);
  out[10] = ' ';
  putDigits(out + 11, second_of_day / 3600, 2);
  out[13] = ':';
  putDigits(out + 14, second_of_day / 60 % 60, 2);
  out[16] = ':';
  putDigits(out + 17, second_of_day % 60, 2);
  out[19] = ' ';
}

bool openLog(LogDestination destination, const std::string& file_path, std::string& error) {
  // The old log goes first, so after a failed open no log is open and writeLogLine drops its
  // lines, answering 0.
  closeLog();
  if (destination == LogDestination::kFile) {
    const int fd =
        ::open(file_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0640);
    if (fd < 0) {
      error = errorText(errno);
      return false;
    }
    g_log.file_fd = fd;
  } else if (destination == LogDestination::kSyslog) {
    // openlog may keep the pointer instead of a copy, so the ident must be a constant that
    // outlives the call.
    openlog(kIdent, LOG_PID, LOG_USER);
  }
  g_log.destination = destination;
  g_log.open = true;
  return true;
}

bool logOpen() { return g_log.open; }
bool logIsStderr() { return g_log.open && g_log.destination == LogDestination::kStderr; }

void closeLog() {
  // Must come before the close: a handler could otherwise write to a descriptor number that is
  // closed or already belongs to another file.
  armSignalLogLine("");
  if (g_log.file_fd >= 0) ::close(g_log.file_fd);
  if (g_log.open && g_log.destination == LogDestination::kSyslog) closelog();
  g_log = LogState{};
}

int writeLogLine(std::string_view line, LogPriority priority) {
  if (!g_log.open) return 0;
  switch (g_log.destination) {
    case LogDestination::kStderr: {
      if (stderrIsCallerLine()) return 0;
      std::string text(kStderrPrefix);
      text.append(line);
      text.push_back('\n');
      writeStderr(text);
      return 0;
    }
    case LogDestination::kSyslog: {
      const std::string text(line);
      // The "%s" keeps percent signs in the line from being read as a format.
      syslog(priority == LogPriority::kError ? LOG_ERR : LOG_INFO, "%s", text.c_str());
      return 0;
    }
    case LogDestination::kFile: {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      const int offset = offsetNow();
      // Lets an armed signal line follow a clock change. As a sig_atomic_t it is stored whole,
      // even if a handler interrupts.
      g_utc_offset_seconds = offset;
      std::string text(kTimestampBytes, ' ');
      formatLogTimestamp(now.tv_sec, offset, text.data());
      text.append(line);
      text.push_back('\n');
      return writeOnce(g_log.file_fd, text.data(), text.size());
    }
  }
  return 0;
}

void armSignalLogLine(std::string_view head) {
  g_signal_armed = 0;
  // Leaving here keeps the line disarmed, including one armed earlier.
  if (head.empty() || !g_log.open || g_log.destination == LogDestination::kSyslog) return;
  if (g_log.destination == LogDestination::kStderr && stderrIsCallerLine()) return;
  const std::size_t size = head.size() < kSignalHeadBytes ? head.size() : kSignalHeadBytes;
  std::memcpy(g_signal_head, head.data(), size);
  g_signal_head_bytes = size;
  g_signal_destination = g_log.destination;
  g_signal_fd = g_log.destination == LogDestination::kFile ? g_log.file_fd : STDERR_FILENO;
  g_utc_offset_seconds = offsetNow();
  g_signal_armed = 1;
}

void writeSignalLogLine(int sig) {
  if (g_signal_armed == 0) return;
  // Cleared before the write, so a further signal during it does not write the line again.
  g_signal_armed = 0;
  // The time stamp or "artdesk: ", the head, "signal N" and LF.
  char text[kTimestampBytes + kSignalHeadBytes + 32];
  std::size_t n = 0;
  if (g_signal_destination == LogDestination::kFile) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    formatLogTimestamp(now.tv_sec, g_utc_offset_seconds, text);
    n = kTimestampBytes;
  } else {
    std::memcpy(text, kStderrPrefix.data(), kStderrPrefix.size());
    n = kStderrPrefix.size();
  }
  // The text fits at its longest: 20 for the stamp, 200 for the head, 7 for "signal ", 10 digits
  // and LF make 238 of 252 bytes.
  std::memcpy(text + n, g_signal_head, g_signal_head_bytes);
  n += g_signal_head_bytes;
  constexpr std::string_view kSignal = "signal ";
  std::memcpy(text + n, kSignal.data(), kSignal.size());
  n += kSignal.size();
  char digits[12];
  int count = 0;
  unsigned value = sig > 0 ? static_cast<unsigned>(sig) : 0;
  // Digits come out last first, so 15 is stored as '5', '1' and copied backwards below; the do
  // loop gives 0 its one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text[n++] = digits[--count];
  text[n++] = '\n';
  // The result is dropped, as a handler has nobody to report it to.
  writeOnce(g_signal_fd, text, n);
}

}  // namespace host
