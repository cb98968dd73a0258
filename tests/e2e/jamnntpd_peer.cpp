/*
 * Runs a jamnntpd child process on configuration files written into a test directory, and talks
 * NNTP to it over loopback. The constructor writes the files and forks; waitUntilListening then
 * polls the child's descriptors and the kernel's socket tables until a listening port turns up,
 * and that port is what a client connects to. On the client side every command sends a line and
 * reads a status line through one shared receive buffer, so answers have to be consumed in the
 * order they were asked for. Article text passes from readBlock through parseArticle and, for
 * flowed text, unflow. Failures come back as assertion results carrying the server's output or the
 * transcript where that helps.
 */
#include "jamnntpd_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <set>
#include <sstream>
#include <thread>

#include "support/file_bytes.h"
#include "support/loopback_socket.h"

namespace e2e_nntp {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::readText;
using test_support::writeText;

namespace {

// The inodes of the sockets among a process's descriptors.
std::set<unsigned long> socketInodes(pid_t pid) {
  std::set<unsigned long> inodes;
  const fs::path fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  // With an error_code a directory that can't be opened gives an empty range instead of an
  // exception, so a process that is gone yields an empty set.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fd_dir, ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    // A descriptor may be closed between the listing and the reading of its link; it is skipped.
    if (ec) continue;
    const std::string t = target.string();
    unsigned long inode = 0;
    // A socket's link reads like "socket:[48213]", which gives 48213; files, pipes and devices
    // don't match the pattern.
    if (std::sscanf(t.c_str(), "socket:[%lu]", &inode) == 1) inodes.insert(inode);
  }
  return inodes;
}

// The local port of a socket in LISTEN state (st 0A) in a /proc/net/tcp
// table whose inode is one of `inodes`; 0 if none.
std::uint16_t listeningPort(const std::string& table, const std::set<unsigned long>& inodes) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    // The inode is the tenth column. The nine before it are read as text only to get past them.
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    const std::size_t colon = local.rfind(':');
    if (state != "0A" || colon == std::string::npos || inodes.count(inode) == 0) continue;
    // Address and port are hexadecimal: "0100007F:1F90" gives "1F90", which is port 8080. An IPv6
    // address in tcp6 is one run of hex digits, so the last colon is the right one there too.
    return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
  }
  return 0;
}

// Changes A to Z only, whatever the locale, which is enough for header names and the Content-Type
// value.
std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool jamnntpdInstalled() { return access(kJamnntpdPath, X_OK) == 0; }

JamNntpd::JamNntpd(const fs::path& dir, const ServedArea& area) : dir_(dir) {
  writeText(dir / "allow", "127.0.0.1 * -\n");
  writeText(dir / "users", "");
  // For the area {"ARTREQ", "/tmp/a", true} with the default aka the line is "$ARTREQ A 1:2/3
  // /tmp/a".
  writeText(dir / "groups", (area.local ? "$" : "") + area.group + " A " + area.aka + " " +
                                area.base.string() + "\n");
  // CP437 as the CHRS kludge "IBMPC" names it, shown as UTF-8; a text
  // without a kludge is Latin-1, left as it is.
  writeText(dir / "xlat",
            "chsdir /usr/share/jamnntpd/unicode/xlat\n"
            "defaultread LATIN-1\n"
            "read CP437 utf-8 437_utf.chs\n"
            "read LATIN-1 iso-8859-1\n"
            "readalias IBMPC CP437\n"
            "defaultpost iso-8859-1\n"
            "post iso-8859-1 LATIN-1\n");
  // These strings own the bytes that argv points into, so the vector must stay unchanged until the
  // exec. Both are built before the fork because allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> argv_text = {kJamnntpdPath,
                                        "-port",
                                        "0",
                                        "-max",
                                        "2",
                                        "-allow",
                                        (dir / "allow").string(),
                                        "-groups",
                                        (dir / "groups").string(),
                                        "-users",
                                        (dir / "users").string(),
                                        "-xlat",
                                        (dir / "xlat").string(),
                                        "-logfile",
                                        (dir / "log").string(),
                                        "-noecholog",
                                        "-noencode"};
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string console = (dir / "console").string();
  // The close-on-exec flag stays with these two descriptors; the copies dup2 makes on 0, 1 and 2
  // don't have it and survive the exec.
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out_fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until the exec; it keeps none of the
    // test's descriptors.
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    // A listening socket inherited from the test would count among this process's inodes and its
    // port could be taken for jamnntpd's. Where close_range fails, descriptors 3 to 1023 are
    // closed one by one.
    if (close_range(3, UINT_MAX, 0) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    execv(argv[0], argv.data());
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
    // from the test; the parent then sees the raw wait status 127 * 256 = 32512.
    _exit(127);
  }
  if (null_fd >= 0) close(null_fd);
  if (out_fd >= 0) close(out_fd);
  if (pid < 0) {
    // With exited_ set, running() never calls waitpid with pid_ still -1, which would reap any
    // child of the test.
    exited_ = true;
    return;
  }
  pid_ = pid;
}

