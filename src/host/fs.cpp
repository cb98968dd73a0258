/*
 * Wraps Linux file calls so that failures come back as errno values and results through reference
 * parameters; absolutePath is the exception and answers a string. statPath and fdStatus share
 * fromStat, the lock calls share setLock, and syncDirectoryOf builds on syncFd. An opened
 * descriptor belongs to the caller, who ends it with closeFd. A file can be replaced by calling
 * createTemporaryBeside, writeFd, syncFd, renamePath and syncDirectoryOf in that order, so the
 * data reaches the disk before the name does.
 */
#include "host/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace host {

namespace {

// Anything that is neither a regular file nor a directory, such as a device, pipe or socket,
// becomes Other.
EntryStatus fromStat(const struct stat& st) {
  EntryStatus status;
  if (S_ISREG(st.st_mode)) {
    status.kind = EntryKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    status.kind = EntryKind::Directory;
  } else {
    status.kind = EntryKind::Other;
  }
  status.owner_writable = (st.st_mode & S_IWUSR) != 0;
  // st_size is signed, and a negative one cast directly would turn into a huge unsigned size, so
  // it counts as 0.
  status.size_bytes = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  status.device = static_cast<std::uint64_t>(st.st_dev);
  return status;
}

// Sets or clears one lock on the bytes from offset on; a length of 0 reaches to the end of the
// file, however far it grows. An interrupted wait is answered as EINTR and not retried, which is
// how lockRangeWaiting learns that its slice is over.
int setLock(int fd, short type, std::uint64_t offset, std::uint64_t length, bool wait = false) {
  // The zeroed structure matters: the kernel rejects an open-file-description lock whose l_pid is
  // not 0.
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
  // Just EINVAL leads on to the process lock. A conflict such as EAGAIN must return here, or a
  // region held elsewhere would be asked for again with the other kind of lock.
  if (errno != EINVAL) return errno;
  // Kernels before 3.15 know no open-file-description locks.
  fl.l_pid = 0;
#endif
  if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0) return 0;
  return errno;
}

// The signal that ends a blocked lock's slice. Its handler does nothing;
// it is installed without SA_RESTART, so the blocked fcntl returns EINTR.
constexpr int kSliceSignal = SIGALRM;

void onSliceEnd(int) {}

// The static local runs sigaction once per process, even when several threads arrive together.
// Without a handler, the default action of SIGALRM would end the process.
void installSliceHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = onSliceEnd;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return sigaction(kSliceSignal, &sa, nullptr) == 0;
  }();
  (void)installed;
}

}  // namespace

int statPath(const std::string& path, EntryStatus& status) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  status = fromStat(st);
  return 0;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return errno;
  // readdir answers null both at the end and on failure, and errno alone tells the two apart, so
  // it is cleared before each call.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  // Saved before closedir can overwrite it. After a read error the names found so far are still
  // sorted and handed back along with the error.
  const int err = errno;
  closedir(dir);
  std::sort(names.begin(), names.end());
  return err;
}

