// DOS file services over the host file system.
//
// Names are DOS names: "\" and "/" both separate components, "X:" maps to the
// directory in ARTDESK_DRIVE_X (an unmapped drive is error 3), and every
// component is found case-insensitively (an exact match first), also when a
// file is created. Every service answers a DOS error code, 0 for success.
// These are the raw services; the door's own code goes through the checked
// wrappers of checked_file.h, which end the program on any failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// Handles are handed out from 5 up, as DOS does (0-4 are its devices).
using Handle = std::uint16_t;

// DOS error codes the services answer (errno is mapped onto these; the
// table is in file_errors.cpp).
namespace error {
constexpr std::uint16_t kNone = 0;
constexpr std::uint16_t kInvalidFunction = 1;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
constexpr std::uint16_t kTooManyOpenFiles = 4;
constexpr std::uint16_t kAccessDenied = 5;
constexpr std::uint16_t kInvalidHandle = 6;
constexpr std::uint16_t kInsufficientMemory = 8;
constexpr std::uint16_t kInvalidAccess = 12;
constexpr std::uint16_t kInvalidDrive = 15;
constexpr std::uint16_t kNotSameDevice = 17;
constexpr std::uint16_t kWriteProtect = 19;
constexpr std::uint16_t kSeekError = 25;
constexpr std::uint16_t kWriteFault = 29;
constexpr std::uint16_t kReadFault = 30;
constexpr std::uint16_t kGeneralFailure = 31;
constexpr std::uint16_t kSharingViolation = 32;
constexpr std::uint16_t kLockViolation = 33;
constexpr std::uint16_t kDiskFull =
    39;  // DOS reports a full disk as a short write; kept for the table
constexpr std::uint16_t kFileExists = 80;
}  // namespace error

// The access byte of "open existing file" (function 3Dh): bits 0-2 access,
// bits 4-6 sharing. Sharing has no Linux meaning and is ignored.
namespace access {
constexpr std::uint8_t kRead = 0x00;
constexpr std::uint8_t kWrite = 0x01;
constexpr std::uint8_t kReadWrite = 0x02;
constexpr std::uint8_t kDenyNone = 0x40;
}  // namespace access

// Attribute bits of "get attributes" (function 4300h).
namespace attribute {
constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kHidden = 0x02;
constexpr std::uint16_t kSystem = 0x04;
constexpr std::uint16_t kVolumeLabel = 0x08;
constexpr std::uint16_t kDirectory = 0x10;
constexpr std::uint16_t kArchive = 0x20;
}  // namespace attribute

enum class SeekFrom : std::uint8_t { Start = 0, Current = 1, End = 2 };

