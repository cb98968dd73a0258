// The door server as a BBS meets it: Debian's systemd-socket-activate
// --accept --inetd on a loopback port (a socket bound to port 0, handed
// over as LISTEN_FDS) spawning `artdesk-sysop rlogin` per connection, which
// execs the real door. Callers speak rlogin and hang up at the menu.
//
//   BM_ConnectToMenu      connect() to the door's first byte after the
//                         server's answer, and to the whole menu prompt;
//                         medians of 20 calls one after another
//   BM_SixteenAtOnce      16 callers connecting at once on 16 nodes: all
//                         served, median and p99 time from connect() to the
//                         menu prompt over 5 rounds (80 calls)
//   BM_ManyCallers        255 callers on nodes 1-255, connecting all at once
//                         (spread_ms:0) or one every 9.8 ms over 2.5 s
//                         (spread_ms:2500), each typing five keys a second
//                         at a line input from when it gets there, so later
//                         callers connect while the others type; once all
//                         type, 10 s more (ARTDESK_LOAD_SECONDS), reading the
//                         echoes, then all hanging up: calls served, connect to menu
//                         median and p99 (goal < 50 ms), the doors' CPU while
//                         they type (goal < 15% of a core for all 255), PSS
//                         per door, key-to-echo median and p99, calls logged
//                         and nodes left locked at the end (goal 255 and 0)
//
// ARTDESK_BENCH_EXE and ARTDESK_BENCH_SYSOP name another door and another
// artdesk-sysop to serve the calls (an older build, for its figures).
//
// Figures and the command are in docs/performance.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr const char* kActivator = "/usr/bin/systemd-socket-activate";
// One limit for two waits: a call that exceeds it returns as not served, while nodes still held
// after it abort the run.
constexpr int kWaitMs = 60'000;
const std::string kMenuPrompt = "(1-5) >:";

double microsecondsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// Clamped at zero because poll takes a negative timeout as "wait for ever"; a deadline already
// past must make it return at once.
int msLeft(Clock::time_point deadline) {
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

std::string fromEnv(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : otherwise;
}

struct Server {
  fs::path root;
  int port = 0;
  pid_t pid = -1;

  // `log`: the activator's stderr, which the servers and doors share (the
  // doors' call log), goes to root/stderr.txt instead of /dev/null.
  explicit Server(int nodes, bool log = false) {
    std::string pattern = (fs::temp_directory_path() / "artdesk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 512) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    port = ntohs(address.sin_port);
    const std::string script = "LISTEN_FDS=1 LISTEN_PID=$$ exec " + std::string(kActivator) +
                               " --accept --inetd -E PATH=/usr/bin:/bin -E ARTDESK_EXE=" +
                               fromEnv("ARTDESK_BENCH_EXE", ARTDESK_EXE) + " " +
                               fromEnv("ARTDESK_BENCH_SYSOP", ARTDESK_SYSOP_EXE) +
                               " rlogin --home " + (root / "home").string() + " --nodes 1-" +
                               std::to_string(nodes);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int err_fd =
        log ? open((root / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : null_fd;
    pid = fork();
    if (pid == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err_fd, 2);
      if (listener != 3) dup2(listener, 3);
      fcntl(3, F_SETFD, 0);
      for (int fd = 4; fd < 1024; ++fd) close(fd);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    if (err_fd != null_fd) close(err_fd);
    close(null_fd);
    close(listener);
  }
  ~Server() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The nodes of 1..nodes some process holds the lock of now.
  int lockedNodes(int nodes) const {
    const int fd = open((root / "home/nodes/.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int locked = 0;
    for (int node = 1; node <= nodes; ++node) {
      flock range{};
      range.l_type = F_WRLCK;
      range.l_whence = SEEK_SET;
      range.l_start = node;
      range.l_len = 1;
      if (fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK) ++locked;
    }
    close(fd);
    return locked;
  }

  // The activator's children now: the servers, which become the doors.
  std::vector<pid_t> children() const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const std::size_t close_paren = line.rfind(')');
      if (close_paren == std::string::npos) continue;
      std::istringstream rest(line.substr(close_paren + 2));
      char state = 0;
      long parent = 0;
      rest >> state >> parent;
      if (parent == pid) found.push_back(std::stoi(name));
    }
    return found;
  }

  // Waits until no door holds a node of 1..nodes.
  void waitForFreeNodes(int nodes) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    const int fd = open((root / "home/nodes/.lock").c_str(), O_RDONLY | O_CLOEXEC);
    // Without a lock file no node counts as held.
    if (fd < 0) return;
    for (int node = 1; node <= nodes; ++node) {
      for (;;) {
        // Filled in anew on each pass, since the query overwrites it: with the lock in the way, or
        // with F_UNLCK when there is none. Node n is the byte at offset n; asking for a write lock
        // finds both shared and exclusive holders, and nothing is locked here.
        flock range{};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = node;
        range.l_len = 1;
        if (fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_UNLCK) break;
        if (Clock::now() > deadline) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    close(fd);
  }
};

// The text of what came, ANSI sequences taken out.
std::string plain(const std::string& all) {
  std::string text;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\x1b' && i + 1 < all.size() && all[i + 1] == '[') {
      // Skips ESC and the bracket, then digits and semicolons; the loop's own ++i drops the final
      // letter. "\x1b[1;33mHi" gives "Hi". A sequence cut off at the end of the input vanishes
      // whole.
      i += 2;
      while (i < all.size() && ((all[i] >= '0' && all[i] <= '9') || all[i] == ';')) ++i;
      continue;
    }
    text += all[i];
  }
  return text;
}

// One rlogin call: connect, the handshake, the door's first byte after the
// answer, then the menu prompt; hang up. Times from connect(); negative
// when the caller was not served.
struct CallTimes {
  double first_byte_us = -1;
  double menu_us = -1;
};

CallTimes call(int port, const std::string& name) {
  CallTimes times;
  const auto start = Clock::now();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  // The s suffix keeps the leading NUL, which a plain literal would lose. The fields are the
  // caller's name, an empty second name, and terminal type with speed, each ended by a NUL.
  const std::string opening = "\0"s + name + '\0' + '\0' + "ansi/38400" + '\0';
  send(fd, opening.data(), opening.size(), MSG_NOSIGNAL);
  std::string received;
  const auto deadline = start + std::chrono::milliseconds(kWaitMs);
  // The whole text is stripped again after every read, so a colour sequence or prompt split
  // between two reads is still recognised.
  while (plain(received).find(kMenuPrompt) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, msLeft(deadline)) <= 0) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    // The server's answer to the handshake is a single byte, so the door's output begins with the
    // second.
    if (times.first_byte_us < 0 && received.size() > 1)
      times.first_byte_us = microsecondsSince(start);
  }
  // The loop also ends on a timeout, an error or a hang-up, so only the prompt itself sets the
  // menu time.
  if (plain(received).find(kMenuPrompt) != std::string::npos) {
    times.menu_us = microsecondsSince(start);
  }
  close(fd);
  return times;
}

// Nearest rank, on a copy that can be sorted. For 20 values the median is index 0.5 * 19 + 0.5 =
// 10; for 80 values p99 is 78.71, cut to index 78, the second largest. No values give -1.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void BM_ConnectToMenu(benchmark::State& state) {
  if (access(kActivator, X_OK) != 0) {
    state.SkipWithError("needs systemd-socket-activate");
    return;
  }
  Server server(1);
  for (auto _ : state) {
    std::vector<double> first, menu;
    for (int i = 0; i < 20; ++i) {
      const CallTimes t = call(server.port, "Bench Caller");
      if (t.menu_us < 0) {
        state.SkipWithError("a caller was not served");
        return;
      }
      first.push_back(t.first_byte_us);
      menu.push_back(t.menu_us);
      // The door may outlive the hang-up for a moment, and the only node must be free before the
      // next call.
      server.waitForFreeNodes(1);
    }
    state.counters["first_byte_median_ms"] = percentile(first, 0.5) / 1000;
    state.counters["menu_median_ms"] = percentile(menu, 0.5) / 1000;
  }
}
BENCHMARK(BM_ConnectToMenu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SixteenAtOnce(benchmark::State& state) {
  if (access(kActivator, X_OK) != 0) {
    state.SkipWithError("needs systemd-socket-activate");
    return;
  }
  constexpr int kCallers = 16;
  Server server(kCallers);
  for (auto _ : state) {
    std::vector<double> menu;
    int served = 0;
    for (int round = 0; round < 5; ++round) {
      // Sized before the threads start, so each writes its own element without a lock; the results
      // are read after the joins.
      std::vector<CallTimes> times(kCallers);
      std::vector<std::thread> threads;
      for (int i = 0; i < kCallers; ++i) {
        threads.emplace_back([&, i] {
          times[static_cast<std::size_t>(i)] = call(server.port, "Caller " + std::to_string(i));
        });
      }
      for (auto& t : threads) t.join();
      // Callers not served lower the count but stay out of the times, so read the percentiles
      // together with served_of_80.
      for (const CallTimes& t : times) {
        if (t.menu_us >= 0) {
          ++served;
          menu.push_back(t.menu_us);
        }
      }
      server.waitForFreeNodes(kCallers);
    }
    state.counters["served_of_80"] = served;
    state.counters["menu_median_ms"] = percentile(menu, 0.5) / 1000;
    state.counters["menu_p99_ms"] = percentile(menu, 0.99) / 1000;
  }
}
BENCHMARK(BM_SixteenAtOnce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scheduler's CPU count of a process (nanoseconds as seconds) and its
// proportional set size (KiB); 0 for a process that is gone.
double cpuSeconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  return schedstat >> ns ? ns / 1e9 : 0;
}
double pssKib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4));
  }
  return 0;
}

