// The door as a whole process, measured as a sysop would: a node's BBS tree
// in a scratch directory, the artdesk binary run over it, the caller on a
// socketpair (fd:3), the door headless unless a benchmark says otherwise.
// One figure per benchmark, reported as counters (--benchmark_counters_tabular=true
// gives each its column):
//
//   BM_IdleDoor           CPU (percent of a core) and wake-ups per second of a
//                         door waiting at the menu for 10 s, from the menu on:
//                         remote and local, headless and with the status bar
//                         drawn on a terminal (a pty the benchmark reads);
//                         goal < 0.02% and about one wake-up a second with
//                         the bar, fewer without; ARTDESK_IDLE_SECONDS
//                         shortens the wait
//   BM_KeyEcho            caller key to its echo on the line, 500 keys 4 ms
//                         apart at a line prompt: median and p99 (goal < 100
//                         and < 500 us), the door's CPU and wake-ups per key
//                         (goal < 100 us of CPU), against cat echoing them
//   BM_StartUp            start of the process to the menu: its first byte
//                         on the line (remote), the prompt on the sysop's
//                         screen (local), and the CPU from exec to waiting
//                         at the menu (goal < 1.5 ms) against /bin/true's
//   BM_Display            a 10000-byte colour display file to the caller,
//                         bytes per second, against `cat` of the same file into
//                         the same kind of socket, in the same run; goal >= 0.5
//   BM_DisplayStreamed    40 redraws of a long colour screen (menu key to the
//                         pause prompt, 40 times) against one `cat` of the
//                         same bytes into the same kind of socket, in turns;
//                         also the door's CPU per MB sent (goal: half the
//                         older door's or less)
//   BM_PacedDisplay       a long display on a paced line (,pace) at 115200
//                         bit/s: the door's CPU per wall second (goal < 2%),
//                         its wake-ups, and the bytes' rate against the line's
//                         11520 bytes per second (goal near 1)
//   BM_CallMemory         peak RSS of a whole call with a saved request; goal < 6 MiB
//   BM_FloodMemory        resident memory after 1 s and at the end of a caller
//                         flooding the line (ARTDESK_FLOOD_SECONDS, default 60)
//
// ARTDESK_BENCH_EXE names another door binary to run instead of the one built
// with the benchmarks. ARTDESK_BENCH_BEFORE names a second one (an older
// build) that BM_IdleDoor, BM_KeyEcho, BM_StartUp, BM_DisplayStreamed and
// BM_PacedDisplay run in turns with the first, in the same run: its counters are prefixed
// "before_", and the display's CPU per MB also comes as a ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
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

// The door binary to run: ARTDESK_BENCH_EXE, else the one built here.
std::string doorProgram() {
  const char* other = std::getenv("ARTDESK_BENCH_EXE");
  return other != nullptr ? other : ARTDESK_EXE;
}

// The doors a comparing benchmark runs in turns: this one, and with
// ARTDESK_BENCH_BEFORE the older one, its counters prefixed "before_".
struct Program {
  std::string prefix;
  std::string exe;
};
std::vector<Program> programsInTurns() {
  std::vector<Program> programs = {{"", doorProgram()}};
  if (const char* before = std::getenv("ARTDESK_BENCH_BEFORE"))
    programs.push_back({"before_", before});
  return programs;
}

