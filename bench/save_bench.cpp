// Sixteen nodes saving a request to all artists at the same moment, as
// whole processes: a scratch BBS tree with a roster of N artists, sixteen
// headless doors (ARTDESK_CONSOLE=none) each with its caller on a
// socketpair (ARTDESK_COM1=fd:3). Every caller composes a request to all
// artists and stops at the save question; then all answer Y together.
//
//   BM_SaveToAllArtists/<N>  the time from a caller's Y to the line that
//                            says the bulletin is done, as that caller sees
//                            it: the slowest and the median of the sixteen
//                            (seconds), and the saves that did not come
//                            through (a door that ended otherwise, such as
//                            the lock's runtime error 33)
//
// ARTDESK_BENCH_EXE names another door binary to measure (an older build,
// say) instead of the one built with this benchmark.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/node_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 16;

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

std::string doorProgram() {
  const char* other = std::getenv("ARTDESK_BENCH_EXE");
  return other != nullptr ? other : ARTDESK_EXE;
}

// A BBS tree for nodes 1..16 on drive C: with a roster of `artists`.
struct Tree {
  fs::path root;
  explicit Tree(int artists) {
    std::string pattern = (fs::temp_directory_path() / "artdesk-save-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (const char* d : {"BBS", "DOOR", "MSG/Msgbase", "DESK"}) fs::create_directories(root / d);
    records::NodeConfig config;
    config.setDoorDirectory("C:\\DOOR");
    config.setCaptureDirectory("C:\\DOOR");
    config.setComPort(1);
    std::string roster;
    for (int i = 0; i < artists; ++i) {
      records::ArtistRecord a;
      a.setName("Artist " + std::to_string(i + 1));
      a.setGroup("Group");
      a.setQuote("Quote");
      roster.append(a.bytes.begin(), a.bytes.end());
    }
    writeFile(root / "DOOR/Brackvel.Cnf", roster);
    for (int node = 1; node <= kNodes; ++node) {
      writeFile(root / "BBS" / ("CONFIG." + std::to_string(node)),
                std::string(config.bytes.begin(), config.bytes.end()));
      records::DoorInfo info;
      info.setCallerName("Caller " + std::to_string(node));
      info.setSecondsLeft(7200);
      info.setTerminalMode("ANS");
      info.setLocalMode(false);
      info.setPageLength(250);
      info.setMessageDirectory("C:\\MSG");
      info.setBaudRate(38400);
      writeFile(root / "DOOR" / ("QVDOOR." + std::to_string(node)),
                std::string(info.bytes.begin(), info.bytes.end()));
    }
  }
  ~Tree() {
    if (std::getenv("ARTDESK_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
  std::size_t headers() const {
    std::error_code ec;
    const auto size = fs::file_size(root / "MSG/Msgbase/Headers.Dat", ec);
    return ec ? 0 : static_cast<std::size_t>(size / records::MessageHeader::kSize);
  }
};

// One node's door and its caller.
struct Node {
  pid_t pid = -1;
  int caller = -1;
  int status = -1;
  std::string seen;        // what the door sent, escape sequences taken out
  std::size_t looked = 0;  // where the next wait looks from
  int escape = 0;          // 0 text, 1 after ESC, 2 in ESC [

  Node(const Tree& tree, int node) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    std::vector<std::string> env = {"ARTDESK_CONSOLE=none", "ARTDESK_DRIVE_C=" + tree.root.string(),
                                    "SYSTEM=C:\\BBS", "ARTDESK_COM1=fd:3"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[0], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errors = (tree.root / ("stderr" + std::to_string(node) + ".txt")).string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0644);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = doorProgram(), number = std::to_string(node);
    char* argv[] = {exe.data(), number.data(), nullptr};
    // posix_spawn has no chdir before glibc 2.29's _np form: the spawns
    // happen one after another, from the main thread.
    const fs::path here = fs::current_path();
    fs::current_path(tree.root / "DESK");
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) std::abort();
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[0]);
    caller = pair[1];
  }
  ~Node() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait();
    }
    if (caller >= 0) close(caller);
  }
  void wait() {
    if (pid <= 0) return;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  void send(const std::string& bytes) {
    (void)::send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Waits until `text` comes after what the last wait found, answering NS
  // to every More prompt on the way (the list of artists is long).
  bool waitFor(const std::string& text, int timeout_s) {
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
    std::size_t more_from = looked;
    char buffer[65536];
    for (;;) {
      if (const std::size_t at = seen.find(text, looked); at != std::string::npos) {
        looked = at + text.size();
        return true;
      }
      if (const std::size_t at = seen.find("More(Y/n/ns)? ", more_from); at != std::string::npos) {
        more_from = at + 1;
        send("ns\r");
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) return false;
      for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    }
  }
  void take(char c) {
    switch (escape) {
      case 0:
        if (c == '\x1b') {
          escape = 1;
        } else {
          seen.push_back(c);
        }
        return;
      case 1:
        escape = c == '[' ? 2 : 0;
        return;
      default:
        if (!((c >= '0' && c <= '9') || c == ';')) escape = 0;
        return;
    }
  }
};

// Up to the save question of a request to all `artists`.
bool composeToAll(Node& node, int artists) {
  constexpr int kStepS = 120;  // sixteen doors start and list at once
  if (!node.waitFor("(1-5) >: ", kStepS)) return false;
  node.send("1\r");
  const std::string all = std::to_string(artists + 1);
  if (!node.waitFor("(1-" + all + ") >: ", kStepS)) return false;
  node.send(all + "\r");
  if (!node.waitFor("? ... : ", kStepS)) return false;
  node.send("A dragon\r");
  if (!node.waitFor("ends.", kStepS) || !node.waitFor(": ", kStepS)) return false;
  node.send("with wings\r");
  if (!node.waitFor(": ", kStepS)) return false;
  node.send("\r");
  return node.waitFor("(y/N)? ", kStepS);
}

void BM_SaveToAllArtists(benchmark::State& state) {
  const int artists = static_cast<int>(state.range(0));
  std::vector<double> slowest, medians;
  int failed = 0;
  for (auto _ : state) {
    Tree tree(artists);
    std::vector<std::unique_ptr<Node>> nodes;
    for (int n = 1; n <= kNodes; ++n) nodes.push_back(std::make_unique<Node>(tree, n));
    std::vector<double> seconds(kNodes, -1);
    std::latch ready(kNodes);
    std::vector<std::thread> threads;
    for (int i = 0; i < kNodes; ++i) {
      threads.emplace_back([&, i] {
        Node& node = *nodes[static_cast<std::size_t>(i)];
        const bool composed = composeToAll(node, artists);
        ready.arrive_and_wait();
        if (!composed) return;
        const auto sent = Clock::now();
        node.send("y\r");
        if (!node.waitFor("Updating Request Bulletin ... Done", 900)) return;
        seconds[static_cast<std::size_t>(i)] =
            std::chrono::duration<double>(Clock::now() - sent).count();
        if (node.waitFor("(1-5) >: ", 60)) node.send("5\r");
      });
    }
    for (auto& t : threads) t.join();
    std::vector<double> saved;
    for (int i = 0; i < kNodes; ++i) {
      Node& node = *nodes[static_cast<std::size_t>(i)];
      node.wait();
      const bool ok = seconds[static_cast<std::size_t>(i)] >= 0 && WIFEXITED(node.status) &&
                      WEXITSTATUS(node.status) == 0;
      if (ok) {
        saved.push_back(seconds[static_cast<std::size_t>(i)]);
      } else {
        ++failed;
      }
    }
    std::sort(saved.begin(), saved.end());
    if (!saved.empty()) {
      slowest.push_back(saved.back());
      medians.push_back(saved[saved.size() / 2]);
    }
    state.counters["messages"] = static_cast<double>(tree.headers());
  }
  std::sort(slowest.begin(), slowest.end());
  std::sort(medians.begin(), medians.end());
  // The middle iteration of each figure.
  state.counters["slowest_s"] = slowest.empty() ? -1 : slowest[slowest.size() / 2];
  state.counters["median_s"] = medians.empty() ? -1 : medians[medians.size() / 2];
  state.counters["failed_saves"] = failed;
}
BENCHMARK(BM_SaveToAllArtists)
    ->Arg(300)
    ->Arg(1000)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
