/*
 * Turns the result codes of DOS-style handle calls into run-time errors, so code using these
 * classes goes on only after success. File holds one handle and knows whether it is open and
 * whether it is a replacement, whose data takes the target's place only at commit. The two text
 * classes put a buffer over a File: the reader refills in blocks and stops at Ctrl-Z, while the
 * writer flushes at each line end and must be closed for a replacement to take effect.
 */
#include "dos/checked_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "dos/program.h"
#include "host/process.h"
#include "pc/poll.h"

namespace dos {

namespace {

std::uint8_t access_mode = access::kReadWrite;

constexpr std::size_t kTextBufferBytes = 4096;
constexpr char kCtrlZ = 0x1A;

// `file_name` is the DOS name the place names, for the sysop's Linux path;
// by default the place's name itself.
[[noreturn]] void fail(std::uint16_t code, std::string_view operation, std::string_view name,
                       std::optional<std::string_view> file_name = std::nullopt) {
  runtimeError(code, std::string(operation) + " " + std::string(name), file_name.value_or(name));
}

void check(std::uint16_t code, std::string_view operation, std::string_view name,
           std::optional<std::string_view> file_name = std::nullopt) {
  if (code != error::kNone) fail(code, operation, name, file_name);
}

}  // namespace

std::uint8_t fileAccessMode() { return access_mode; }
void setFileAccessMode(std::uint8_t access_byte) { access_mode = access_byte; }
std::uint8_t readAccessMode() {
  constexpr std::uint8_t kAccessBits = 0x07;
  // The upper bits (sharing and inheritance in DOS) stay as set and only the access bits change,
  // so 0x42 gives 0x40.
  return static_cast<std::uint8_t>((access_mode & ~kAccessBits) | access::kRead);
}

// ---- File ----

File::File(File&& other) noexcept
    : handle_(other.handle_),
      open_(other.open_),
      replacement_(other.replacement_),
      name_(std::move(other.name_)) {
  // Disarms the source, so its destructor does not close the handle that now belongs to this
  // object.
  other.open_ = false;
  other.handle_ = 0;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (open_) closeFile(handle_);
    handle_ = other.handle_;
    open_ = other.open_;
    replacement_ = other.replacement_;
    name_ = std::move(other.name_);
    other.open_ = false;
    other.handle_ = 0;
  }
  return *this;
}

File::~File() {
  // The result code is dropped here; call close() where a failed close must be reported. A
  // replacement not yet committed is not renamed on this path.
  if (open_) closeFile(handle_);
}

void File::open(std::string_view name, std::uint8_t access_byte) {
  if (open_) close();
  name_ = std::string(name);
  // name_ is set first because the error text needs it, and open_ only after the check, so a
  // failed open leaves nothing to close.
  check(openFile(name, access_byte, handle_), "open", name_);
  open_ = true;
}

void File::create(std::string_view name) {
  if (open_) close();
  name_ = std::string(name);
  check(createFile(name, handle_), "create", name_);
  open_ = true;
}

void File::createReplacement(std::string_view name) {
  if (open_) close();
  name_ = std::string(name);
  check(dos::createReplacement(name, handle_), "create", name_);
  open_ = true;
  replacement_ = true;
}

void File::commit() {
  if (!open_ || !replacement_) return;
  // Both flags go down before the call: should the error leave by an exception, the destructor
  // must not close the handle again.
  open_ = false;
  replacement_ = false;
  check(commitReplacement(handle_), "rename", name_);
}

void File::failWrite(std::uint16_t code, std::string_view operation) {
  // A replacement gives up its temporary file first: the old file stays,
  // and nothing half-written is left beside it.
  if (replacement_ && open_) {
    open_ = false;
    replacement_ = false;
    abandonReplacement(handle_);
  }
  fail(code, operation, name_);
}

void File::openOrCreate(std::string_view name) {
  if (open_) close();
  name_ = std::string(name);
  check(openOrCreateFile(name, handle_), "open", name_);
  open_ = true;
}

