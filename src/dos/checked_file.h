// The one checked path for the door's file operations.
//
// Every operation here tests its service's result at once; a failure ends
// the program through the runtime-error exit (program.h) with the DOS error
// code, 100 for a record read that delivered fewer bytes than a record, or
// 101 for a record write that wrote fewer. The place in the message names
// the operation and the file, e.g. "Runtime error 2 at open C:\BBS\CONFIG.3."
//
// TextReader and TextWriter are the shared text-file rules: lines are
// written with CR LF; when read, a line ends at CR (an LF right after it is
// skipped), Ctrl-Z ends the data, and a line longer than 255 characters is
// cut with the rest of it skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"
#include "dos/files.h"

namespace dos {

// The process-wide access byte used whenever an existing record or display
// file is opened (created files do not use it). Default 2.
std::uint8_t fileAccessMode();
void setFileAccessMode(std::uint8_t access_byte);
// fileAccessMode's sharing bits with read access, for files the door only
// reads: a file the sysop keeps read-only opens as well as any other.
std::uint8_t readAccessMode();

// How File::lock waits for a region another handle holds: in slices of
// kSliceMs, each a blocking wait in the kernel that ends the moment the
// lock is free; between slices the stand-in PC keeps running (the caller's
// output drains) and between_slices runs (the door's watch of the call,
// which may end the program). After bound_ms the lock violation (33).
struct LockWait {
  static constexpr int kSliceMs = 50;
  static constexpr int kBoundMs = 120000;  // two minutes
  void (*between_slices)() = nullptr;
  int bound_ms = kBoundMs;
};

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();  // closes a file still open, unchecked (only reached on unusual paths)

  void open(std::string_view name, std::uint8_t access_byte);
  void create(std::string_view name);
  // Opens for reading and writing, creating the file when missing; an
  // existing file keeps its bytes (for record files several nodes share).
  void openOrCreate(std::string_view name);
  // Rewrites the file whole through a temporary file beside it (see
  // createReplacement in files.h); commit() puts it in place. Until then,
  // and after any failure, the old file is as it was: a failed write or
  // commit removes the temporary file before the runtime-error exit, and
  // close() or destruction without a commit abandons it.
  void createReplacement(std::string_view name);
  void commit();
  void readRecord(base::Bytes record);                // 100 when short
  void writeRecord(base::ConstBytes record);          // 101 when short
  std::size_t read(void* buffer, std::size_t count);  // may deliver fewer bytes
  void write(const void* buffer, std::size_t count);  // 101 when short
  void seek(std::uint32_t position);
  std::uint32_t seekEnd();  // moves to the end, answers the size
  std::uint32_t position();
  std::uint32_t size();  // keeps the position
  void truncateHere();
  // Region lock. A region another handle holds is waited for in a
  // blocking wait that takes the lock the moment the holder lets go, for
  // at most wait.bound_ms, then the lock violation (33). See LockWait.
  void lock(std::uint32_t offset, std::uint32_t length, const LockWait& wait = LockWait());
  void unlock(std::uint32_t offset, std::uint32_t length);
  void close();

  bool isOpen() const { return open_; }
  Handle handle() const { return handle_; }
  const std::string& name() const { return name_; }

 private:
  [[noreturn]] void failWrite(std::uint16_t code, std::string_view operation);

  Handle handle_ = 0;
  bool open_ = false;
  bool replacement_ = false;
  std::string name_;
};

void deleteFileChecked(std::string_view name);
void renameFileChecked(std::string_view from, std::string_view to);

class TextReader {
 public:
  // Opens an existing file with the given access byte.
  void open(std::string_view name, std::uint8_t access_byte);
  // True when no line is left: end of the data or a Ctrl-Z.
  bool atEnd();
  // Reads the next line (without its line end); at the end an empty line.
  base::String255 readLine();
  void close();
  bool isOpen() const { return file_.isOpen(); }

 private:
  bool fill();
  File file_;
  std::string buffer_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

class TextWriter {
 public:
  void create(std::string_view name);
  // Rewrites the file whole: nothing of the new text is in place until
  // close(), and a failure leaves the old file as it was (File::createReplacement).
  void createReplacement(std::string_view name);
  // Opens for appending (at the end, or before a final Ctrl-Z); the file must exist.
  void append(std::string_view name);
  void write(std::string_view text);
  void writeLine(std::string_view text);  // text + CR LF
  void flush();
  void close();  // flushes, then closes (puts a replacement in place)
  bool isOpen() const { return file_.isOpen(); }

 private:
  File file_;
  std::string buffer_;
  bool replacement_ = false;
};

}  // namespace dos
