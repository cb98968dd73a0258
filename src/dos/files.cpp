#include "dos/files.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "host/fs.h"
#include "host/process.h"
#include "pc/machine.h"

// errno to DOS error code:
//
//   errno                               DOS code
//   ENOENT, last component of the name   2 file not found
//   ENOENT, a directory component        3 path not found
//   ENOTDIR, ENAMETOOLONG, ELOOP         3 path not found (also an unmapped drive)
//   EMFILE, ENFILE                       4 too many open files (also a full handle table)
//   EACCES, EPERM, EROFS, EISDIR,        5 access denied (also a directory opened as a
//   ETXTBSY                                file, a read on a write-only handle and so on)
//   EBADF                                6 invalid handle
//   ENOMEM                               8 insufficient memory
//   EXDEV                               17 not same device (rename across drives)
//   EINVAL in a seek                    25 seek error (a position before the start)
//   EIO in a read                       30 read fault
//   EIO in a write, truncate or close   29 write fault
//   ENOSPC, EDQUOT, EFBIG in a write     a short write, no error (see below)
//   ENOSPC, EDQUOT elsewhere            29 write fault
//   EEXIST                              80 file exists
//   EAGAIN, EACCES in a region lock     33 lock violation
//   anything else                       31 general failure
//
// A full disk: DOS answers a write it could not complete with success and
// fewer bytes written, and a DOS program sees that as a short write (the
// checked layer's runtime error 101). The same is done here, so the door
// fails on a full disk as it did under DOS; 29 remains for the other
// operations that meet a full disk.

namespace dos {

namespace {

enum class Operation : std::uint8_t { Name, Read, Write, Seek, Lock };

std::uint16_t dosError(int err, Operation op) {
  switch (err) {
    case 0:
      return error::kNone;
    case ENOENT:
      return error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return error::kTooManyOpenFiles;
    case EAGAIN:
      return op == Operation::Lock ? error::kLockViolation : error::kGeneralFailure;
    case EACCES:
      return op == Operation::Lock ? error::kLockViolation : error::kAccessDenied;
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return error::kAccessDenied;
    case EBADF:
      return error::kInvalidHandle;
    case ENOMEM:
      return error::kInsufficientMemory;
    case EXDEV:
      return error::kNotSameDevice;
    case EINVAL:
      return op == Operation::Seek ? error::kSeekError : error::kGeneralFailure;
    case EIO:
      return op == Operation::Read ? error::kReadFault : error::kWriteFault;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return error::kWriteFault;
    case EEXIST:
      return error::kFileExists;
    default:
      return error::kGeneralFailure;
  }
}

// ---- Names ----

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

struct Resolved {
  std::string path;
  bool exists = false;  // the last component was found
};

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A name with this many letters or fewer is looked for in each of its
// spellings rather than by reading the directory: a message base holds one
// text file per message, thousands of them, and every new one is a name
// looked for that is not there yet ("00001234.Msg" has 8 spellings).
constexpr std::size_t kMostLettersToSpell = 4;

// The spelling of `name` that exists in `dir` and comes first in byte
// order (as the first match of a sorted listing would); an errno value as
// findEntry answers.
int findSpelling(const std::string& dir, std::string_view name, std::string& found) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (asciiLetter(name[i])) letters.push_back(i);
  }
  std::string best;
  std::string spelling(name);
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    for (std::size_t k = 0; k < letters.size(); ++k) {
      const char c = asciiUpper(name[letters[k]]);
      spelling[letters[k]] = (mask & (1u << k)) != 0 ? static_cast<char>(c - 'A' + 'a') : c;
    }
    host::EntryStatus status;
    const int err = host::statPath(join(dir, spelling), status);
    if (err == ENOTDIR) return ENOTDIR;
    if (err == 0 && (best.empty() || spelling < best)) best = spelling;
  }
  if (!best.empty()) {
    found = join(dir, best);
    return 0;
  }
  host::EntryStatus status;
  if (host::statPath(dir.empty() ? "." : dir, status) != 0 ||
      status.kind != host::EntryKind::Directory) {
    return ENOTDIR;
  }
  return ENOENT;
}