void File::readRecord(base::Bytes record) {
  std::size_t got = 0;
  check(readFile(handle_, record.data(), record.size(), got), "read", name_);
  // A short read, end of file included, is an error: 10 bytes for a 128-byte record end in error
  // 100. read() returns the count instead.
  if (got != record.size()) fail(100, "read", name_);
}

void File::writeRecord(base::ConstBytes record) { write(record.data(), record.size()); }

std::size_t File::read(void* buffer, std::size_t count) {
  std::size_t got = 0;
  check(readFile(handle_, buffer, count, got), "read", name_);
  return got;
}

void File::write(const void* buffer, std::size_t count) {
  // A write of nothing would truncate the file (DOS); truncateHere says so.
  if (count == 0) return;
  std::size_t written = 0;
  const std::uint16_t code = writeFile(handle_, buffer, count, written);
  if (code != error::kNone) failWrite(code, "write");
  // DOS reports a full disk as success with a smaller count, so the code alone is not enough.
  if (written != count) failWrite(101, "write");
}

void File::seek(std::uint32_t position) {
  std::uint32_t at = 0;
  check(seekFile(handle_, static_cast<std::int32_t>(position), SeekFrom::Start, at), "seek", name_);
}

std::uint32_t File::seekEnd() {
  std::uint32_t at = 0;
  check(seekFile(handle_, 0, SeekFrom::End, at), "seek", name_);
  return at;
}

std::uint32_t File::position() {
  std::uint32_t at = 0;
  check(seekFile(handle_, 0, SeekFrom::Current, at), "seek", name_);
  return at;
}

std::uint32_t File::size() {
  const std::uint32_t here = position();
  const std::uint32_t end = seekEnd();
  seek(here);
  return end;
}

void File::truncateHere() {
  std::size_t written = 0;
  check(writeFile(handle_, nullptr, 0, written), "truncate", name_);
}

void File::lock(std::uint32_t offset, std::uint32_t length, const LockWait& wait) {
  std::uint16_t code = lockRegion(handle_, offset, length);
  // The bound starts after the first try, so a bound of 0 means that one try. Time is tested
  // before each slice, so the wait can run over by a slice and its callback.
  const std::int64_t end_us = host::monotonicMicroseconds() + std::int64_t{wait.bound_ms} * 1000;
  while (code == error::kLockViolation && host::monotonicMicroseconds() < end_us) {
    // Between slices the stand-in PC runs on and the caller watches its
    // call; in a slice the kernel hands the lock over as soon as it is free.
    pc::pollPoint();
    if (wait.between_slices != nullptr) wait.between_slices();
    code = lockRegionWaiting(handle_, offset, length, LockWait::kSliceMs);
  }
  // Reports a lock still held when the bound is reached, and also any other error, which leaves
  // the loop at once.
  check(code, "lock", name_);
}

void File::unlock(std::uint32_t offset, std::uint32_t length) {
  check(unlockRegion(handle_, offset, length), "unlock", name_);
}

void File::close() {
  if (!open_) return;
  open_ = false;
  replacement_ = false;
  check(closeFile(handle_), "close", name_);
}

void deleteFileChecked(std::string_view name) { check(deleteFile(name), "delete", name); }

void renameFileChecked(std::string_view from, std::string_view to) {
  check(renameFile(from, to), "rename", std::string(from) + " to " + std::string(to), from);
}

// ---- TextReader ----

void TextReader::open(std::string_view name, std::uint8_t access_byte) {
  file_.open(name, access_byte);
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
}

bool TextReader::fill() {
  // True promises that buffer_[pos_] can be read; atEnd and readLine index the buffer on the
  // strength of it.
  if (pos_ < buffer_.size()) return true;
  if (eof_) return false;
  buffer_.resize(kTextBufferBytes);
  const std::size_t got = file_.read(buffer_.data(), buffer_.size());
  buffer_.resize(got);
  pos_ = 0;
  if (got == 0) eof_ = true;
  return got > 0;
}

