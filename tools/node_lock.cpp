/*
 * Hands out node numbers as one-byte write locks on a shared file, byte N standing for node N. A
 * lock lives with the open file description, so closing its last descriptor frees the node. open
 * must succeed before takeFirstFree can lock.
 */
#include "node_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {

namespace {

flock nodeRange(short type, int node) {
  // Zeroed because open-file-description locks require l_pid to be 0.
  flock range{};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = node;
  range.l_len = 1;
  return range;
}

}  // namespace

NodeLock NodeLock::open(const std::filesystem::path& nodes_dir, std::string& error) {
  const std::filesystem::path path = nodes_dir / kFileName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot open the node lock " + path.string() + ": " + std::strerror(errno);
    return NodeLock();
  }
  return NodeLock(fd);
}

NodeLock& NodeLock::operator=(NodeLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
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
      error = std::string("cannot lock a node: ") + std::strerror(errno);
      return std::nullopt;
    }
  }
  // error stays untouched here, which tells a fully busy range from a failed lock.
  return std::nullopt;
}

bool NodeLock::keepAcrossExec() {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // Clearing close-on-exec lets the descriptor, and with it the lock, pass to the executed
  // program.
  return fcntl(fd_, F_SETFD, 0) == 0;
}

}  // namespace tools
