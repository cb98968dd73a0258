// BbsTree: a temporary BBS tree mapped as drive C:, with node files built
// from named fields (CONFIG in C:\BBS, QVDOOR in C:\DOOR, capture in
// C:\CAP), and a way to run the artdesk binary over it headless
// (ARTDESK_CONSOLE=none), as a BBS starts it: a node number argument and
// SYSTEM naming the BBS directory. stdin and stdout are /dev/null; stderr
// (where a headless door puts its exit texts) is collected.
//
//   BbsTree tree;
//   tree.writeConfig(3);
//   tree.writeDoorInfo(3);
//   DoorRun r = tree.run({"3"});
//   EXPECT_EQ(r.exit_code, 0);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "records/node_files.h"
#include "support/file_bytes.h"

namespace e2e {

namespace fs = std::filesystem;

struct DoorRun {
  int exit_code = -1;
  std::string stderr_text;
};

using test_support::Bytes;
using test_support::readBytes;
using test_support::readText;
using test_support::recordBytes;
using test_support::textBytes;
using test_support::writeBytes;
using test_support::writeText;

// ArtistRecord: name (30) at 0, group (40) at 31, quote (55) at 72.
inline Bytes artistRecord(const std::string& name, const std::string& group,
                          const std::string& quote) {
  Bytes r(128);
  base::putString<30>(r, 0, name);
  base::putString<40>(r, 31, group);
  base::putString<55>(r, 72, quote);
  return r;
}

// RequestRecord: requester (30) at 0, artist (30) at 31, title (40) at 62.
inline Bytes requestRecord(const std::string& requester, const std::string& artist,
                           const std::string& title) {
  Bytes r(103);
  base::putString<30>(r, 0, requester);
  base::putString<30>(r, 31, artist);
  base::putString<40>(r, 62, title);
  return r;
}

// The sysop's line on stderr for a runtime error at a file the door found:
// the screen's text, then the Linux path its DOS name stands for.
//   runtimeErrorLine(101, "write", "C:\\DOOR\\Brackvel.Cnf", root / "DOOR/Brackvel.Cnf")
inline std::string runtimeErrorLine(int code, const std::string& operation,
                                    const std::string& dos_name, const fs::path& linux_path) {
  return "Runtime error " + std::to_string(code) + " at " + operation + " " + dos_name + ". (" +
         dos_name + " is " + linux_path.string() + ")\n";
}

// A whole call's BBS tree as drive C:, in a new temporary directory named
// "artdesk-<kind>-XXXXXX": C:\BBS, C:\DOOR, C:\CAP, C:\MSG\Msgbase and
// C:\DESK (where the door runs). Empty when it cannot be made.
inline fs::path makeCallTree(const std::string& kind) {
  std::string pattern = (fs::temp_directory_path() / ("artdesk-" + kind + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path root = pattern;
  for (const char* dir : {"BBS", "DOOR", "CAP", "MSG/Msgbase", "DESK"}) {
    fs::create_directories(root / dir);
  }
  return root;
}

// The node configuration of such a call: the door's files in C:\DOOR,
// captures in C:\CAP, the status bar bright white on blue.
inline records::NodeConfig callConfig() {
  records::NodeConfig config;
  config.setDoorDirectory("C:\\DOOR");
  config.setCaptureDirectory("C:\\CAP");
  config.setBarForeground(15);
  config.setBarBackground(1);
  return config;
}

// The door information of such a call. Every byte the door does not
// interpret carries a pattern, so the written-back record shows that it
// went back as it came; the caller has an hour left, 23-line pages, ANSI,
// the status bar shown, messages in C:\MSG, and no chat, carrier loss,
// capture or page alert yet.
inline records::DoorInfo callDoorInfo(const std::string& caller) {
  records::DoorInfo info;
  for (std::size_t i = 0; i < info.bytes.size(); ++i) {
    info.bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  info.setCallerName(caller);
  info.setPageLength(23);
  info.setSecondsLeft(3600);
  info.setSysopChatted(false);
  info.setCarrierLost(false);
  info.setStatusBarShown(true);
  info.setCaptureOn(false);
  info.setPageAlert(false);
  info.setTerminalMode("ANS");
  info.setMessageDirectory("C:\\MSG");
  return info;
}

// Root may write any file and any directory, so a test of a file or
// directory the door may not write runs the door as nobody (setpriv, from
// util-linux): the tree under `root` is opened to everyone and the answer
// is the command to put before the program. Not root: the door runs as the
// test's user and the prefix is empty. Nothing when setpriv is missing
// (skip the test then).
inline std::optional<std::vector<std::string>> otherUserPrefix(const fs::path& root) {
  if (geteuid() != 0) return std::vector<std::string>{};
  if (access("/usr/bin/setpriv", X_OK) != 0) return std::nullopt;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    fs::permissions(entry.path(), entry.is_directory()
                                      ? fs::perms::all
                                      : fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write |
                                            fs::perms::others_read | fs::perms::others_write);
  }
  fs::permissions(root, fs::perms::all);
  return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups"};
}

// How a run differs from the plain one.
struct RunOptions {
  // SYSTEM as given (unset when absent).
  std::optional<std::string> system = "C:\\BBS";
  // A command put before the program (one that runs it as another user).
  std::vector<std::string> prefix;
  // RLIMIT_FSIZE for the door, SIGXFSZ at its default (the door ignores
  // it), as on a full disk: a write past it is short. 0: no limit.
  std::uint64_t file_size_limit = 0;
};

class BbsTree {
 public:
  BbsTree() {
    std::string pattern = (fs::temp_directory_path() / "artdesk-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    fs::create_directories(root_ / "BBS");
    fs::create_directories(root_ / "DOOR");
    fs::create_directories(root_ / "CAP");
    config.setDoorDirectory("C:\\DOOR");
    config.setCaptureDirectory("C:\\CAP");
    info.setCallerName("Ada Lovelace");
    info.setSecondsLeft(3600);
    info.setTerminalMode("ANS");
    info.setLocalMode(true);
  }
  ~BbsTree() {
    std::error_code ec;
    fs::permissions(root_ / "DOOR", fs::perms::all, ec);
    fs::remove_all(root_, ec);
  }
  BbsTree(const BbsTree&) = delete;
  BbsTree& operator=(const BbsTree&) = delete;

  const fs::path& root() const { return root_; }
  fs::path path(const std::string& relative) const { return root_ / relative; }

  void writeConfig(int node, const std::string& dir = "BBS") const {
    writeBytes(root_ / dir / ("CONFIG." + std::to_string(node)), recordBytes(config));
  }
  void writeDoorInfo(int node) const {
    writeBytes(root_ / "DOOR" / ("QVDOOR." + std::to_string(node)), recordBytes(info));
  }

  // The prefix that runs the door as a user for whom file and directory
  // permissions hold (otherUserPrefix).
  std::optional<std::vector<std::string>> runAsOtherUser() const { return otherUserPrefix(root_); }

  // Runs artdesk with the arguments. Nobody types in a headless run, so a
  // call that starts ends through the 300-second inactivity limit; the
  // clock runs 1000 times faster for it.
  DoorRun run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    std::vector<std::string> env = {"ARTDESK_CONSOLE=none", "ARTDESK_DRIVE_C=" + root_.string(),
                                    "ARTDESK_CLOCK_SCALE=1000"};
    if (options.system) env.push_back("SYSTEM=" + *options.system);
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    }
    std::vector<std::string> argv_text = options.prefix;
    argv_text.push_back(ARTDESK_EXE);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    return spawn(argv_text, env, options.file_size_limit);
  }
  DoorRun run(const std::vector<std::string>& args, const std::optional<std::string>& system,
              const std::vector<std::string>& prefix = {}) const {
    RunOptions options;
    options.system = system;
    options.prefix = prefix;
    return run(args, options);
  }

  records::NodeConfig config;
  records::DoorInfo info;

 private:
  static DoorRun spawn(std::vector<std::string>& argv_text, std::vector<std::string>& env_text,
                       std::uint64_t file_size_limit) {
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int err_pipe[2];
    if (pipe(err_pipe) != 0) std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err_pipe[1], 2);
      close(err_pipe[0]);
      if (file_size_limit != 0) {
        signal(SIGXFSZ, SIG_DFL);
        rlimit limit{static_cast<rlim_t>(file_size_limit), static_cast<rlim_t>(file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(err_pipe[1]);
    DoorRun result;
    if (pid < 0) {
      close(err_pipe[0]);
      return result;
    }
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(err_pipe[0], buffer, sizeof buffer);
      if (n > 0) {
        result.stderr_text.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  fs::path root_;
};

}  // namespace e2e
