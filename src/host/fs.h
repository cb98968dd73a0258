// The host file system under the DOS file services: paths, descriptors and
// record locks. Every call answers an errno value (0 for success), which the
// DOS layer maps onto its error codes. No POSIX header is exposed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class EntryKind : std::uint8_t { Regular, Directory, Other };

struct EntryStatus {
  EntryKind kind = EntryKind::Other;
  bool owner_writable = false;  // the owner's write permission bit
  std::uint64_t size_bytes = 0;
  std::uint64_t device = 0;  // the file system the entry is on
};

// stat(2), following symbolic links.
int statPath(const std::string& path, EntryStatus& status);
// The names in a directory, "." and ".." left out, sorted bytewise.
int listDirectory(const std::string& path, std::vector<std::string>& names);

enum class OpenMode : std::uint8_t { Read, Write, ReadWrite };

// Opens an existing file (close-on-exec).
int openExisting(const std::string& path, OpenMode mode, int& fd);
// Creates the file for reading and writing, or truncates it (mode 0666 less umask).
int createTruncate(const std::string& path, int& fd);
// Opens the file for reading and writing, creating it when missing; an
// existing file keeps its bytes (mode 0666 less umask for a new one).
int openOrCreate(const std::string& path, int& fd);
int fdStatus(int fd, EntryStatus& status);

// Reads until count bytes or the end of the file; `got` is what arrived
// even when an error ends the read.
int readFd(int fd, void* buffer, std::size_t count, std::size_t& got);
// Writes until all is written or an error; `written` is what went out.
int writeFd(int fd, const void* buffer, std::size_t count, std::size_t& written);

enum class Whence : std::uint8_t { Start, Current, End };
int seekFd(int fd, std::int64_t offset, Whence whence, std::int64_t& position);
int truncateFd(int fd, std::int64_t length_bytes);
int closeFd(int fd);

int unlinkPath(const std::string& path);

// A relative path put after the current directory, for messages that name
// a path ("BBS/CONFIG.3" in /srv gives "/srv/BBS/CONFIG.3"); an absolute
// one, or any when the current directory cannot be read, comes back as it is.
std::string absolutePath(const std::string& path);

// The file a path names once every symbolic link is followed (realpath);
// a path that does not exist (yet) is answered as it is.
int followLinks(const std::string& path, std::string& target);
// Creates a new temporary file in the directory of `target`, named after
// it ("QVDOOR.1" gives "QVDOOR.1.$<pid>", with a number added when that is
// taken), for reading and writing, mode 0666 less umask.
int createTemporaryBeside(const std::string& target, int& fd, std::string& temporary);
// The permission bits (07777) of an existing path, following links.
int permissionBits(const std::string& path, unsigned& mode);
int setPermissionBits(int fd, unsigned mode);
// Forces the file's data to the disk (fsync), so a rename that follows
// cannot put an empty file in place after a crash.
int syncFd(int fd);
// Forces every file of the file system that `fd` is on to the disk
// (syncfs): one call for many new files, instead of an fsync each.
int syncFileSystem(int fd);
// Forces the directory that holds `path` to the disk (fsync on the
// directory), so that a file made or removed there is made or removed
// after a power loss too.
int syncDirectoryOf(const std::string& path);
// rename(2): an existing target is replaced in one step.
int renamePath(const std::string& from, const std::string& to);

// Record locks that belong to the open file (Linux open-file-description
// locks, falling back to process locks on kernels without them), so two
// handles conflict even inside one process and closing another descriptor
// of the same file keeps the lock. Never waits: a region held elsewhere
// answers EAGAIN or EACCES. `exclusive` false takes a shared (read) lock,
// for descriptors open only for reading.
int lockRange(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive);
// The same lock, waited for in the kernel for at most slice_ms: 0 once it
// is held (the wait wakes the moment the holder lets go), EINTR when the
// slice ended first. The slice is ended by a timer signal (SIGALRM) aimed
// at the calling thread; its handler does nothing.
int lockRangeWaiting(int fd, std::uint64_t offset, std::uint64_t length, bool exclusive,
                     int slice_ms);
int unlockRange(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace host