bool TextReader::atEnd() {
  if (!fill()) return true;
  if (buffer_[pos_] == kCtrlZ) {
    // Setting eof_ alone would not do, as fill looks at the buffer first; emptying it keeps bytes
    // after the Ctrl-Z from being returned.
    eof_ = true;
    buffer_.clear();
    pos_ = 0;
    return true;
  }
  return false;
}

base::String255 TextReader::readLine() {
  base::String255 line;
  std::string text;
  bool ended = false;
  // Each turn takes one block's share, so a line may span blocks. At the end of the text the
  // result is empty, just like a blank line; atEnd tells them apart.
  while (!ended && !atEnd()) {
    // Take the run up to the next CR or Ctrl-Z from the buffer at once.
    std::size_t end = pos_;
    while (end < buffer_.size() && buffer_[end] != '\r' && buffer_[end] != kCtrlZ) ++end;
    // Characters beyond the capacity are consumed but not kept: a 300-character line gives its
    // first 255, and the next call starts on the following line.
    if (text.size() < base::String255::kCapacity) {
      const std::size_t room = base::String255::kCapacity - text.size();
      const std::size_t take = std::min(room, end - pos_);
      text.append(buffer_, pos_, take);
    }
    pos_ = end;
    if (pos_ < buffer_.size() && buffer_[pos_] == '\r') {
      ++pos_;
      ended = true;
      // The LF of a CR LF pair may be the first byte of the next block.
      if (fill() && buffer_[pos_] == '\n') ++pos_;
    }
  }
  line.assign(text);
  return line;
}

void TextReader::close() {
  buffer_.clear();
  pos_ = 0;
  eof_ = false;
  file_.close();
}

// ---- TextWriter ----

void TextWriter::create(std::string_view name) {
  buffer_.clear();
  replacement_ = false;
  file_.create(name);
}

void TextWriter::createReplacement(std::string_view name) {
  buffer_.clear();
  replacement_ = true;
  file_.createReplacement(name);
}

void TextWriter::append(std::string_view name) {
  buffer_.clear();
  replacement_ = false;
  file_.open(name, access::kReadWrite);
  // As a DOS text append: a Ctrl-Z in the last 128 bytes marks the end of
  // the text, and what is written replaces it and anything after it.
  const std::uint32_t size = file_.seekEnd();
  // For 1000 bytes the tail starts at 872, and a Ctrl-Z at index 120 cuts the file at 992. A file
  // of up to 128 bytes is searched from 0.
  const std::uint32_t tail_start = size > 128 ? size - 128 : 0;
  char tail[128];
  file_.seek(tail_start);
  const std::size_t got = file_.read(tail, size - tail_start);
  for (std::size_t i = 0; i < got; ++i) {
    if (tail[i] == kCtrlZ) {
      file_.seek(tail_start + static_cast<std::uint32_t>(i));
      file_.truncateHere();
      return;
    }
  }
  file_.seekEnd();
}

void TextWriter::write(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kTextBufferBytes) flush();
}

void TextWriter::writeLine(std::string_view text) {
  buffer_.append(text);
  buffer_.append("\r\n");
  // Every line end goes out at once, so a crash loses at most a partial line.
  flush();
}

void TextWriter::flush() {
  if (buffer_.empty()) return;
  // The text leaves buffer_ before the write, so if the write fails by an exception a later flush
  // does not send it again.
  const std::string pending = std::move(buffer_);
  buffer_.clear();
  file_.write(pending.data(), pending.size());
}

void TextWriter::close() {
  if (!file_.isOpen()) return;
  // Has to precede the commit, which gives up the handle. If this write fails, File abandons the
  // replacement and the commit is not reached.
  flush();
  if (replacement_) {
    replacement_ = false;
    file_.commit();
  } else {
    file_.close();
  }
}

}  // namespace dos