// Finds `name` in `dir` ("" is the current directory): the exact name when
// it exists, else the first entry equal to it ignoring letter case.
// Answers an errno value: ENOENT when nothing matches, ENOTDIR when `dir`
// is no directory.
int findEntry(const std::string& dir, std::string_view name, std::string& found) {
  const std::string exact = join(dir, name);
  host::EntryStatus status;
  const int err = host::statPath(exact, status);
  if (err == 0) {
    found = exact;
    return 0;
  }
  if (err != ENOENT) return err;
  if (std::count_if(name.begin(), name.end(), asciiLetter) <=
      static_cast<std::ptrdiff_t>(kMostLettersToSpell)) {
    return findSpelling(dir, name, found);
  }
  std::vector<std::string> names;
  if (const int list_err = host::listDirectory(dir.empty() ? "." : dir, names); list_err != 0) {
    // The directory itself is missing: a path error, whatever component.
    return list_err == ENOENT ? ENOTDIR : list_err;
  }
  for (const std::string& entry : names) {
    if (sameIgnoringCase(entry, name)) {
      found = join(dir, entry);
      return 0;
    }
  }
  return ENOENT;
}

// Where a lookup that failed stopped: the host path it could not go on
// from (a directory that is missing, is no directory or may not be
// searched) and the errno of that failure.
struct LookupStop {
  std::string path;
  int err = 0;
};

// Turns a DOS name into a host path. Every directory component must exist
// (else 3); the last component is matched when it exists, and otherwise
// kept as given with `exists` false, which is what create wants.
std::uint16_t resolve(std::string_view name, Resolved& out, LookupStop* stop = nullptr) {
  out = Resolved{};
  std::string base;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    const char letter = asciiUpper(name[0]);
    if (letter < 'A' || letter > 'Z') return error::kPathNotFound;
    const std::string root =
        host::getEnv(std::string("ARTDESK_DRIVE_") + letter).value_or(std::string());
    if (root.empty()) return error::kPathNotFound;
    base = root;
    rest.remove_prefix(2);
  } else if (!name.empty() && isSeparator(name[0])) {
    // A rooted name without a drive is a host path (SYSTEM is one).
    base = "/";
  }

  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSeparator(rest[j])) ++j;
    if (j > i) parts.push_back(rest.substr(i, j - i));
    i = j;
  }
  if (parts.empty()) {
    if (base.empty()) return name.empty() ? error::kFileNotFound : error::kPathNotFound;
    // The root of a drive, or "/": a directory.
    out.path = base;
    out.exists = true;
    return error::kNone;
  }

  std::string path = base;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const std::string_view part = parts[k];
    const bool last = k + 1 == parts.size();
    if (part == "." || part == "..") {
      path = join(path, part);
      if (last) out.exists = true;
      continue;
    }
    std::string found;
    const int err = findEntry(path, part, found);
    if (err == 0) {
      path = found;
      if (last) out.exists = true;
    } else if (err == ENOENT && last) {
      path = join(path, part);
    } else {
      // A missing directory component is the component; otherwise the
      // directory it was looked for in failed.
      if (stop != nullptr) *stop = LookupStop{err == ENOENT ? join(path, part) : path, err};
      if (err == ENOENT || err == ENOTDIR) return error::kPathNotFound;
      return dosError(err, Operation::Name);
    }
  }
  out.path = path;
  return error::kNone;
}

// An existing entry, or 2 when the last component is missing.
std::uint16_t resolveExisting(std::string_view name, std::string& path) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  if (!r.exists) return error::kFileNotFound;
  path = r.path;
  return error::kNone;
}

// ---- Handles ----

// DOS gives a program handles 5 and up (0-4 are the standard devices).
constexpr Handle kFirstHandle = 5;
constexpr std::size_t kHandleCount = 250;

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
  std::vector<OpenHandle> handles = std::vector<OpenHandle>(kHandleCount);
  std::uint64_t write_count = 0;
};

HandleTable& files() { return pc::currentMachine().part<HandleTable>(); }
std::vector<OpenHandle>& handleTable() { return files().handles; }

OpenHandle* lookup(Handle handle) {
  if (handle < kFirstHandle) return nullptr;
  const std::size_t index = handle - kFirstHandle;
  auto& table = handleTable();
  if (index >= table.size() || table[index].fd < 0) return nullptr;
  return &table[index];
}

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
  if (err != 0 || status.kind == host::EntryKind::Directory) {
    host::closeFd(fd);
    return err != 0 ? dosError(err, Operation::Name) : error::kAccessDenied;
  }
  return takeHandle(OpenHandle{fd, can_read, can_write, {}, {}}, handle);
}

}  // namespace