std::uint16_t openFile(std::string_view name, std::uint8_t access_byte, Handle& handle);
// Creates the file, or truncates an existing one, open for reading and writing.
std::uint16_t createFile(std::string_view name, Handle& handle);
// Opens the file for reading and writing, creating it when missing. Unlike
// createFile an existing file keeps its bytes, so processes that race to
// make a shared file never truncate each other's first record.
std::uint16_t openOrCreateFile(std::string_view name, Handle& handle);
std::uint16_t readFile(Handle handle, void* buffer, std::size_t count, std::size_t& got);
// A write of 0 bytes truncates the file at the current position, as in DOS.
std::uint16_t writeFile(Handle handle, const void* buffer, std::size_t count, std::size_t& written);
std::uint16_t seekFile(Handle handle, std::int32_t offset, SeekFrom from, std::uint32_t& position);
std::uint16_t closeFile(Handle handle);
// Commit file (function 68h): the file's data and size are on the disk
// when this answers 0, so they survive a power loss.
std::uint16_t commitFile(Handle handle);
// Every file of each disk (file system) the handles' files are on, each
// disk once, as the disk reset (function 0Dh) does for every disk: one
// call for many new files instead of a commit each.
std::uint16_t commitDisks(const std::vector<Handle>& handles);
// The file's entry in its directory (made or removed) is on the disk when
// this answers 0. The file need not exist any more.
std::uint16_t commitEntry(std::string_view name);
std::uint16_t deleteFile(std::string_view name);
// Rewriting a whole file so that no failure can leave it cut short: the new
// content goes into a temporary file beside the file (beside the file a
// symbolic link names, so the link stays), and only a complete one takes
// the old file's place, with its permission bits. Until the commit the old
// file stays byte for byte as it was.
//
//   Handle h;  createReplacement("C:\\DOOR\\QVDOOR.1", h);
//   writeFile(h, ...);  // on a failure: abandonReplacement(h)
//   commitReplacement(h);
std::uint16_t createReplacement(std::string_view name, Handle& handle);
// Syncs and closes the temporary file and renames it over the file. On a
// failure the temporary file is removed and the old file is untouched. The
// handle is closed either way.
std::uint16_t commitReplacement(Handle handle);
// Closes the handle and removes the temporary file. closeFile on a
// replacement's handle does the same: it never commits.
void abandonReplacement(Handle handle);
// Unlike DOS (which answers 5), an existing target is replaced, in one step,
// so a file rewritten under a temporary name moves into place atomically.
// The target's directory and an existing target are found ignoring case.
std::uint16_t renameFile(std::string_view from, std::string_view to);
std::uint16_t getAttributes(std::string_view name, std::uint16_t& attributes);
// Region locks (function 5Ch); a region another process holds answers 33
// at once, as DOS does. A lock belongs to the open file (the handle): a
// second handle of the same process conflicts with it too, and closing
// another handle of the file keeps it. A handle open only for reading can
// only take a shared lock: it excludes the locks of handles open for
// writing, not those of other read-only handles. Length 0 locks nothing.
std::uint16_t lockRegion(Handle handle, std::uint32_t offset, std::uint32_t length);
std::uint16_t unlockRegion(Handle handle, std::uint32_t offset, std::uint32_t length);
// lockRegion that waits at most slice_ms for a region another handle holds:
// 0 as soon as the lock is had (the wait wakes the moment the holder lets
// go, not at the next look), 33 when the slice ended with it still held.
std::uint16_t lockRegionWaiting(Handle handle, std::uint32_t offset, std::uint32_t length,
                                int slice_ms);

// Writes made so far (every writeFile call that wrote a byte): output to a
// file is progress for the idle wait, as output to the screen is.
std::uint64_t fileWriteCount();

// Exists, and is neither a directory nor a volume label.
bool fileExists(std::string_view name);

// The host path a DOS name resolves to (for messages and tools); an empty
// text and the error when its drive or a directory does not resolve. A
// missing last component gives the path create would use.
std::string hostPathOf(std::string_view name, std::uint16_t& error_code);

// The absolute host path of the file a DOS name names, every symbolic link
// followed (for a file not made yet, the path create would use): the same
// file gives the same path from every node, whatever its drives or its
// links. A host path is itself a DOS name ("/srv/bbs/Brackvel.Dat"), so a
// node can name a file another node wrote down.
std::string canonicalPathOf(std::string_view name, std::uint16_t& error_code);

// One line for the sysop saying where on Linux a DOS name was looked for,
// when a file the door needs is not found or a runtime error names it: the
// name, then the host path that was looked at and what is wrong with it,
// or that its drive is not mapped; a name that is found is the path it is.
// Relative paths are shown from the current directory.
//   "C:\BBS\CONFIG.3: looked for /srv/bbs/CONFIG.3, which does not exist"
//   "C:\BBS\CONFIG.3: looked in /srv/BBS, which does not exist"
//   "C:\BBS\CONFIG.3: drive C: is not mapped (ARTDESK_DRIVE_C is not set)"
//   "C:\BBS\CONFIG.3: drive C: is /gone (ARTDESK_DRIVE_C), which does not exist"
//   "C:\BBS\CONFIG.3 is /srv/bbs/CONFIG.3"
// The text is the host's (names as bytes); show it with writeExitNote.
std::string describeLookup(std::string_view name);

}  // namespace dos
