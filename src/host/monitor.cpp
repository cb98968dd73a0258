#include "host/monitor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <utility>

namespace host {

namespace {

constexpr std::uint32_t kRootUid = 0;
// A peer whose credentials cannot be read counts as nobody we know.
constexpr std::uint32_t kUnknownUid = 0xFFFFFFFF;
constexpr int kListenBacklog = 4;

std::string errnoText(int error) { return std::strerror(error); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// A socket already at the path: replaced when nobody listens on it (a door
// that ended without removing it), kept when a program still does.
bool clearStaleSocket(const std::string& path, const sockaddr_un& address, std::string& error) {
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    error = errnoText(errno);
    return false;
  }
  const int connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int connect_error = errno;
  close(probe);
  // EAGAIN: a listener whose backlog is full, so a live one.
  if (connected == 0 || connect_error == EAGAIN) {
    error = "another program listens on that socket";
    return false;
  }
  if (connect_error != ECONNREFUSED) {
    error = errnoText(connect_error);
    return false;
  }
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    error = "cannot replace the stale socket: " + errnoText(errno);
    return false;
  }
  return true;
}

void sendWithoutWaiting(int fd, std::string_view bytes) {
  ssize_t ignored = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

}  // namespace

PeerVerdict decidePeer(std::uint32_t peer_uid, std::uint32_t door_uid, bool spy_attached) {
  if (peer_uid != door_uid && peer_uid != kRootUid) return PeerVerdict::kOtherUser;
  if (spy_attached) return PeerVerdict::kBusy;
  return PeerVerdict::kAdmit;
}

std::string_view refusalReason(PeerVerdict verdict) {
  switch (verdict) {
    case PeerVerdict::kAdmit:
      break;
    case PeerVerdict::kOtherUser:
      return "this door belongs to another user";
    case PeerVerdict::kBusy:
      return "another spy is attached to this door";
  }
  return {};
}

std::unique_ptr<Monitor> Monitor::open(const std::string& path, std::string& error) {
  sockaddr_un address{};
  if (!fillAddress(path, address)) {
    error = path.empty() ? "no socket path given"
                         : "the path is longer than a socket's " +
                               std::to_string(sizeof address.sun_path - 1) + " bytes";
    return nullptr;
  }
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = "a file that is not a socket is in the way";
      return nullptr;
    }
    if (!clearStaleSocket(path, address, error)) return nullptr;
  } else if (errno != ENOENT) {
    error = errnoText(errno);
    return nullptr;
  }

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errnoText(errno);
    return nullptr;
  }
  // The socket is born 0600: no moment when another user could connect.
  const mode_t saved_mask = umask(0177);
  const int bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int bind_error = errno;
  umask(saved_mask);
  if (bound != 0) {
    close(fd);
    error = errnoText(bind_error);
    return nullptr;
  }
  struct stat made {};
  if (listen(fd, kListenBacklog) != 0 || lstat(path.c_str(), &made) != 0) {
    error = errnoText(errno);
    unlink(path.c_str());
    close(fd);
    return nullptr;
  }
  // Removed by its absolute name, so no later change of directory can make
  // the end remove some other file.
  std::string absolute = path;
  if (!path.starts_with('/')) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + path;
  }
  return std::unique_ptr<Monitor>(new Monitor(absolute, fd, made.st_dev, made.st_ino));
}

Monitor::Monitor(std::string path, int listen_fd, std::uint64_t device, std::uint64_t inode)
    : path_(std::move(path)),
      listen_fd_(listen_fd),
      device_(device),
      inode_(inode),
      door_uid_(geteuid()) {}

Monitor::~Monitor() {
  if (spy_fd_ >= 0) close(spy_fd_);
  close(listen_fd_);
  struct stat now {};
  if (lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
    unlink(path_.c_str());
  }
}

void Monitor::pump() {
  const int polled_spy = spy_fd_;
  pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {polled_spy, POLLIN, 0}};
  if (!out_.empty()) fds[1].events |= POLLOUT;
  if (poll(fds, polled_spy >= 0 ? 2 : 1, 0) <= 0) return;
  // The spy first: one that hung up just before the next came is gone by
  // the time the next is asked in. A spy that hung up may have sent keys
  // first: they are read before the end of the stream is.
  if (polled_spy >= 0) {
    if ((fds[1].revents & POLLOUT) != 0) flush();
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) readSpy();
  }
  if ((fds[0].revents & POLLIN) != 0) accept();
}

void Monitor::accept() {
  for (;;) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // EAGAIN: nobody else waits
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    const std::uint32_t uid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
                                  ? static_cast<std::uint32_t>(peer.uid)
                                  : kUnknownUid;
    const PeerVerdict verdict = decidePeer(uid, door_uid_, attached());
    if (verdict == PeerVerdict::kAdmit) {
      admit(fd);
    } else {
      sendWithoutWaiting(
          fd, monitor::encodeText(monitor::MessageKind::kRefused, refusalReason(verdict)));
      close(fd);
    }
  }
}

void Monitor::admit(int fd) {
  spy_fd_ = fd;
  frame_sent_ = false;
  write_broken_ = false;
  out_.clear();
  reader_ = monitor::MessageReader{};
}

void Monitor::readSpy() {
  if (spy_fd_ < 0 || !keys_.empty()) return;
  char buffer[kReadBytes];
  const ssize_t n = read(spy_fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {
    dropSpy();  // gone: the door goes on headless
    return;
  }
  reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
  while (std::optional<monitor::Message> message = reader_.next()) {
    std::optional<std::vector<PcKey>> keys;
    if (message->kind == monitor::MessageKind::kKeys) keys = monitor::decodeKeys(message->payload);
    if (!keys) {
      dropSpy();  // not a spy speaking the wire format
      return;
    }
    keys_.insert(keys_.end(), keys->begin(), keys->end());
  }
  if (reader_.failed()) dropSpy();
}

void Monitor::flush() {
  while (spy_fd_ >= 0 && !out_.empty()) {
    const ssize_t n = send(spy_fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else {
      // The spy stopped reading for good; what it sent is still read, and
      // its end of the stream then drops it.
      out_.clear();
      write_broken_ = true;
      return;
    }
  }
}

void Monitor::queue(std::string_view bytes) {
  if (spy_fd_ < 0 || write_broken_ || bytes.empty()) return;
  out_.append(bytes);
  flush();
  if (out_.size() > kMaxQueuedBytes) dropSpy();
}

void Monitor::dropSpy() {
  if (spy_fd_ >= 0) close(spy_fd_);
  spy_fd_ = -1;
  out_.clear();
}

void Monitor::sendFrame(const ScreenImage& image) {
  if (!attached()) return;
  queue(monitor::encodeFrame(image));
  frame_sent_ = true;
}

void Monitor::sendBell() { queue(monitor::encodeBell()); }

std::optional<PcKey> Monitor::pollKey() {
  pump();
  if (keys_.empty()) return std::nullopt;
  const PcKey key = keys_.front();
  keys_.pop_front();
  return key;
}

void Monitor::end(std::string_view reason) {
  queue(monitor::encodeText(monitor::MessageKind::kEnded, reason));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndFlushMs);
  while (spy_fd_ >= 0 && !out_.empty()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{spy_fd_, POLLOUT, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    if ((p.revents & POLLOUT) == 0) break;  // the spy hung up
    flush();
  }
  dropSpy();
}

std::array<WakeFd, 2> Monitor::wakeFds() const {
  return {WakeFd{listen_fd_, false}, WakeFd{spy_fd_, !out_.empty()}};
}

}  // namespace host
