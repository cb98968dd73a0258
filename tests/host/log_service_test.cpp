// The log service's frames on stderr and in a file, the signal handlers'
// line, and the time stamp its handler-safe formatter writes. (syslog's
// delivery needs /dev/log of a namespace: tests/e2e/call_log_test.cpp.)
#include "host/log_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace host {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A temporary directory for the log file, and the log closed at the end.
class LogService : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "artdesk-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    closeLog();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// stderr into a pipe for the life of the object.
class CapturedStderr {
 public:
  CapturedStderr() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_end_ = fds[0];
    saved_ = dup(STDERR_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
  }
  ~CapturedStderr() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(read_end_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;
  std::string take() {
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(read_end_, buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
};

TEST(LogTimestamp, CivilDatesAndOffsets) {
  struct Row {
    const char* name;
    std::int64_t utc_seconds;
    int offset_seconds;
    const char* stamp;
  } rows[] = {
      {"the epoch", 0, 0, "1970-01-01 00:00:00 "},
      {"a leap day", 951782400 + 3600, 0, "2000-02-29 01:00:00 "},
      {"east of Greenwich, into the next day", 951782400 - 60, 2 * 3600, "2000-02-29 01:59:00 "},
      {"west of Greenwich, back into the day before", 951782400 + 59, -5 * 3600,
       "2000-02-28 19:00:59 "},
      {"the last second of a year", 1704067199, 0, "2023-12-31 23:59:59 "},
      {"a century that is no leap year", 4107542400, 0, "2100-03-01 00:00:00 "},
      {"before the epoch, west", 0, -1, "1969-12-31 23:59:59 "},
  };
  for (const Row& row : rows) {
    char out[21] = {};
    formatLogTimestamp(row.utc_seconds, row.offset_seconds, out);
    EXPECT_EQ(std::string(out, 20), row.stamp) << row.name;
  }
}

// Against the C library's own local time, for this moment, in zones on
// both sides of Greenwich and with a half hour in the offset (POSIX zone
// texts, which need no time zone files).
TEST(LogTimestamp, AgreesWithLocaltime) {
  const char* saved = std::getenv("TZ");
  const std::string old = saved != nullptr ? saved : "";
  for (const char* zone : {"UTC0", "<+0545>-5:45", "<-0330>+3:30"}) {
    setenv("TZ", zone, 1);
    tzset();
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%d %H:%M:%S ", &tm);
    char out[21] = {};
    formatLogTimestamp(now, static_cast<int>(tm.tm_gmtoff), out);
    EXPECT_EQ(std::string(out, 20), want) << zone;
  }
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(LogService, AFileGetsStampedLinesAppendedAndOneSignalLine) {
  const fs::path path = dir_ / "artdesk.log";
  std::ofstream(path) << "before\n";
  std::string error;
  ASSERT_TRUE(openLog(LogDestination::kFile, path.string(), error)) << error;
  EXPECT_EQ(writeLogLine("node 3: call from \"Ann\"", LogPriority::kInfo), 0);
  armSignalLogLine("node 3: call ended: ");
  writeSignalLogLine(15);
  writeSignalLogLine(15);  // once only
  armSignalLogLine("node 4: call ended: ");
  armSignalLogLine("");  // disarmed
  writeSignalLogLine(9);

  const std::string text = readFile(path);
  ASSERT_EQ(text.rfind("before\n", 0), 0u) << text;
  const std::string rest = text.substr(7);
  // "YYYY-MM-DD HH:MM:SS " and the line, twice.
  const std::size_t second = rest.find('\n') + 1;
  ASSERT_NE(second, 0u) << rest;
  EXPECT_EQ(rest.substr(20, second - 20), "node 3: call from \"Ann\"\n");
  EXPECT_EQ(rest.substr(second + 20), "node 3: call ended: signal 15\n");
  for (std::size_t at : {std::size_t{0}, second}) {
    const std::string stamp = rest.substr(at, 20);
    EXPECT_TRUE(stamp[4] == '-' && stamp[7] == '-' && stamp[10] == ' ' && stamp[13] == ':' &&
                stamp[16] == ':' && stamp[19] == ' ')
        << stamp;
  }
}

TEST_F(LogService, StderrGetsTheNameInFrontAndNothingElse) {
  CapturedStderr err;
  std::string error;
  ASSERT_TRUE(openLog(LogDestination::kStderr, "", error));
  writeLogLine("node 1: call from \"Ann\"", LogPriority::kInfo);
  writeLogLine("node 1: call ended: runtime error 5", LogPriority::kError);
  armSignalLogLine("node 1: call ended: ");
  writeSignalLogLine(2);
  EXPECT_EQ(err.take(),
            "artdesk: node 1: call from \"Ann\"\n"
            "artdesk: node 1: call ended: runtime error 5\n"
            "artdesk: node 1: call ended: signal 2\n");
}

TEST_F(LogService, ClosedOrUnopenedItWritesNothing) {
  CapturedStderr err;
  EXPECT_FALSE(logOpen());
  EXPECT_EQ(writeLogLine("x", LogPriority::kInfo), 0);
  armSignalLogLine("node 1: call ended: ");
  writeSignalLogLine(11);
  EXPECT_EQ(err.take(), "");
}

TEST_F(LogService, AFileThatCannotBeOpenedSaysWhy) {
  std::string error;
  EXPECT_FALSE(openLog(LogDestination::kFile, (dir_ / "gone/artdesk.log").string(), error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(logOpen());
}

// A write the file system cuts short (a full disk) is reported, not retried
// (a second write could land after another process's line).
TEST_F(LogService, AShortWriteIsAFullDisk) {
  const fs::path path = dir_ / "artdesk.log";
  std::string error;
  ASSERT_TRUE(openLog(LogDestination::kFile, path.string(), error)) << error;
  const std::string long_line(3000, 'x');
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int first = writeLogLine(long_line, LogPriority::kInfo);   // 1000 of 3021 bytes
    const int second = writeLogLine(long_line, LogPriority::kInfo);  // none at all
    _exit(first == ENOSPC && second == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(fs::file_size(path), 1000u);
}

}  // namespace
}  // namespace host
