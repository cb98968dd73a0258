/*
 * Carries out the DOS file services on host descriptors kept in a table of slots that belongs to
 * the current machine. A service given a name first resolves it to a host path; a service given a
 * handle first finds its slot, and host errno values go through dosError with the kind of
 * operation, which selects the mapping. An opened descriptor passes into the table and stays there
 * until closeFile or commitReplacement clears its slot. A replacement is an ordinary writable
 * handle whose slot also remembers a temporary file, so it is written like any other but must end
 * in a commit to reach its target.
 */
#include "dos/files.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "dos/file_errors.h"
#include "dos/file_paths.h"
#include "dos/machine_state.h"
#include "host/fs.h"
#include "pc/machine.h"

// The handle table and the services: names are resolved to host paths by
// file_paths.cpp, errno values become DOS codes in file_errors.cpp.

namespace dos {

namespace {

// DOS gives a program handles 5 and up (0-4 are the standard devices).
constexpr Handle kFirstHandle = 5;
// With the first handle at 5, the 250 slots give handles 5 to 254.
constexpr std::size_t kHandleCount = 250;

// One slot of the table. A negative fd marks it free, and a non-empty temporary is what tells a
// replacement from an ordinary file.
struct OpenHandle {
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  // A replacement's temporary file and the file it is to replace.
  std::string temporary;
  std::string target;
};

// The table is the machine's: a fresh machine has no file open.
struct HandleTable {
  // Nothing here grows or shrinks the vector after this, so a pointer from lookup stays good and
  // slot i is always handle 5 + i.
  std::vector<OpenHandle> handles = std::vector<OpenHandle>(kHandleCount);
  std::uint64_t write_count = 0;
};

HandleTable& files() { return pc::currentMachine().part<HandleTable>(); }
std::vector<OpenHandle>& handleTable() { return files().handles; }

// Answers the slot of an open handle, or nullptr for a device handle, one past the table or a free
// slot. Handle 7 is index 2; handle 255 would be index 250 and is refused.
OpenHandle* lookup(Handle handle) {
  if (handle < kFirstHandle) return nullptr;
  const std::size_t index = handle - kFirstHandle;
  auto& table = handleTable();
  if (index >= table.size() || table[index].fd < 0) return nullptr;
  return &table[index];
}

// Puts the entry in the lowest free slot, so a closed handle's number is soon used again. It takes
// over the descriptor in either case: with the table full it closes it, and the caller must not
// close it a second time. A temporary file's name is left for the caller to remove.
std::uint16_t takeHandle(const OpenHandle& entry, Handle& handle) {
  auto& table = handleTable();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].fd < 0) {
      table[i] = entry;
      handle = static_cast<Handle>(kFirstHandle + i);
      return error::kNone;
    }
  }
  host::closeFd(entry.fd);
  return error::kTooManyOpenFiles;
}

// A descriptor just opened: a directory is no file to DOS.
std::uint16_t adoptFd(int fd, bool can_read, bool can_write, Handle& handle) {
  host::EntryStatus status;
  const int err = host::fdStatus(fd, status);
  // The host lets a directory be opened for reading, so the kind has to be checked on the
  // descriptor itself. Up to here the descriptor has no slot, so a refusal must close it.
  if (err != 0 || status.kind == host::EntryKind::Directory) {
    host::closeFd(fd);
    return err != 0 ? dosError(err, FileOperation::Name) : error::kAccessDenied;
  }
  return takeHandle(OpenHandle{fd, can_read, can_write, {}, {}}, handle);
}

}  // namespace