JamNntpd::~JamNntpd() {
  if (exited_ || pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + test_support::kEventWait;
  // running() also reaps the child, so a server that ends on SIGTERM is already collected when the
  // loop stops.
  while (running() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!exited_) {
    kill(pid_, SIGKILL);
    int status = 0;
    // The wait blocks, since SIGKILL can't be ignored, and starts again when a signal interrupts
    // it.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Once the child is reaped its pid may be given to another process, so exited_ bars every later
// waitpid and kill. The status is kept raw, as waitpid gives it.
bool JamNntpd::running() {
  if (exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    exit_status_ = status;
  }
  return !exited_;
}

std::string JamNntpd::output() const {
  return "jamnntpd printed:\n" + readText(dir_ / "console") + "and logged:\n" +
         readText(dir_ / "log");
}

testing::AssertionResult JamNntpd::waitUntilListening(std::uint16_t& port, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // This table covers the whole network namespace, not just the one process, hence the match
  // against the process's own inodes.
  const std::string net = "/proc/" + std::to_string(pid_) + "/net/";
  for (;;) {
    // Asked first in each round, so a failed exec or a rejected configuration is reported at once
    // rather than after the full timeout.
    if (!running()) {
      return testing::AssertionFailure()
             << "jamnntpd ended before it listened (status " << exit_status_ << ")\n"
             << output();
    }
    const std::set<unsigned long> inodes = socketInodes(pid_);
    if (!inodes.empty()) {
      for (const char* table : {"tcp", "tcp6"}) {
        // The caller's port is overwritten by each look and stays 0 until a listening socket is
        // found.
        port = listeningPort(readText(net + table), inodes);
        if (port != 0) return testing::AssertionSuccess();
      }
    }
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "jamnntpd did not listen in time\n" << output();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string> Article::header(std::string_view name) const {
  const std::string wanted = lowerAscii(name);
  for (const auto& [n, v] : headers) {
    if (lowerAscii(n) == wanted) return v;
  }
  return std::nullopt;
}

std::vector<std::string> unflow(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool joining = false;
  for (std::string line : lines) {
    // Stuffing is removed before the line is joined or tested. {"one ", " two", "end"} becomes
    // {"one two", "end"}: the space that ends "one " stays as the word gap, and the one before
    // "two" goes.
    if (!line.empty() && line[0] == ' ') line.erase(0, 1);
    if (joining) {
      // joining is set only after a line has been stored, so out is not empty here.
      out.back() += line;
    } else {
      out.push_back(line);
    }
    // A line ending in a space flows into the next; the signature
    // separator "-- " does not.
    joining = !line.empty() && line.back() == ' ' && line != "-- ";
  }
  return out;
}

Article parseArticle(const std::vector<std::string>& lines) {
  Article a;
  std::size_t i = 0;
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& line = lines[i];
    // The loop condition rules out empty lines, so line[0] exists. A continuation keeps its
    // leading blank: "Subject: a" followed by " b" gives "a b".
    if ((line[0] == ' ' || line[0] == '\t') && !a.headers.empty()) {
      a.headers.back().second += line;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    a.headers.emplace_back(line.substr(0, colon), line.substr(value));
  }
  // Without an empty line i is already at the end, and the body comes out empty.
  if (i < lines.size()) ++i;  // the empty line between head and body
  a.body.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
  const std::string type = lowerAscii(a.header("Content-Type").value_or(""));
  if (type.find("format=flowed") != std::string::npos) a.body = unflow(a.body);
  return a;
}

NntpClient::NntpClient(std::uint16_t port, int timeout_ms) : timeout_ms_(timeout_ms) {
  const int s = test_support::connectToLoopback(port);
  // fd_ stays -1, and the first read or command reports "not connected".
  if (s < 0) return;
  // Non-blocking, so that only poll waits and the deadlines hold even if a reported readiness
  // proves stale.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  fd_ = s;
}

NntpClient::~NntpClient() {
  if (fd_ >= 0) close(fd_);
}

// Takes one line from pending_ and receives more only when no whole line is there. If "211 3 1
// 3\r\n220" has arrived, the line is "211 3 1 3" and "220" stays for the next call. The deadline
// covers the whole line, not each receive.
testing::AssertionResult NntpClient::readLine(std::string& line) {
  if (fd_ < 0) return testing::AssertionFailure() << "not connected";
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    const std::size_t end = pending_.find("\r\n");
    if (end != std::string::npos) {
      line = pending_.substr(0, end);
      pending_.erase(0, end + 2);
      transcript_ += "S: " + line + "\n";
      return testing::AssertionSuccess();
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return testing::AssertionFailure() << "no whole line from the server in time; so far:\n"
                                         << transcript_ << pending_;
    }
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left decides.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[8192];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return testing::AssertionFailure() << "the server closed the connection; so far:\n"
                                         << transcript_ << pending_;
    } else if (errno != EAGAIN && errno != EINTR) {
      return testing::AssertionFailure() << "recv: " << std::strerror(errno);
    }
  }
}

testing::AssertionResult NntpClient::greeting() {
  std::string status;
  if (auto r = readLine(status); !r) return r;
  if (status.rfind("200 ", 0) != 0 && status.rfind("201 ", 0) != 0) {
    return testing::AssertionFailure() << "greeting: " << status;
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult NntpClient::command(const std::string& line, std::string& status) {
  if (fd_ < 0) return testing::AssertionFailure() << "not connected";
  transcript_ += "C: " + line + "\n";
  std::string bytes = line + "\r\n";
  // A view into bytes, which must therefore outlive the loop; it shrinks as send accepts part of
  // the line.
  std::string_view rest = bytes;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  while (!rest.empty()) {
    const ssize_t n = send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return testing::AssertionFailure() << "send " << line << ": " << std::strerror(errno);
    } else if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "the server took no command in time";
    } else {
      pollfd p{fd_, POLLOUT, 0};
      // Waits in short slices so that the deadline is looked at again even when the socket never
      // becomes writable.
      poll(&p, 1, 50);
    }
  }
  return readLine(status);
}

testing::AssertionResult NntpClient::readBlock(std::vector<std::string>& lines) {
  lines.clear();
  for (;;) {
    std::string line;
    if (auto r = readLine(line); !r) return r;
    // The terminator is tested before unstuffing: a text line "." arrives as ".." and must not end
    // the block.
    if (line == ".") return testing::AssertionSuccess();
    if (!line.empty() && line[0] == '.') line.erase(0, 1);
    lines.push_back(line);
  }
}

testing::AssertionResult NntpClient::group(const std::string& name, GroupAnswer& answer) {
  std::string status;
  if (auto r = command("GROUP " + name, status); !r) return r;
  unsigned long count = 0, first = 0, last = 0;
  // A refusal such as a 411 status fails to match "211" and is reported with its text. Anything
  // after the three numbers is ignored.
  if (std::sscanf(status.c_str(), "211 %lu %lu %lu", &count, &first, &last) != 3) {
    return testing::AssertionFailure() << "GROUP " << name << ": " << status;
  }
  answer = {static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(first),
            static_cast<std::uint32_t>(last)};
  return testing::AssertionSuccess();
}

testing::AssertionResult NntpClient::article(std::uint32_t number, Article& answer) {
  std::string status;
  if (auto r = command("ARTICLE " + std::to_string(number), status); !r) return r;
  // Only a 220 status is followed by a block; reading one after an error status would wait until
  // the timeout.
  if (status.rfind("220 ", 0) != 0) {
    return testing::AssertionFailure() << "ARTICLE " << number << ": " << status;
  }
  std::vector<std::string> lines;
  if (auto r = readBlock(lines); !r) return r;
  answer = parseArticle(lines);
  return testing::AssertionSuccess();
}

testing::AssertionResult NntpClient::quit() {
  std::string status;
  if (auto r = command("QUIT", status); !r) return r;
  if (status.rfind("205", 0) != 0) return testing::AssertionFailure() << "QUIT: " << status;
  return testing::AssertionSuccess();
}

std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> servedMessages(
    const GroupAnswer& group, std::uint32_t index_records, std::uint32_t base_number) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> served;
  // Integer division drops an odd last record: 5 records give a count of 2, and with base 1
  // articles 1 and 2 are messages 1 and 3.
  const bool sixteen_byte_stride = group.count == index_records / 2;
  const bool whole_index = group.count == index_records;
  if (!sixteen_byte_stride && !whole_index) return std::nullopt;
  // An empty group has no number range to check, and base_number + count - 1 would fall below the
  // base.
  if (group.count == 0) return served;
  if (group.first != base_number || group.last != base_number + group.count - 1) {
    return std::nullopt;
  }
  for (std::uint32_t k = group.first; k <= group.last; ++k) {
    served.emplace_back(k, whole_index ? k : base_number + 2 * (k - base_number));
  }
  return served;
}

}  // namespace e2e_nntp
