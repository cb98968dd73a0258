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
//
// Figures and the command are in docs/performance.md.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Owns the scratch directory and the listening process for one benchmark. The socket listens
// before the fork, so callers may connect as soon as the constructor returns: the kernel queues
// them until the activator accepts.
struct Server {
  fs::path root;
  int port = 0;
  pid_t pid = -1;

  explicit Server(int nodes) {
    std::string pattern = (fs::temp_directory_path() / "artdesk-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::abort();
    }
    port = ntohs(address.sin_port);
    // LISTEN_PID must name the process that takes the socket over, a pid known only after the
    // fork, so a shell fills in $$. exec then keeps that pid, which also lets the destructor's
    // SIGTERM reach the activator and not a shell around it.
    const std::string script =
        "LISTEN_FDS=1 LISTEN_PID=$$ exec " + std::string(kActivator) +
        " --accept --inetd -E PATH=/usr/bin:/bin -E ARTDESK_EXE=" + std::string(ARTDESK_EXE) + " " +
        ARTDESK_SYSOP_EXE + " rlogin --home " + (root / "home").string() + " --nodes 1-" +
        std::to_string(nodes);
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid = fork();
    if (pid == 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      // Passed sockets start at descriptor 3. dup2 leaves the copy without close-on-exec, but when
      // the listener already is 3 there is no copy, so the flag is cleared by hand on the next
      // line.
      if (listener != 3) dup2(listener, 3);
      fcntl(3, F_SETFD, 0);
      for (int fd = 4; fd < 1024; ++fd) close(fd);
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    close(null_fd);
    // The child's descriptor 3 keeps the port open; holding this copy too would let connections
    // queue after the server had gone.
    close(listener);
  }
  ~Server() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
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

}  // namespace