std::uint16_t openFile(std::string_view name, std::uint8_t access_byte, Handle& handle) {
  host::OpenMode mode = host::OpenMode::Read;
  // Only the low three bits choose the mode: 0x42 (deny none, read and write) gives 2, while 0x43
  // gives 3 and is refused before the name is looked up.
  switch (access_byte & 0x07) {
    case access::kRead:
      mode = host::OpenMode::Read;
      break;
    case access::kWrite:
      mode = host::OpenMode::Write;
      break;
    case access::kReadWrite:
      mode = host::OpenMode::ReadWrite;
      break;
    default:
      return error::kInvalidAccess;
  }
  std::string path;
  if (const std::uint16_t code = resolveExisting(name, path); code != error::kNone) return code;
  int fd = -1;
  if (const int err = host::openExisting(path, mode, fd); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  // The rights are kept in the slot, so readFile and writeFile can refuse with 5 without asking
  // the host.
  return adoptFd(fd, mode != host::OpenMode::Write, mode != host::OpenMode::Read, handle);
}

std::uint16_t createFile(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  int fd = -1;
  // Whether the name exists makes no difference here: the path is either the matched entry, which
  // is emptied, or the name as given, which is made.
  if (const int err = host::createTruncate(r.path, fd); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  return adoptFd(fd, true, true, handle);
}

std::uint16_t openOrCreateFile(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  int fd = -1;
  if (const int err = host::openOrCreate(r.path, fd); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  return adoptFd(fd, true, true, handle);
}

std::uint16_t readFile(Handle handle, void* buffer, std::size_t count, std::size_t& got) {
  // Cleared before any check, so a caller that gets an error never reads an old count.
  got = 0;
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (!h->can_read) return error::kAccessDenied;
  return dosError(host::readFd(h->fd, buffer, count, got), FileOperation::Read);
}

std::uint16_t writeFile(Handle handle, const void* buffer, std::size_t count,
                        std::size_t& written) {
  written = 0;
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (!h->can_write) return error::kAccessDenied;
  // The hook runs after the handle and its rights are checked but before the zero-length case, so
  // it sees truncations as well as writes.
  if (const auto& hook = pc::currentMachine().part<FileWriteFaults>().before_write) {
    hook(h->fd, buffer, count);
  }
  if (count == 0) {
    // A seek of 0 bytes from the current position moves nothing and only reports where the file
    // stands; that becomes the new length. With the position at 100, a 300-byte file is cut to
    // 100.
    std::int64_t here = 0;
    int err = host::seekFd(h->fd, 0, host::Whence::Current, here);
    if (err == 0) err = host::truncateFd(h->fd, here);
    return dosError(err, FileOperation::Write);
  }
  const int err = host::writeFd(h->fd, buffer, count, written);
  // Counted before the error is looked at, because a write that fails part way has still put bytes
  // in the file. A truncation is not counted.
  if (written > 0) ++files().write_count;
  // The code is 0 here even though bytes are missing, so a caller detects a full disk only by
  // comparing written with count.
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return error::kNone;  // a short write
  return dosError(err, FileOperation::Write);
}

std::uint16_t seekFile(Handle handle, std::int32_t offset, SeekFrom from, std::uint32_t& position) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  // Signed by default, so -1 from the current position or the end steps back one byte. From the
  // start the same bits mean 4294967295.
  std::int64_t target = offset;
  host::Whence whence = host::Whence::Start;
  switch (from) {
    case SeekFrom::Start:
      // From the start DOS takes the offset as an unsigned 32-bit position.
      target = static_cast<std::uint32_t>(offset);
      break;
    case SeekFrom::Current:
      whence = host::Whence::Current;
      break;
    case SeekFrom::End:
      whence = host::Whence::End;
      break;
  }
  std::int64_t at = 0;
  if (const int err = host::seekFd(h->fd, target, whence, at); err != 0) {
    return dosError(err, FileOperation::Seek);
  }
  position = static_cast<std::uint32_t>(at);
  return error::kNone;
}

std::uint16_t closeFile(Handle handle) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  // Moving the entry takes its strings but leaves the fd number behind, so the slot is free only
  // after the reset below. That happens before the close, so the handle is gone even when closing
  // reports an error.
  const OpenHandle entry = std::move(*h);
  *h = OpenHandle{};
  const int err = host::closeFd(entry.fd);
  if (!entry.temporary.empty()) host::unlinkPath(entry.temporary);
  return dosError(err, FileOperation::Write);
}

std::uint16_t createReplacement(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  std::string target;
  // The rename at commit replaces a directory entry, so it has to be aimed at the file a link
  // leads to; aimed at the link, it would put a plain file in its place.
  if (const int err = host::followLinks(r.path, target); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  int fd = -1;
  std::string temporary;
  // The same directory keeps both names on one file system, which a rename needs.
  if (const int err = host::createTemporaryBeside(target, fd, temporary); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  unsigned mode = 0;
  // A target that does not exist yet has no bits to copy, so a failure here is passed over and the
  // temporary file keeps the mode it was made with.
  if (host::permissionBits(target, mode) == 0) {
    if (const int err = host::setPermissionBits(fd, mode); err != 0) {
      host::closeFd(fd);
      host::unlinkPath(temporary);
      return dosError(err, FileOperation::Name);
    }
  }
  OpenHandle entry{fd, true, true, temporary, target};
  // On failure takeHandle has closed the descriptor already, so just the temporary name is left to
  // remove.
  if (const std::uint16_t code = takeHandle(entry, handle); code != error::kNone) {
    host::unlinkPath(temporary);
    return code;
  }
  return error::kNone;
}

std::uint16_t commitReplacement(Handle handle) {
  OpenHandle* h = lookup(handle);
  // An ordinary handle is refused too, and stays open.
  if (h == nullptr || h->temporary.empty()) return error::kInvalidHandle;
  const OpenHandle entry = std::move(*h);
  *h = OpenHandle{};
  // The order matters: the data must be on the disk before the rename makes it visible under the
  // target's name, or a power loss could leave the new name with incomplete content. The close is
  // done even after a failed sync, and the first error is the one reported.
  int err = host::syncFd(entry.fd);
  const int close_err = host::closeFd(entry.fd);
  if (err == 0) err = close_err;
  if (err == 0) err = host::renamePath(entry.temporary, entry.target);
  if (err != 0) host::unlinkPath(entry.temporary);
  return dosError(err, FileOperation::Write);
}

void abandonReplacement(Handle handle) { closeFile(handle); }

std::uint16_t commitFile(Handle handle) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  return dosError(host::syncFd(h->fd), FileOperation::Write);
}

std::uint16_t commitDisks(const std::vector<Handle>& handles) {
  // Devices already synced. Handles on devices 1, 1 and 2 cause two syncs, not three. An error
  // ends the loop at once, with the disks before it already synced.
  std::vector<std::uint64_t> done;
  for (const Handle handle : handles) {
    OpenHandle* h = lookup(handle);
    if (h == nullptr) return error::kInvalidHandle;
    host::EntryStatus status;
    if (const int err = host::fdStatus(h->fd, status); err != 0) {
      return dosError(err, FileOperation::Write);
    }
    if (std::find(done.begin(), done.end(), status.device) != done.end()) continue;
    if (const int err = host::syncFileSystem(h->fd); err != 0) {
      return dosError(err, FileOperation::Write);
    }
    done.push_back(status.device);
  }
  return error::kNone;
}

std::uint16_t commitEntry(std::string_view name) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  // Resolved without asking that the last component exists, so this also works after deleteFile;
  // the directory itself must still be there.
  return dosError(host::syncDirectoryOf(r.path), FileOperation::Write);
}

std::uint16_t deleteFile(std::string_view name) {
  std::string path;
  if (const std::uint16_t code = resolveExisting(name, path); code != error::kNone) return code;
  return dosError(host::unlinkPath(path), FileOperation::Name);
}

std::uint16_t renameFile(std::string_view from, std::string_view to) {
  std::string from_path;
  if (const std::uint16_t code = resolveExisting(from, from_path); code != error::kNone) {
    return code;
  }
  Resolved target;
  // An existing target resolves to its own host spelling, so the rename lands on that entry and
  // does not add a second one differing only in letter case.
  if (const std::uint16_t code = resolve(to, target); code != error::kNone) return code;
  return dosError(host::renamePath(from_path, target.path), FileOperation::Name);
}

std::uint16_t getAttributes(std::string_view name, std::uint16_t& attributes) {
  attributes = 0;
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  if (!r.exists) return error::kFileNotFound;
  // The lookup's own stat of the entry, when it made one: the same path
  // is not looked at twice in one call.
  host::EntryStatus status;
  // The lookup may have found the name without a stat; then the path is looked at now, and the
  // entry can have vanished in between.
  if (r.status) {
    status = *r.status;
  } else if (const int err = host::statPath(r.path, status); err != 0) {
    return dosError(err, FileOperation::Name);
  }
  switch (status.kind) {
    case host::EntryKind::Directory:
      attributes = attribute::kDirectory;
      break;
    case host::EntryKind::Regular:
      attributes = attribute::kArchive;
      break;
    case host::EntryKind::Other:
      break;
  }
  // Added to the bit for the kind: a regular file its owner cannot write is 0x21, such a directory
  // 0x11.
  if (!status.owner_writable) attributes |= attribute::kReadOnly;
  return error::kNone;
}

std::uint16_t lockRegion(Handle handle, std::uint32_t offset, std::uint32_t length) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (length == 0) return error::kNone;  // an empty region: nothing to hold
  // A descriptor open only for reading can hold only a shared lock, which
  // still excludes every writer's lock.
  return dosError(host::lockRange(h->fd, offset, length, h->can_write), FileOperation::Lock);
}