double loadSeconds() {
  const char* text = std::getenv("ARTDESK_LOAD_SECONDS");
  return text != nullptr ? std::atof(text) : 10.0;
}

// One of the many callers, driven by the benchmark's event loop.
struct LoadCaller {
  enum class Step { kMenu, kArtist, kTitle, kTyping, kDone };
  int fd = -1;
  Step step = Step::kMenu;
  std::string received;  // since the last step (plain text searched)
  Clock::time_point started;
  Clock::time_point next_key;
  Clock::time_point key_sent;
  bool key_out = false;  // a key sent whose echo has not come
  int keys = 0;
  double menu_us = -1;
};

void BM_ManyCallers(benchmark::State& state) {
  if (access(kActivator, X_OK) != 0) {
    state.SkipWithError("needs systemd-socket-activate");
    return;
  }
  constexpr int kCallers = 255;
  const double typing_s = loadSeconds();
  // The callers' arrivals spread evenly over this many ms (0: all at once).
  const int spread_ms = static_cast<int>(state.range(0));
  Server server(kCallers, true);
  for (auto _ : state) {
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    std::vector<LoadCaller> callers(kCallers);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto arrive = [&](int i) {
      LoadCaller& c = callers[static_cast<std::size_t>(i)];
      c.started = Clock::now();
      c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
      const std::string opening =
          "\0"s + "Load Caller " + std::to_string(i + 1) + '\0' + '\0' + "ansi/38400" + '\0';
      send(c.fd, opening.data(), opening.size(), MSG_NOSIGNAL);
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u32 = static_cast<std::uint32_t>(i);
      epoll_ctl(poller, EPOLL_CTL_ADD, c.fd, &event);
    };
    const auto first_arrival = Clock::now();
    auto arrivalOf = [&](int i) {
      return first_arrival +
             std::chrono::microseconds(std::int64_t{spread_ms} * 1000 * i / kCallers);
    };
    int arrived = 0;
    std::vector<double> menu, echo;
    std::vector<pid_t> doors;
    std::map<pid_t, double> cpu_at_start;
    double pss_total_kib = 0;
    bool typing = false;
    Clock::time_point typing_started, typing_ends;
    const auto give_up = Clock::now() + std::chrono::milliseconds(kWaitMs) +
                         std::chrono::milliseconds(static_cast<int>(typing_s * 1000));
    auto sendKey = [](LoadCaller& c) {
      const char* key = c.keys % 2 == 0 ? "a" : "\b";
      send(c.fd, key, 1, MSG_NOSIGNAL);
      c.key_sent = Clock::now();
      c.key_out = true;
      ++c.keys;
      c.next_key += std::chrono::milliseconds(200);
    };
    int at_title = 0;
    int keys_before_typing = 0;  // sent by callers who typed while others arrived
    while (Clock::now() < give_up) {
      auto now = Clock::now();
      // Everyone due has arrived (all at once: in one go before anything
      // is read, as before).
      while (arrived < kCallers && arrivalOf(arrived) <= now) arrive(arrived++);
      now = Clock::now();
      if (!typing && at_title == kCallers) {
        // Everyone is at the line input: the doors' CPU from here on.
        doors = server.children();
        for (pid_t door : doors) cpu_at_start[door] = cpuSeconds(door);
        for (const LoadCaller& c : callers) keys_before_typing += c.keys;
        typing = true;
        typing_started = now;
        typing_ends = now + std::chrono::milliseconds(static_cast<int>(typing_s * 1000));
      }
      if (typing && now >= typing_ends) break;
      // A caller types from the moment it reaches the line input, five
      // keys a second, so later callers arrive while the others type.
      for (LoadCaller& c : callers) {
        if (c.step == LoadCaller::Step::kTyping && now >= c.next_key) sendKey(c);
      }
      epoll_event events[64];
      const int n = epoll_wait(poller, events, 64, 1);
      for (int e = 0; e < n; ++e) {
        LoadCaller& c = callers[events[e].data.u32];
        char buffer[4096];
        const ssize_t got = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
          if (got == 0) {
            epoll_ctl(poller, EPOLL_CTL_DEL, c.fd, nullptr);
            c.step = LoadCaller::Step::kDone;
          }
          continue;
        }
        if (c.key_out) {
          echo.push_back(microsecondsSince(c.key_sent));
          c.key_out = false;
        }
        c.received.append(buffer, static_cast<std::size_t>(got));
        auto reached = [&](const std::string& text) {
          if (plain(c.received).find(text) == std::string::npos) return false;
          c.received.clear();
          return true;
        };
        switch (c.step) {
          case LoadCaller::Step::kMenu:
            if (reached(kMenuPrompt)) {
              c.menu_us = microsecondsSince(c.started);
              menu.push_back(c.menu_us);
              send(c.fd, "1\r", 2, MSG_NOSIGNAL);
              c.step = LoadCaller::Step::kArtist;
            }
            break;
          case LoadCaller::Step::kArtist:
            if (reached(") >: ")) {
              send(c.fd, "1\r", 2, MSG_NOSIGNAL);
              c.step = LoadCaller::Step::kTitle;
            }
            break;
          case LoadCaller::Step::kTitle:
            if (reached("? ... : ")) {
              c.step = LoadCaller::Step::kTyping;
              // The first key within 200 ms, the callers' keys spread.
              c.next_key = Clock::now() + std::chrono::microseconds(200'000 * at_title / kCallers);
              ++at_title;
            }
            break;
          case LoadCaller::Step::kTyping:
            c.received.clear();
            break;
          case LoadCaller::Step::kDone:
            break;
        }
      }
    }
    double cpu_s = 0;
    for (pid_t door : doors) {
      cpu_s += cpuSeconds(door) - cpu_at_start[door];
      pss_total_kib += pssKib(door);
    }
    const double typed_s = typing ? microsecondsSince(typing_started) / 1e6 : 0;
    int keys = -keys_before_typing;
    for (const LoadCaller& c : callers) keys += c.keys;
    // All hang up; every door ends and logs its call.
    for (LoadCaller& c : callers) close(c.fd);
    close(poller);
    server.waitForFreeNodes(kCallers);
    std::ifstream err_file(server.root / "stderr.txt");
    const std::string log((std::istreambuf_iterator<char>(err_file)), {});
    auto count = [&log](const std::string& text) {
      int found = 0;
      for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++found;
      return found;
    };
    state.counters["served"] = static_cast<double>(menu.size());
    state.counters["menu_median_ms"] = percentile(menu, 0.5) / 1000;
    state.counters["menu_p99_ms"] = percentile(menu, 0.99) / 1000;
    state.counters["typing_doors"] = static_cast<double>(doors.size());
    state.counters["keys_per_s"] = typed_s > 0 ? keys / typed_s : 0;
    state.counters["doors_cpu_pct"] = typed_s > 0 ? 100 * cpu_s / typed_s : -1;
    state.counters["pss_per_door_kib"] =
        doors.empty() ? 0 : pss_total_kib / static_cast<double>(doors.size());
    state.counters["echo_median_us"] = percentile(echo, 0.5);
    state.counters["echo_p99_us"] = percentile(echo, 0.99);
    state.counters["calls_logged"] = count("call from \"Load Caller ");
    state.counters["calls_ended"] = count(": call ended: ");
    state.counters["nodes_locked"] = server.lockedNodes(kCallers);
  }
}
BENCHMARK(BM_ManyCallers)
    ->ArgName("spread_ms")
    ->Arg(0)
    ->Arg(2500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