std::uint16_t openFile(std::string_view name, std::uint8_t access_byte, Handle& handle) {
  host::OpenMode mode = host::OpenMode::Read;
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
    return dosError(err, Operation::Name);
  }
  return adoptFd(fd, mode != host::OpenMode::Write, mode != host::OpenMode::Read, handle);
}

std::uint16_t createFile(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  int fd = -1;
  if (const int err = host::createTruncate(r.path, fd); err != 0) {
    return dosError(err, Operation::Name);
  }
  return adoptFd(fd, true, true, handle);
}

std::uint16_t openOrCreateFile(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  int fd = -1;
  if (const int err = host::openOrCreate(r.path, fd); err != 0) {
    return dosError(err, Operation::Name);
  }
  return adoptFd(fd, true, true, handle);
}

std::uint16_t readFile(Handle handle, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (!h->can_read) return error::kAccessDenied;
  return dosError(host::readFd(h->fd, buffer, count, got), Operation::Read);
}

std::uint16_t writeFile(Handle handle, const void* buffer, std::size_t count,
                        std::size_t& written) {
  written = 0;
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (!h->can_write) return error::kAccessDenied;
  if (count == 0) {
    std::int64_t here = 0;
    int err = host::seekFd(h->fd, 0, host::Whence::Current, here);
    if (err == 0) err = host::truncateFd(h->fd, here);
    return dosError(err, Operation::Write);
  }
  const int err = host::writeFd(h->fd, buffer, count, written);
  if (written > 0) ++files().write_count;
  if (err == ENOSPC || err == EDQUOT || err == EFBIG) return error::kNone;  // a short write
  return dosError(err, Operation::Write);
}

std::uint16_t seekFile(Handle handle, std::int32_t offset, SeekFrom from, std::uint32_t& position) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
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
    return dosError(err, Operation::Seek);
  }
  position = static_cast<std::uint32_t>(at);
  return error::kNone;
}

std::uint16_t closeFile(Handle handle) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  const OpenHandle entry = std::move(*h);
  *h = OpenHandle{};
  const int err = host::closeFd(entry.fd);
  if (!entry.temporary.empty()) host::unlinkPath(entry.temporary);
  return dosError(err, Operation::Write);
}

std::uint16_t createReplacement(std::string_view name, Handle& handle) {
  Resolved r;
  if (const std::uint16_t code = resolve(name, r); code != error::kNone) return code;
  std::string target;
  if (const int err = host::followLinks(r.path, target); err != 0) {
    return dosError(err, Operation::Name);
  }
  int fd = -1;
  std::string temporary;
  if (const int err = host::createTemporaryBeside(target, fd, temporary); err != 0) {
    return dosError(err, Operation::Name);
  }
  unsigned mode = 0;
  if (host::permissionBits(target, mode) == 0) {
    if (const int err = host::setPermissionBits(fd, mode); err != 0) {
      host::closeFd(fd);
      host::unlinkPath(temporary);
      return dosError(err, Operation::Name);
    }
  }
  OpenHandle entry{fd, true, true, temporary, target};
  if (const std::uint16_t code = takeHandle(entry, handle); code != error::kNone) {
    host::unlinkPath(temporary);
    return code;
  }
  return error::kNone;
}

std::uint16_t commitReplacement(Handle handle) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr || h->temporary.empty()) return error::kInvalidHandle;
  const OpenHandle entry = std::move(*h);
  *h = OpenHandle{};
  int err = host::syncFd(entry.fd);
  const int close_err = host::closeFd(entry.fd);
  if (err == 0) err = close_err;
  if (err == 0) err = host::renamePath(entry.temporary, entry.target);
  if (err != 0) host::unlinkPath(entry.temporary);
  return dosError(err, Operation::Write);
}

void abandonReplacement(Handle handle) { closeFile(handle); }

std::uint16_t deleteFile(std::string_view name) {
  std::string path;
  if (const std::uint16_t code = resolveExisting(name, path); code != error::kNone) return code;
  return dosError(host::unlinkPath(path), Operation::Name);
}

std::uint16_t renameFile(std::string_view from, std::string_view to) {
  std::string from_path;
  if (const std::uint16_t code = resolveExisting(from, from_path); code != error::kNone) {
    return code;
  }
  Resolved target;
  if (const std::uint16_t code = resolve(to, target); code != error::kNone) return code;
  return dosError(host::renamePath(from_path, target.path), Operation::Name);
}

