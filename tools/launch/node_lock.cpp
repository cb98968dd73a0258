#include "launch/node_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launch/refusal_words.h"

namespace tools {

namespace {

constexpr int kSetUpByte = 0;  // no node's

flock nodeRange(short type, int node) {
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = node;
  range.l_len = 1;
  return range;
}

// Why the lock file cannot be opened (errno `why`), and what fixes it.
std::string openRefused(const std::filesystem::path& path, int why) {
  const std::string word = shellWord(path.string());
  switch (why) {
    case EACCES:
    case EPERM:
      if (const auto tail = unwritable(path, false)) return *tail;
      break;
    case ELOOP:
      return "it is a symbolic link, which the lock never follows; fix it with: rm " + word +
             " (the next call makes it afresh)";
    case EISDIR:
      return "it is a directory; fix it with: mv " + word + " " +
             shellWord(path.string() + ".old") + " (the next call makes the file)";
    case EROFS:
      if (const auto tail = unwritable(path.parent_path(), true)) return *tail;
      break;
    default:
      break;
  }
  return std::string(std::strerror(why)) + "; see that " + userName(geteuid()) +
         " may read and write it";
}

// Why a lock of the file is refused (errno `why`) other than by a holder.
std::string lockRefused(const std::filesystem::path& path, int why) {
  std::string text = "cannot lock " + path.string() + ": " + std::strerror(why);
  if (why == ENOLCK || why == EINVAL || why == EOPNOTSUPP) {
    return text +
           "; its file system keeps no record locks (a network file system without "
           "its lock service?): give a home on a local file system";
  }
  return text + "; see that " + userName(geteuid()) + " may read and write it";
}

}  // namespace

NodeLock NodeLock::open(const std::filesystem::path& nodes_dir, std::string& error) {
  const std::filesystem::path path = nodes_dir / kFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int why = errno;
    error = "cannot open the node lock " + path.string() + ": " + openRefused(path, why);
    return NodeLock();
  }
  return NodeLock(fd, path);
}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

NodeLock::~NodeLock() {
  if (fd_ >= 0) close(fd_);
}

std::optional<int> NodeLock::takeFirstFree(int first, int last, std::string& error) {
  for (int node = first; node <= last; ++node) {
    flock range = nodeRange(F_WRLCK, node);
    if (fcntl(fd_, F_OFD_SETLK, &range) == 0) return node;
    if (errno != EAGAIN && errno != EACCES) {
      error = lockRefused(path_, errno);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool NodeLock::keepAcrossExec() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return fcntl(fd_, F_SETFD, 0) == 0;
}

NodeLock::SetUp NodeLock::holdSetUp(std::string& error) {
  // A set-up copies a few small files, so the wait is short; the kernel
  // wakes the waiter the moment the other call lets go (or ends).
  flock range = nodeRange(F_WRLCK, kSetUpByte);
  for (;;) {
    if (fcntl(fd_, F_OFD_SETLKW, &range) == 0) return SetUp(fd_);
    if (errno != EINTR) break;
  }
  error = lockRefused(path_, errno);
  return SetUp();
}

std::optional<std::vector<int>> heldNodes(int fd, int first, int last) {
  std::vector<int> held;
  for (int node = first; node <= last; ++node) {
    // A write lock of the byte is what a call holds; asking for one finds
    // any lock on it.
    flock range = nodeRange(F_WRLCK, node);
    if (fcntl(fd, F_OFD_GETLK, &range) != 0) return std::nullopt;
    if (range.l_type != F_UNLCK) held.push_back(node);
  }
  return held;
}

NodeLock::SetUp::~SetUp() {
  if (fd_ < 0) return;
  flock range = nodeRange(F_UNLCK, kSetUpByte);
  fcntl(fd_, F_OFD_SETLK, &range);
}

}  // namespace tools
