// The door as a whole process, measured as a sysop would: a node's BBS tree
// in a scratch directory, the artdesk binary run over it, the caller on a
// socketpair (fd:3), the door headless. One figure per benchmark, reported
// as counters:
//
//   BM_IdleDoor           CPU of a door waiting at the menu for 10 s, remote
//                         and local, from the menu on; goal < 0.001 of a core
//   BM_KeyEcho            caller key to its echo on the line, 1000 keys at a
//                         line prompt; goal median < 300 us, p99 < 2000 us
//   BM_Display            a 10000-byte colour display file to the caller,
//                         bytes per second, against `cat` of the same file into
//                         the same kind of socket, in the same run; goal >= 0.5
//   BM_StartUp            start of the process to the menu: its first byte
//                         on the line (remote), the prompt on the sysop's
//                         screen (local)
//   BM_CallMemory         peak RSS of a whole call with a saved request; goal < 6 MiB
//   BM_FloodMemory        resident memory after 1 s and at the end of a caller
//                         flooding the line (ARTDESK_FLOOD_SECONDS, default 60)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "records/node_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double microsecondsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A scratch BBS tree for node 1 on drive C:.
struct Tree {
  fs::path root;
  explicit Tree(bool remote) {
    std::string pattern = (fs::temp_directory_path() / "artdesk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (const char* d : {"BBS", "DOOR", "MSG/Msgbase", "DESK"}) fs::create_directories(root / d);
    records::NodeConfig config;
    config.setDoorDirectory("C:\\DOOR");
    config.setCaptureDirectory("C:\\DOOR");
    config.setComPort(1);
    writeFile(root / "BBS/CONFIG.1", std::string(config.bytes.begin(), config.bytes.end()));
    records::DoorInfo info;
    info.setCallerName("Bench Caller");
    info.setSecondsLeft(7200);
    info.setTerminalMode("ANS");
    info.setLocalMode(!remote);
    info.setStatusBarShown(true);
    info.setPageLength(250);
    info.setMessageDirectory("C:\\MSG");
    info.setBaudRate(38400);
    writeFile(root / "DOOR/QVDOOR.1", std::string(info.bytes.begin(), info.bytes.end()));
    writeFile(root / "DESK/Brackvel.Pcb", "@X0F-= Bench =-@X07\r\n");
  }
  ~Tree() {
    if (std::getenv("ARTDESK_BENCH_KEEP") == nullptr) fs::remove_all(root);
  }
};

struct Door {
  pid_t pid = -1;
  int caller = -1;  // the far end of the line (-1 in a local call)
  rusage usage{};
  int status = 0;