// A scratch BBS tree for node 1 on drive C:.
struct Tree {
  fs::path root;
  explicit Tree(bool remote, std::int32_t baud = 38400) {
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
    info.setBaudRate(baud);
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

  // An ARTDESK_CONSOLE or ARTDESK_COM1 in `extra_env` replaces the
  // default (headless; the caller's line on fd 3).
  Door(const Tree& tree, bool remote, const std::vector<std::string>& extra_env = {},
       const std::string& program = doorProgram()) {
    std::vector<std::string> env = extra_env;
    std::vector<std::string> defaults = {"ARTDESK_CONSOLE=none",
                                         "ARTDESK_DRIVE_C=" + tree.root.string(), "SYSTEM=C:\\BBS"};
    if (remote) defaults.push_back("ARTDESK_COM1=fd:3");
    for (const std::string& d : defaults) {
      const std::string name = d.substr(0, d.find('=') + 1);
      if (std::none_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.starts_with(name); })) {
        env.push_back(d);
      }
    }
    int pair[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (remote) {
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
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
    std::string exe = program, node = "1";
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

// What the scheduler counted for the process, summed over its threads:
// the CPU time it ran (in nanoseconds, fine enough for a few milliseconds)
// and its voluntary context switches, one for every time it blocked, which
// is a wake-up when the block ends.
struct ProcessCounts {
  double cpu_s = 0;
  double wakeups = 0;
};
ProcessCounts processCounts(pid_t pid) {
  ProcessCounts counts;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double ns = 0;
    if (schedstat >> ns) counts.cpu_s += ns / 1e9;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:"))
        counts.wakeups += std::stod(line.substr(24));
    }
  }
  return counts;
}

// Waits until a door that has no line to show it is ready has settled: it
// ran less than 1% of a core over the last 300 ms (at most 10 s).
void waitUntilQuiet(pid_t pid) {
  const auto start = Clock::now();
  usleep(300'000);
  double before = processCounts(pid).cpu_s;
  while (microsecondsSince(start) < 10e6) {
    usleep(300'000);
    const double now = processCounts(pid).cpu_s;
    if (now - before < 0.003) return;
    before = now;
  }
}

// A pseudo-terminal for the sysop's screen (ARTDESK_CONSOLE=<its path>),
// 80 x 25, whose output a thread reads and drops as a terminal would show it.
class SysopPty {
 public:
  SysopPty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, &size) != 0) std::abort();
    path_ = name;
    reader_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0 && read(master_, buffer, sizeof buffer) <= 0) usleep(10'000);
      }
    });
  }
  ~SysopPty() {
    stop_ = true;
    reader_.join();
    close(master_);
    close(slave_);
  }
  SysopPty(const SysopPty&) = delete;
  SysopPty& operator=(const SysopPty&) = delete;
  const std::string& path() const { return path_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

double idleSeconds() {
  const char* text = std::getenv("ARTDESK_IDLE_SECONDS");
  return text != nullptr ? std::atof(text) : 10.0;
}

// A door waiting at the menu for 10 s (ARTDESK_IDLE_SECONDS), from the
// moment the menu is up: a remote call (the caller on a socketpair) and a
// local one, each headless and with the status bar drawn on a terminal.
// The bar's flag is set in the drop file in all four: headless, nothing can
// show its clock.
void BM_IdleDoor(benchmark::State& state) {
  const std::vector<Program> programs = programsInTurns();
  const double seconds = idleSeconds();
  for (auto _ : state) {
    for (const bool remote : {true, false}) {
      for (const bool bar : {false, true}) {
        for (const Program& program : programs) {
          Tree tree(remote);
          std::optional<SysopPty> pty;
          std::vector<std::string> env;
          if (bar) {
            pty.emplace();
            env = {"ARTDESK_CONSOLE=" + pty->path(), "TERM=xterm"};
          }
          Door door(tree, remote, env, program.exe);
          if (remote) {
            door.readUntil(kMenuTail);
          } else {
            waitUntilQuiet(door.pid);
          }
          usleep(200'000);  // the last of the menu's drawing
          const ProcessCounts before = processCounts(door.pid);
          const auto start = Clock::now();
          usleep(static_cast<useconds_t>(seconds * 1e6));
          const ProcessCounts after = processCounts(door.pid);
          const double wall_s = microsecondsSince(start) / 1e6;
          kill(door.pid, SIGHUP);  // the BBS's hang-up: the call ends, QVDOOR is written
          door.wait();
          const std::string name =
              program.prefix + (remote ? "remote" : "local") + (bar ? "_bar" : "_headless");
          state.counters[name + "_cpu_pct"] = 100 * (after.cpu_s - before.cpu_s) / wall_s;
          state.counters[name + "_wakeups_per_s"] = (after.wakeups - before.wakeups) / wall_s;
        }
      }
    }
  }
}
BENCHMARK(BM_IdleDoor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// `cat` with the caller's socket as its stdin and stdout: the least a
// process that echoes each key can cost, a read and a write per key.
struct CatEcho {
  pid_t pid = -1;
  int caller = -1;
  CatEcho() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[0], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[0], 1);
    char exe[] = "/bin/cat";
    char* argv[] = {exe, nullptr};
    if (posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    close(pair[0]);
    caller = pair[1];
  }
  ~CatEcho() {
    close(caller);
    waitpid(pid, nullptr, 0);
  }
};

// What a run of keys cost: the echo's latency as the caller saw it, and
// the echoing process's CPU and wake-ups per key.
struct EchoRun {
  double median_us = 0, p99_us = 0, cpu_per_key_us = 0, wakeups_per_key = 0;
};

// Sends `keys` keys one at a time, each 4 ms after the one before and
// after its echo (a fast typist, but slower than an echo: the door is back
// in its wait for each key): a letter, then a backspace.
template <typename Send, typename ReadUntil>
EchoRun echoKeys(pid_t pid, int keys, Send send, ReadUntil read_until, bool door) {
  std::vector<double> us;
  // The door's echo of a backspace: BS, blank, BS, each BS sent as BS, blank, BS.
  const std::string erase = door ? "\b \b \b \b" : "\b";
  const ProcessCounts before = processCounts(pid);
  for (int i = 0; i < keys; ++i) {
    const bool letter = i % 2 == 0;
    const auto sent = Clock::now();
    send(letter ? "a" : "\b");
    read_until(letter ? std::string("a") : erase);
    us.push_back(microsecondsSince(sent));
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(4));
  }
  const ProcessCounts after = processCounts(pid);
  std::sort(us.begin(), us.end());
  EchoRun run;
  run.median_us = us[us.size() / 2];
  run.p99_us = us[us.size() * 99 / 100];
  run.cpu_per_key_us = (after.cpu_s - before.cpu_s) * 1e6 / keys;
  run.wakeups_per_key = (after.wakeups - before.wakeups) / keys;
  return run;
}

// Caller key to its echo at a line input: the latency, and the door's CPU
// and wake-ups per key over 500 keys 4 ms apart, against `cat` echoing the same
// keys on the same kind of socket (cpu_to_cat: the door's CPU per key over
// cat's). With ARTDESK_BENCH_BEFORE the older door takes its turn too.
void BM_KeyEcho(benchmark::State& state) {
  const std::vector<Program> programs = programsInTurns();
  constexpr int kKeys = 500;
  for (auto _ : state) {
    EchoRun cat_run;
    {
      CatEcho cat;
      usleep(20'000);  // cat's start-up, before the counting
      cat_run = echoKeys(
          cat.pid, kKeys,
          [&](const std::string& k) { ::send(cat.caller, k.data(), k.size(), MSG_NOSIGNAL); },
          [&](const std::string& text) {
            std::string seen;
            char buffer[64];
            while (seen.size() < text.size()) {
              const ssize_t n = read(cat.caller, buffer, sizeof buffer);
              if (n <= 0) break;
              seen.append(buffer, static_cast<std::size_t>(n));
            }
          },
          false);
    }
    state.counters["cat_cpu_per_key_us"] = cat_run.cpu_per_key_us;
    state.counters["cat_median_us"] = cat_run.median_us;
    for (const Program& program : programs) {
      Tree tree(true);
      Door door(tree, true, {}, program.exe);
      door.readUntil(kMenuTail);
      door.send("1\r");
      door.readUntil(") >: ");  // the artist choice (1-1)
      door.send("1\r");
      door.readUntil("? ... : ");  // the title: a line input of 40
      usleep(20'000);              // the prompt's last output, before the counting
      const EchoRun run = echoKeys(
          door.pid, kKeys, [&](const std::string& k) { door.send(k); },
          [&](const std::string& text) { door.readUntil(text); }, true);
      state.counters[program.prefix + "median_us"] = run.median_us;
      state.counters[program.prefix + "p99_us"] = run.p99_us;
      state.counters[program.prefix + "cpu_per_key_us"] = run.cpu_per_key_us;
      state.counters[program.prefix + "wakeups_per_key"] = run.wakeups_per_key;
      state.counters[program.prefix + "cpu_to_cat"] = run.cpu_per_key_us / cat_run.cpu_per_key_us;
    }
    if (programs.size() > 1) {
      state.counters["cpu_to_before"] =
          state.counters["cpu_per_key_us"] / state.counters["before_cpu_per_key_us"];
    }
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

// `cat` of the file into a socketpair, from its start to its end: the
// bytes read on the far side and the seconds.
std::pair<std::size_t, double> catIntoSocket(const std::string& file) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[0], 1);
  std::string cat = "/bin/cat";
  char* argv[] = {cat.data(), const_cast<char*>(file.c_str()), nullptr};
  const auto started = Clock::now();
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  close(pair[0]);
  std::size_t bytes = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(pair[1], buffer, sizeof buffer);
    if (n <= 0) break;
    bytes += static_cast<std::size_t>(n);
  }
  const double seconds = microsecondsSince(started) / 1e6;
  int status = 0;
  waitpid(pid, &status, 0);
  close(pair[1]);
  posix_spawn_file_actions_destroy(&actions);
  return {bytes, seconds};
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

    const auto [cat_bytes, cat_s] = catIntoSocket((tree.root / "DESK/Brackvel.Art").string());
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

// A long colour screen as ANSI art is drawn: 200 lines of 80 columns, a
// colour change every few characters, CP437 blocks and shades among text.
std::string colourScreen() {
  static const char* const kColours[] = {"@X1F", "@X0E", "@X4C", "@X03", "@X5A", "@X07", "@X2B"};
  std::string out;
  for (int row = 0; row < 200; ++row) {
    std::string line;
    for (int cell = 0; line.size() < 120; ++cell) {
      line += kColours[(row + cell) % 7];
      line += cell % 2 == 0 ? "\xDB\xDB\xB2\xB1\xB0" : " art ";
    }
    out += line + "\r\n";
  }
  return out;
}

// Menu key 3 to the pause prompt after the display: what the caller
// received. A More prompt (a display longer than the page) is answered NS.
std::string showDisplay(Door& door) {
  door.send("3\r");
  std::string seen;
  bool more_answered = false;
  char buffer[65536];
  while (seen.find("Space to Resume") == std::string::npos) {
    pollfd p{door.caller, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(door.caller, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (!more_answered && seen.find("More") != std::string::npos) {
      door.send("NS\r");
      more_answered = true;
    }
  }
  return seen;
}

constexpr int kRedraws = 40;

// 40 redraws of a long colour screen (menu key, the screen, the pause
// prompt, a space, the menu again) against one `cat` of the same bytes, as
// the caller received them, into the same kind of socket; door and cat in
// turns, totals over the turns. Also the door's CPU per MB sent.
void BM_DisplayStreamed(benchmark::State& state) {
  const std::vector<Program> programs = programsInTurns();
  struct Totals {
    double bytes = 0, seconds = 0, cpu_s = 0;
  };
  std::vector<Totals> doors(programs.size());
  Totals cat;
  for (auto _ : state) {
    std::optional<Tree> tree;
    std::string stream;
    for (std::size_t i = 0; i < programs.size(); ++i) {
      tree.emplace(true);
      writeFile(tree->root / "DESK/Brackvel.Art", colourScreen());
      Door door(*tree, true, {}, programs[i].exe);
      door.readUntil(kMenuTail);
      stream.clear();
      const ProcessCounts before = processCounts(door.pid);
      const auto start = Clock::now();
      for (int redraw = 0; redraw < kRedraws; ++redraw) {
        stream += showDisplay(door);
        door.send(" ");
        std::string menu;
        door.readUntil(kMenuTail, &menu);
        stream += menu;
      }
      doors[i].seconds += microsecondsSince(start) / 1e6;
      doors[i].cpu_s += processCounts(door.pid).cpu_s - before.cpu_s;
      doors[i].bytes += static_cast<double>(stream.size());
      door.send("5\r");
      door.wait();
    }
    const fs::path file = tree->root / "stream.bin";
    writeFile(file, stream);
    const auto [cat_bytes, cat_s] = catIntoSocket(file.string());
    cat.bytes += static_cast<double>(cat_bytes);
    cat.seconds += cat_s;
  }
  const double cat_rate = cat.bytes / cat.seconds;
  state.counters["cat_bytes_per_s"] = cat_rate;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string& prefix = programs[i].prefix;
    const double rate = doors[i].bytes / doors[i].seconds;
    state.counters[prefix + "door_bytes_per_s"] = rate;
    state.counters[prefix + "door_to_cat"] = rate / cat_rate;
    state.counters[prefix + "cpu_s_per_mb"] = doors[i].cpu_s / (doors[i].bytes / 1e6);
  }
  if (programs.size() > 1) {
    state.counters["cpu_per_mb_to_before"] =
        state.counters["cpu_s_per_mb"] / state.counters["before_cpu_s_per_mb"];
  }
}
BENCHMARK(BM_DisplayStreamed)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A display of about 57,600 bytes on a paced line at 115200 bit/s
// (ARTDESK_COM1=fd:3,pace; 8N1 is 11520 bytes a second, so some 5 s):
// the door's CPU over the display's wall time, and the rate the caller got
// the bytes at against the line's.
void BM_PacedDisplay(benchmark::State& state) {
  constexpr double kLineBytesPerS = 115200 / 10.0;
  const std::vector<Program> programs = programsInTurns();
  for (auto _ : state) {
    for (const Program& program : programs) {
      Tree tree(true, 115200);
      writeFile(tree.root / "DESK/Brackvel.Art", colourDisplay(57600));
      Door door(tree, true, {"ARTDESK_COM1=fd:3,pace"}, program.exe);
      door.readUntil(kMenuTail);
      const ProcessCounts before = processCounts(door.pid);
      const auto start = Clock::now();
      const std::string got = showDisplay(door);
      const double wall_s = microsecondsSince(start) / 1e6;
      const ProcessCounts after = processCounts(door.pid);
      door.send(" 5\r");
      door.wait();
      const double rate = static_cast<double>(got.size()) / wall_s;
      state.counters[program.prefix + "cpu_pct"] = 100 * (after.cpu_s - before.cpu_s) / wall_s;
      state.counters[program.prefix + "wakeups_per_s"] = (after.wakeups - before.wakeups) / wall_s;
      state.counters[program.prefix + "bytes_per_s"] = rate;
      state.counters[program.prefix + "to_line_rate"] = rate / kLineBytesPerS;
      state.counters[program.prefix + "bytes"] = static_cast<double>(got.size());
    }
  }
}
BENCHMARK(BM_PacedDisplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The CPU a process used from its exec to its end, user and system, as
// wait4 reports it for the reaped child.
double rusageCpuUs(const rusage& usage) {
  auto us = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// /bin/true's whole run: the least any exec costs on this machine.
double trueCpuUs() {
  pid_t pid = -1;
  char exe[] = "/bin/true";
  char* argv[] = {exe, nullptr};
  if (posix_spawn(&pid, exe, nullptr, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return rusageCpuUs(usage);
}

// The door's CPU from its exec to waiting at the menu: the menu prompt on
// the line, then 50 ms for the door to settle into its wait, then SIGKILL
// and the reaped child's CPU. Against /bin/true's whole run in turns, and
// with ARTDESK_BENCH_BEFORE against the older door.
double startUpCpuUs(const std::string& program) {
  Tree tree(true);
  Door door(tree, true, {}, program);
  door.readUntil(kMenuTail);
  usleep(50'000);
  kill(door.pid, SIGKILL);
  door.wait();
  return rusageCpuUs(door.usage);
}

void BM_StartUp(benchmark::State& state) {
  const std::vector<Program> programs = programsInTurns();
  std::vector<std::vector<double>> cpu(programs.size());
  std::vector<double> true_cpu;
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
    for (int turn = 0; turn < 20; ++turn) {
      true_cpu.push_back(trueCpuUs());
      for (std::size_t i = 0; i < programs.size(); ++i)
        cpu[i].push_back(startUpCpuUs(programs[i].exe));
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  state.counters["true_cpu_us"] = median(true_cpu);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    state.counters[programs[i].prefix + "cpu_to_menu_us"] = median(cpu[i]);
    state.counters[programs[i].prefix + "cpu_to_true"] = median(cpu[i]) / median(true_cpu);
  }
  if (programs.size() > 1) {
    state.counters["cpu_to_before"] = median(cpu[0]) / median(cpu[1]);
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