int openExisting(const std::string& path, OpenMode mode, int& fd) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Write:
      flags |= O_WRONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
  }
  do {
    fd = open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int createTruncate(const std::string& path, int& fd) {
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int openOrCreate(const std::string& path, int& fd) {
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? errno : 0;
}

int fdStatus(int fd, EntryStatus& status) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  status = fromStat(st);
  return 0;
}

int readFd(int fd, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  auto* p = static_cast<char*>(buffer);
  // One read may bring less than was asked for: if a pipe gives 3 of 10 bytes, the next turn asks
  // for 7 at p + 3. An interrupted read is repeated, and a read of 0 bytes ends the loop as
  // success with got below count.
  while (got < count) {
    const ssize_t n = read(fd, p + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

int writeFd(int fd, const void* buffer, std::size_t count, std::size_t& written) {
  written = 0;
  const auto* p = static_cast<const char*>(buffer);
  // A write may be partial too. If 4 of 10 bytes fit on a full disk, written is 4 and the next
  // turn returns the error, so the caller knows how far the data got.
  while (written < count) {
    const ssize_t n = write(fd, p + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int seekFd(int fd, std::int64_t offset, Whence whence, std::int64_t& position) {
  int how = SEEK_SET;
  if (whence == Whence::Current) how = SEEK_CUR;
  if (whence == Whence::End) how = SEEK_END;
  const off_t at = lseek(fd, static_cast<off_t>(offset), how);
  // On failure, for example on a pipe, position keeps its former value.
  if (at < 0) return errno;
  position = static_cast<std::int64_t>(at);
  return 0;
}

int truncateFd(int fd, std::int64_t length_bytes) {
  int rc = 0;
  do {
    rc = ftruncate(fd, static_cast<off_t>(length_bytes));
  } while (rc != 0 && errno == EINTR);
  return rc != 0 ? errno : 0;
}

int closeFd(int fd) {
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return close(fd) != 0 && errno != EINTR ? errno : 0;
}

int unlinkPath(const std::string& path) { return unlink(path.c_str()) != 0 ? errno : 0; }

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // With a null buffer, getcwd allocates the string itself, hence the free below.
  char* current = getcwd(nullptr, 0);
  if (current == nullptr) return path;
  std::string absolute = current;
  std::free(current);
  if (path.empty() || path == ".") return absolute;
  std::string_view rest = path;
  // One leading "./" is dropped, so "./A" in /srv gives "/srv/A". Nothing else is normalised:
  // "../A" gives "/srv/../A".
  if (rest.starts_with("./")) rest.remove_prefix(2);
  // The root directory already ends in a slash and gets no second one.
  if (absolute.back() != '/') absolute += '/';
  absolute += rest;
  return absolute;
}

int followLinks(const std::string& path, std::string& target) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    // A missing file counts as success, so a name about to be created can pass through here. Other
    // errors leave target unchanged.
    if (errno != ENOENT) return errno;
    target = path;
    return 0;
  }
  target = resolved;
  std::free(resolved);
  return 0;
}

int createTemporaryBeside(const std::string& target, int& fd, std::string& temporary) {
  const std::string stem = target + ".$" + std::to_string(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The names tried are the stem, then the stem with ".1" up to ".99".
    temporary = attempt == 0 ? stem : stem + "." + std::to_string(attempt);
    do {
      // O_EXCL makes the check and the creation one step, so two processes cannot both get the
      // same name. Just EEXIST moves on to the next name.
      fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int permissionBits(const std::string& path, unsigned& mode) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno;
  mode = static_cast<unsigned>(st.st_mode & 07777);
  return 0;
}

int setPermissionBits(int fd, unsigned mode) {
  return fchmod(fd, static_cast<mode_t>(mode)) != 0 ? errno : 0;
}

int syncFd(int fd) {
  int rc = 0;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  // A descriptor that cannot be synced (a pipe, some special files) is not an error here.
  return rc != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
}

int syncFileSystem(int fd) { return syncfs(fd) != 0 ? errno : 0; }

int syncDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/", and a bare "b" gives the current directory.
  const std::string directory = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : path.substr(0, slash);
  int fd = -1;
  do {
    fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  const int err = syncFd(fd);
  close(fd);
  return err;
}

int renamePath(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

int lockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive) {
  return setLock(fd, static_cast<short>(exclusive ? F_WRLCK : F_RDLCK), offset, length);
}

int lockRangeWaiting(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive,
                     int slice_ms) {
  // Must come before the timer is armed, so that its first signal finds the handler in place.
  installSliceHandler();
  // A timer of this thread's own: in a process with other threads a
  // signal for the process could go to one of them and leave this wait
  // blocked. It fires again every slice, in case the first one comes
  // before the fcntl has blocked.
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = kSliceSignal;
  event._sigev_un._tid = gettid();  // sigev_notify_thread_id, which this glibc does not name
  timer_t timer{};
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return errno;
  itimerspec slice{};
  // 1500 ms become 1 s and 500000000 ns. slice_ms must be above 0, since a zero it_value leaves
  // the timer disarmed and the wait without a limit.
  slice.it_value.tv_sec = slice_ms / 1000;
  slice.it_value.tv_nsec = static_cast<long>(slice_ms % 1000) * 1000000L;
  slice.it_interval = slice.it_value;
  int err = timer_settime(timer, 0, &slice, nullptr) == 0 ? 0 : errno;
  if (err == 0) {
    err = setLock(fd, static_cast<short>(exclusive ? F_WRLCK : F_RDLCK), offset, length, true);
  }
  // A shot still pending is taken on the way back from this call, by the
  // handler that does nothing: no later call sees it.
  timer_delete(timer);
  return err;
}

int unlockRange(int fd, std::uint64_t offset, std::uint64_t length) {
  return setLock(fd, static_cast<short>(F_UNLCK), offset, length);
}

}  // namespace host