  Door(const Tree& tree, bool remote, const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env = {"ARTDESK_CONSOLE=none", "ARTDESK_DRIVE_C=" + tree.root.string(),
                                    "SYSTEM=C:\\BBS"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    int pair[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (remote) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
      env.push_back("ARTDESK_COM1=fd:3");
      posix_spawn_file_actions_adddup2(&actions, pair[0], 3);
      caller = pair[1];
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errors = (tree.root / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string dir = (tree.root / "DESK").string();
    // posix_spawn has no chdir before glibc 2.29's _np form: change here.
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ARTDESK_EXE, node = "1";
    char* argv[] = {exe.data(), node.data(), nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) std::abort();
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    if (pair[0] >= 0) close(pair[0]);
  }
  ~Door() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait();
    }
    if (caller >= 0) close(caller);
  }
  void wait() {
    if (pid <= 0) return;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
  // Reads what the door sent until `text` came; the bytes read.
  std::size_t readUntil(const std::string& text, std::string* got = nullptr) {
    std::string seen;
    char buffer[65536];
    while (seen.find(text) == std::string::npos) {
      pollfd p{caller, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    if (got != nullptr) *got = seen;
    return seen.size();
  }
  void send(const std::string& bytes) {
    if (::send(caller, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) std::abort();
  }
};

// Waits (at most 10 s) until the sysop's screen, as the door last dumped
// it, shows `text`.
void waitForScreenText(const fs::path& dump, const std::string& text) {
  const auto start = Clock::now();
  for (;;) {
    std::ifstream in(dump, std::ios::binary);
    const std::string screen((std::istreambuf_iterator<char>(in)), {});
    if (screen.find(text) != std::string::npos || microsecondsSince(start) > 10e6) return;
    usleep(100);
  }
}

// The menu prompt's last characters as the caller receives them (after
// its colour codes).
const std::string kMenuTail = ") >: ";

// CPU time the process has run, in seconds (the scheduler's own count, in
// nanoseconds: fine enough for a few milliseconds).
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  in >> ns;
  return ns / 1e9;
}

// A remote call (caller on a socketpair) and a local one, each waiting at
// the menu for 10 s, from the moment the menu is up.
void BM_IdleDoor(benchmark::State& state) {
  for (auto _ : state) {
    for (const bool remote : {true, false}) {
      Tree tree(remote);
      const fs::path dump = tree.root / "screen.txt";
      Door door(tree, remote, {"ARTDESK_SCREEN_DUMP=" + dump.string()});
      if (remote) {
        door.readUntil(kMenuTail);
      } else {
        waitForScreenText(dump, ") >:");
      }
      usleep(200'000);  // the last of the menu's drawing
      const double cpu_before = cpuSeconds(door.pid);
      const auto start = Clock::now();
      usleep(10'000'000);
      const double cpu_s = cpuSeconds(door.pid) - cpu_before;
      const double wall_s = microsecondsSince(start) / 1e6;
      kill(door.pid, SIGHUP);  // the BBS's hang-up: the call ends, QVDOOR is written
      door.wait();
      state.counters[remote ? "remote_cpu_per_wall_s" : "local_cpu_per_wall_s"] = cpu_s / wall_s;
    }
  }
}
BENCHMARK(BM_IdleDoor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_KeyEcho(benchmark::State& state) {
  for (auto _ : state) {
    Tree tree(true);
    Door door(tree, true);
    door.readUntil(kMenuTail);
    door.send("1\r");
    door.readUntil(") >: ");  // the artist choice (1-1)
    door.send("1\r");
    door.readUntil("? ... : ");  // the title: a line input of 40
    std::vector<double> us;
    // A backspace's echo: BS, blank, BS, each BS sent as BS, blank, BS.
    const std::string erase = "\b \b \b \b";
    for (int i = 0; i < 1000; ++i) {
      const bool letter = i % 2 == 0;
      const auto sent = Clock::now();
      door.send(letter ? "a" : "\b");
      door.readUntil(letter ? std::string("a") : erase);
      us.push_back(microsecondsSince(sent));
    }
    std::sort(us.begin(), us.end());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
}
BENCHMARK(BM_KeyEcho)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string colourDisplay(std::size_t bytes) {
  std::string out;
  int i = 0;
  while (out.size() < bytes) {
    out += "@X1F" + std::to_string(i) +
           " @X0Ea line of a display file @X03with @X05colours@X07 and text\r\n";
    ++i;
  }
  out.resize(bytes);
  return out;
}

void BM_Display(benchmark::State& state) {
  // Totals over the iterations, door and cat taking turns, so both see the
  // same machine.
  double door_bytes_total = 0, door_s_total = 0, cat_bytes_total = 0, cat_s_total = 0;
  for (auto _ : state) {
    Tree tree(true);
    const std::string display = colourDisplay(10000);
    writeFile(tree.root / "DESK/Brackvel.Art", display);
    Door door(tree, true);
    door.readUntil(kMenuTail);
    const auto sent = Clock::now();
    door.send("3\r");
    const std::size_t door_bytes = door.readUntil("Space to Resume");
    const double door_s = microsecondsSince(sent) / 1e6;
    door.send(" 5\r");

    // cat of the same file into a socketpair, from its start to its end.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    const std::string file = (tree.root / "DESK/Brackvel.Art").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[0], 1);
    std::string cat = "/bin/cat";
    char* argv[] = {cat.data(), const_cast<char*>(file.c_str()), nullptr};
    const auto started = Clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    close(pair[0]);
    std::size_t cat_bytes = 0;
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(pair[1], buffer, sizeof buffer);
      if (n <= 0) break;
      cat_bytes += static_cast<std::size_t>(n);
    }
    const double cat_s = microsecondsSince(started) / 1e6;
    int status = 0;
    waitpid(pid, &status, 0);
    close(pair[1]);
    posix_spawn_file_actions_destroy(&actions);
    door_bytes_total += static_cast<double>(door_bytes);
    door_s_total += door_s;
    cat_bytes_total += static_cast<double>(cat_bytes);
    cat_s_total += cat_s;
  }
  state.counters["door_bytes_per_s"] = door_bytes_total / door_s_total;
  state.counters["cat_bytes_per_s"] = cat_bytes_total / cat_s_total;
  state.counters["door_to_cat"] =
      (door_bytes_total / door_s_total) / (cat_bytes_total / cat_s_total);
}
BENCHMARK(BM_Display)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) {
    {
      Tree tree(true);
      const auto start = Clock::now();
      Door door(tree, true);
      char byte = 0;
      pollfd p{door.caller, POLLIN, 0};
      poll(&p, 1, 10000);
      if (read(door.caller, &byte, 1) != 1) std::abort();
      state.counters["remote_first_byte_ms"] = microsecondsSince(start) / 1000;
    }
    {
      Tree tree(false);
      const fs::path dump = tree.root / "screen.txt";
      const auto start = Clock::now();
      Door door(tree, false, {"ARTDESK_SCREEN_DUMP=" + dump.string()});
      waitForScreenText(dump, ") >:");
      state.counters["local_first_byte_ms"] = microsecondsSince(start) / 1000;
    }
  }
}
BENCHMARK(BM_StartUp)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallMemory(benchmark::State& state) {
  for (auto _ : state) {
    Tree tree(true);
    Door door(tree, true);
    door.readUntil(kMenuTail);
    for (const auto& [keys, wait] :
         std::vector<std::pair<std::string, std::string>>{{"1\r", ") >: "},
                                                          {"1\r", "? ... : "},
                                                          {"A cat\r", "ends."},
                                                          {"\r", ")? "},
                                                          {"y\r", kMenuTail}}) {
      door.send(keys);
      door.readUntil(wait);
    }
    door.send("5\r");
    door.wait();
    state.counters["peak_rss_kib"] = static_cast<double>(door.usage.ru_maxrss);
  }
}
BENCHMARK(BM_CallMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void BM_FloodMemory(benchmark::State& state) {
  int seconds = 60;
  if (const char* text = std::getenv("ARTDESK_FLOOD_SECONDS")) seconds = std::atoi(text);
  for (auto _ : state) {
    Tree tree(true);
    Door door(tree, true);
    door.readUntil(kMenuTail);
    fcntl(door.caller, F_SETFL, fcntl(door.caller, F_GETFL) | O_NONBLOCK);
    const std::string flood(65536, 'x');  // the menu's read of one character ignores the rest
    const auto start = Clock::now();
    long after_1s = -1;
    std::size_t sent = 0;
    char buffer[65536];
    while (microsecondsSince(start) < seconds * 1e6) {
      const ssize_t n = ::send(door.caller, flood.data(), flood.size(), MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      while (read(door.caller, buffer, sizeof buffer) > 0) {
      }
      if (after_1s < 0 && microsecondsSince(start) > 1e6) after_1s = residentKib(door.pid);
      usleep(100);
    }
    state.counters["rss_after_1s_kib"] = static_cast<double>(after_1s);
    state.counters["rss_at_end_kib"] = static_cast<double>(residentKib(door.pid));
    state.counters["flooded_mib"] = static_cast<double>(sent) / (1 << 20);
  }
}
BENCHMARK(BM_FloodMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