std::uint16_t getAttributes(std::string_view name, std::uint16_t& attributes) {
  attributes = 0;
  std::string path;
  if (const std::uint16_t code = resolveExisting(name, path); code != error::kNone) return code;
  host::EntryStatus status;
  if (const int err = host::statPath(path, status); err != 0) {
    return dosError(err, Operation::Name);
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
  if (!status.owner_writable) attributes |= attribute::kReadOnly;
  return error::kNone;
}

std::uint16_t lockRegion(Handle handle, std::uint32_t offset, std::uint32_t length) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (length == 0) return error::kNone;  // an empty region: nothing to hold
  // A descriptor open only for reading can hold only a shared lock, which
  // still excludes every writer's lock.
  return dosError(host::lockRange(h->fd, offset, length, h->can_write), Operation::Lock);
}

std::uint16_t lockRegionWaiting(Handle handle, std::uint32_t offset, std::uint32_t length,
                                int slice_ms) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (length == 0) return error::kNone;
  const int err = host::lockRangeWaiting(h->fd, offset, length, h->can_write, slice_ms);
  // The slice ran out with the region still held elsewhere; a process lock
  // (old kernels) may also answer that two waiters would deadlock.
  if (err == EINTR || err == EDEADLK) return error::kLockViolation;
  return dosError(err, Operation::Lock);
}

std::uint16_t unlockRegion(Handle handle, std::uint32_t offset, std::uint32_t length) {
  OpenHandle* h = lookup(handle);
  if (h == nullptr) return error::kInvalidHandle;
  if (length == 0) return error::kNone;
  return dosError(host::unlockRange(h->fd, offset, length), Operation::Lock);
}

std::uint64_t fileWriteCount() { return files().write_count; }

bool fileExists(std::string_view name) {
  std::uint16_t attributes = 0;
  if (getAttributes(name, attributes) != error::kNone) return false;
  return (attributes & (attribute::kDirectory | attribute::kVolumeLabel)) == 0;
}

std::string hostPathOf(std::string_view name, std::uint16_t& error_code) {
  Resolved r;
  error_code = resolve(name, r);
  return error_code == error::kNone ? r.path : std::string();
}

namespace {
// ", which does not exist" and the like, for a path that could not be used.
std::string whatIsWrongWith(const std::string& path, int err) {
  host::EntryStatus status;
  if (err == ENOENT || err == ENOTDIR) {
    const int stat_err = host::statPath(path, status);
    if (stat_err == ENOENT) return ", which does not exist";
    if (stat_err == 0 && status.kind != host::EntryKind::Directory) {
      return ", which is not a directory";
    }
    if (stat_err != 0) err = stat_err;
  }
  return ": " + host::errorText(err);
}
}  // namespace

std::string describeLookup(std::string_view name) {
  const std::string about = std::string(name) + ": ";
  if (name.size() >= 2 && name[1] == ':') {
    const char letter = asciiUpper(name[0]);
    const std::string drive = std::string(1, letter) + ":";
    if (letter < 'A' || letter > 'Z') return about + drive + " is no drive letter";
    const std::string variable = std::string("ARTDESK_DRIVE_") + letter;
    const std::string root = host::getEnv(variable).value_or(std::string());
    if (root.empty())
      return about + "drive " + drive + " is not mapped (" + variable + " is not set)";
    host::EntryStatus status;
    const int err = host::statPath(root, status);
    if (err != 0 || status.kind != host::EntryKind::Directory) {
      return about + "drive " + drive + " is " + host::absolutePath(root) + " (" + variable + ")" +
             whatIsWrongWith(root, err == 0 ? ENOTDIR : err);
    }
  }
  Resolved r;
  LookupStop stop;
  if (resolve(name, r, &stop) != error::kNone) {
    return about + "looked in " + host::absolutePath(stop.path) +
           whatIsWrongWith(stop.path, stop.err);
  }
  const std::string path = host::absolutePath(r.path);
  if (!r.exists) return about + "looked for " + path + ", which does not exist";
  host::EntryStatus status;
  if (host::statPath(r.path, status) == 0 && status.kind == host::EntryKind::Directory) {
    return about + "looked for " + path + ", which is a directory";
  }
  return about + "looked for " + path;
}

}  // namespace dos
