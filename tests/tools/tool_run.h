// Running artdesk-sysop from a test, and the small things its tests share:
// a temporary directory, files as bytes, drop files built from named
// lines, and the cells of a printed table.
//
// A run gets a clean environment (only what the run names, plus the
// sanitizer settings), descriptors the test hands to it at given numbers
// and nothing else above stderr, and collects stdout, stderr and the exit
// code (128 + the signal for a program killed by one). A test running as
// root may run the tool as another user (`as`, e.g. otherUser()).
//
//   ToolRun r = runTool({"node", "show", path});
//   EXPECT_EQ(r.exit_code, 0) << r.err;
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/file_bytes.h"

namespace tools_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct ToolRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string program = ARTDESK_SYSOP_EXE;
  std::vector<std::string> env;  // "NAME=value"
  fs::path cwd;                  // empty: the test's own
  // (descriptor in the child, descriptor of the test); the child's stdin
  // is /dev/null unless 0 is named here, its stdout the collected pipe
  // unless 1 is.
  std::vector<std::pair<int, int>> fds;
  // The user the tool runs as (with that group and no others); unset: the
  // test's own. Needs root.
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> as;
};

// An unprivileged user for a run as another user: nobody's, or 65534.
inline RunOptions::User otherUser() {
  if (const passwd* nobody = getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
  return {65534, 65534};
}

inline std::vector<std::string> baseEnvironment() {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
  }
  return env;
}

inline ToolRun runTool(const std::vector<std::string>& args, RunOptions run = {}) {
  std::vector<std::string> argv_text = {run.program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<std::string> env_text = baseEnvironment();
  env_text.insert(env_text.end(), run.env.begin(), run.env.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string dir = run.cwd.string();

  ToolRun result;
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The handed descriptors go
    // far up first, so no move overwrites another.
    int high = 900;
    std::vector<std::pair<int, int>> moved;
    for (const auto& [child_fd, parent_fd] : run.fds) {
      if (dup2(parent_fd, high) < 0) _exit(126);
      moved.emplace_back(child_fd, high++);
    }
    dup2(null_fd, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const auto& [child_fd, temporary] : moved) {
      if (dup2(temporary, child_fd) < 0) _exit(126);
    }
    // Nothing else of the test's reaches the child.
    for (int fd = 3; fd < 1024; ++fd) {
      bool wanted = false;
      for (const auto& [child_fd, temporary] : moved) wanted = wanted || child_fd == fd;
      if (!wanted) close(fd);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(125);
    if (run.as &&
        (setgroups(0, nullptr) != 0 || setresgid(run.as->gid, run.as->gid, run.as->gid) != 0 ||
         setresuid(run.as->uid, run.as->uid, run.as->uid) != 0)) {
      _exit(124);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(null_fd);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "artdesk-tools-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& relative) const { return path_ / relative; }

 private:
  fs::path path_;
};

using test_support::readBytes;
using test_support::readText;
using test_support::recordBytes;
using test_support::writeBytes;
using test_support::writeText;

// The eleven lines of a DOOR32.SYS, by name; lines() in file order.
struct DropLines {
  std::string comm_type = "0";
  std::string handle = "0";
  std::string baud = "38400";
  std::string bbs_id = "Test BBS";
  std::string user_record = "1";
  std::string real_name = "Ada Lovelace";
  std::string alias = "";
  std::string security = "20";
  std::string minutes = "60";
  std::string emulation = "1";
  std::string node = "1";

  std::vector<std::string> lines() const {
    return {comm_type, handle,   baud,    bbs_id,    user_record, real_name,
            alias,     security, minutes, emulation, node};
  }
};

inline std::string joinLines(const std::vector<std::string>& lines, const std::string& eol) {
  std::string text;
  for (const auto& line : lines) text += line + eol;
  return text;
}

// A printed table row split into its cells (columns stand two or more
// blanks apart).
inline std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  std::size_t blanks = 0;
  for (const char c : row) {
    if (c == ' ') {
      ++blanks;
      continue;
    }
    if (blanks >= 2 && !cell.empty()) {
      out.push_back(cell);
      cell.clear();
    } else if (blanks == 1 && !cell.empty()) {
      cell += ' ';
    }
    blanks = 0;
    cell += c;
  }
  if (!cell.empty()) out.push_back(cell);
  return out;
}

// The rows of a printed table after its header, as cells.
inline std::vector<std::vector<std::string>> tableRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    rows.push_back(cells(line));
  }
  return rows;
}

// `node show` output as name -> value.
inline std::map<std::string, std::string> shownFields(const std::string& out) {
  std::map<std::string, std::string> fields;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return fields;
}

// Lines of a text, without their line ends.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

}  // namespace tools_test