// Code 33 ends only this slice, not the caller's wait; the handle is unchanged and the call can be
// repeated.
std::uint16_t lockRegionWaiting(Handle handle, std::uint32_t offset, std::uint32_t length,
                                int slice_ms) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (length == 0) return error::kNone;
  const int err = host::lockRangeWaiting(h->fd, offset, length, h->can_write, slice_ms);
  // The slice ran out with the region still held elsewhere; a process lock
  // (old kernels) may also answer that two waiters would deadlock.
  if (err == EINTR || err == EDEADLK) return error::kLockViolation;
  return dosError(err, FileOperation::Lock);
}

std::uint16_t unlockRegion(Handle handle, std::uint32_t offset, std::uint32_t length) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  // Answered here because Linux record locks read a length of 0 as "to the end of the file", which
  // would release far more than nothing.
  if (length == 0) return error::kNone;
  return dosError(host::unlockRange(h->fd, offset, length), FileOperation::Lock);
}

std::uint64_t fileWriteCount() { return files().write_count; }

// Any failure of the lookup counts as "no", including an unmapped drive or a directory that may
// not be searched.
bool fileExists(std::string_view name) {
  std::uint16_t attributes = 0;
  if (getAttributes(name, attributes) != error::kNone) return false;
  return (attributes & (attribute::kDirectory | attribute::kVolumeLabel)) == 0;
}

}  // namespace dos
