#include "host/socket_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "host/terminal_modes.h"

namespace host {

namespace {

bool isOpen(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

std::string hostPort(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Keys and echoes are single bytes: send them at once.
void setNoDelay(int fd) {
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) freeaddrinfo(head);
  }
};

int resolve(const std::string& host, std::uint16_t port, bool passive, AddressList& list,
            std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list.head);
  if (rc != 0) error = "cannot resolve " + host + ": " + gai_strerror(rc);
  return rc;
}

// Resolves host:port (`passive`: an address to listen on) and tries each
// address in turn: a non-blocking, close-on-exec stream socket for it is
// given to `take`, which answers 0 to keep the socket or the errno that
// makes it go on to the next address (the socket is then closed here).
// Answers the socket kept; -1 when none, with `error` saying why
// (`failing`, such as "cannot connect to", then the address and the last
// address's error).
int firstSocket(const std::string& host, std::uint16_t port, bool passive, const char* failing,
                const std::function<int(int fd, const addrinfo& address)>& take,
                std::string& error) {
  AddressList addresses;
  if (resolve(host, port, passive, addresses, error) != 0) return -1;
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* a = addresses.head; a != nullptr; a = a->ai_next) {
    const int fd =
        socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    last_error = take(fd, *a);
    if (last_error == 0) return fd;
    close(fd);
  }
  error = std::string(failing) + " " + hostPort(host, port) + ": " + std::strerror(last_error);
  return -1;
}

// Connects a non-blocking socket within the time-out: 0, or the errno.
int connectWithin(int fd, const sockaddr* address, socklen_t length, int timeout_ms) {
  if (connect(fd, address, length) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  const std::int64_t give_up_us = monotonicMicroseconds() + std::int64_t{timeout_ms} * 1000;
  while (true) {
    const std::int64_t left_us = give_up_us - monotonicMicroseconds();
    if (left_us <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>((left_us + 999) / 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int err = 0;
    socklen_t size = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) return errno;
    return err;
  }
}

// A stdio or fd:N line on descriptors the BBS shares with the door, with
// the modes of those that are terminals held: raw for the call, given back
// when the line goes.
class SharedLine final : public StreamLine {
 public:
  SharedLine(Endpoint input, Endpoint output, std::vector<HeldModes> held, MicrosecondClock clock)
      : StreamLine(input, output, clock), held_(std::move(held)) {}
  SharedLine(Endpoint both, std::vector<HeldModes> held, MicrosecondClock clock)
      : StreamLine(both, clock), held_(std::move(held)) {}

 private:
  std::vector<HeldModes> held_;
};

// Takes the descriptor raw when it is a terminal, adding the hold to
// `held`; false and a message naming the descriptor when a terminal
// cannot be held or set.
bool takeRawIfTerminal(int fd, const std::string& name, std::vector<HeldModes>& held,
                       std::string& error) {
  std::string why;
  std::optional<HeldModes> hold = HeldModes::hold(fd, why);
  if (!hold && why.empty()) return true;  // not a terminal
  if (hold && setRawModes(fd, why)) {
    held.push_back(std::move(*hold));
    return true;
  }
  error = name + ": cannot set the terminal raw (" + why + ")";
  return false;  // the hold, if taken, gives back what it changed
}

}  // namespace

std::unique_ptr<Line> openStdioLine(int input_fd, int output_fd, std::string& error,
                                    MicrosecondClock clock) {
  for (int fd : {input_fd, output_fd}) {
    if (!isOpen(fd)) {
      error = "stdio: descriptor " + std::to_string(fd) + " is not open";
      return nullptr;
    }
  }
  std::vector<HeldModes> held;
  if (!takeRawIfTerminal(input_fd, "stdio: descriptor " + std::to_string(input_fd), held, error)) {
    return nullptr;
  }
  if (!sameTerminal(input_fd, output_fd) &&
      !takeRawIfTerminal(output_fd, "stdio: descriptor " + std::to_string(output_fd), held,
                         error)) {
    return nullptr;
  }
  return std::make_unique<SharedLine>(
      StreamLine::Endpoint{input_fd, StreamLine::accessOfShared(input_fd), false},
      StreamLine::Endpoint{output_fd, StreamLine::accessOfShared(output_fd), false},
      std::move(held), clock);
}

std::unique_ptr<Line> openFdLine(int fd, std::string& error, MicrosecondClock clock) {
  if (!isOpen(fd)) {
    error = "fd:" + std::to_string(fd) + ": descriptor is not open";
    return nullptr;
  }
  std::vector<HeldModes> held;
  if (!takeRawIfTerminal(fd, "fd:" + std::to_string(fd), held, error)) return nullptr;
  return std::make_unique<SharedLine>(
      StreamLine::Endpoint{fd, StreamLine::accessOfShared(fd), false}, std::move(held), clock);
}

std::unique_ptr<Line> openTcpLine(const std::string& host, std::uint16_t port, std::string& error,
                                  MicrosecondClock clock) {
  const int fd = firstSocket(
      host, port, false, "cannot connect to",
      [](int socket_fd, const addrinfo& a) {
        return connectWithin(socket_fd, a.ai_addr, a.ai_addrlen, kConnectTimeoutMs);
      },
      error);
  if (fd < 0) return nullptr;
  setNoDelay(fd);
  return std::make_unique<StreamLine>(StreamLine::Endpoint{fd, StreamLine::Access::kSocket, true},
                                      clock);
}

ListenLine::ListenLine(int listen_fd, std::uint16_t local_port, std::string address,
                       MicrosecondClock clock)
    : StreamLine(clock),
      listen_fd_(listen_fd),
      local_port_(local_port),
      address_(std::move(address)) {}

ListenLine::~ListenLine() { closeListener(); }

void ListenLine::closeListener() {
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

bool ListenLine::pump() {
  if (!attached() && listen_fd_ >= 0 && !hungUp()) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // Nothing pending (or a caller who gave up before the accept): keep
    // listening.
    if (fd < 0) return false;
    setNoDelay(fd);
    closeListener();
    attach(Endpoint{fd, Access::kSocket, true});
    StreamLine::pump();
    return true;
  }
  return StreamLine::pump();
}

void ListenLine::hangUp() {
  closeListener();
  StreamLine::hangUp();
}

int ListenLine::waitFd() const {
  if (attached()) return StreamLine::waitFd();
  return hungUp() ? -1 : listen_fd_;
}

std::unique_ptr<ListenLine> openListenLine(const std::string& host, std::uint16_t port,
                                           std::string& error, MicrosecondClock clock) {
  const int fd = firstSocket(
      host, port, true, "cannot listen on",
      [](int socket_fd, const addrinfo& a) {
        const int on = 1;
        setsockopt(socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(socket_fd, a.ai_addr, a.ai_addrlen) != 0 || listen(socket_fd, 1) != 0) {
          return errno;
        }
        return 0;
      },
      error);
  if (fd < 0) return nullptr;
  // The address as bound: the port the system chose for port 0, and the
  // host as a number (a name such as localhost resolved).
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  std::uint16_t local_port = port;
  std::string bound_host = host;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    if (bound.ss_family == AF_INET) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    } else if (bound.ss_family == AF_INET6) {
      local_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port);
    }
    char number[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&bound), size, number, sizeof number, nullptr,
                    0, NI_NUMERICHOST) == 0) {
      bound_host = number;
    }
  }
  return std::make_unique<ListenLine>(fd, local_port, hostPort(bound_host, local_port), clock);
}

}  // namespace host
