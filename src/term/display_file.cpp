#include "term/display_file.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/checked_file.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/program.h"
#include "serial/port_ops.h"
#include "term/line_input.h"
#include "term/output.h"

namespace kit {

namespace {

constexpr std::uint8_t kCtrlC = 0x03;
constexpr std::uint8_t kReturn = 0x0D;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kTextCapacity = base::String255::kCapacity;

// fileAccessMode around the open of a display file, and its default.
constexpr std::uint8_t kDenyNoneAccessMode = dos::access::kReadWrite | dos::access::kDenyNone;
constexpr std::uint8_t kDefaultAccessMode = dos::access::kReadWrite;

// From this many lines of a page on, each line polls for Ctrl-C.
constexpr std::uint8_t kFirstPolledLine = 10;
// The output never starts inside the status bar (rows 1 and 2).
constexpr std::uint8_t kFirstRowBelowBar = 3;

std::uint16_t notBound(SharedTextFile&) { return dos::error::kInvalidFunction; }

SharedTextOps device{&notBound, &notBound, &notBound, &notBound};

std::string_view nameOf(const SharedTextFile& file) { return std::string_view(file.name.data()); }

void check(std::uint16_t code, std::string_view operation, const SharedTextFile& file) {
  if (code != dos::error::kNone) {
    dos::runtimeError(code, std::string(operation) + " " + std::string(nameOf(file)), nameOf(file));
  }
}

// The device only ever reads: it opens with read access and the sharing
// mode of fileAccessMode, so a read-only file opens as well as any other.
std::uint16_t deviceOpen(SharedTextFile& file) {
  dos::Handle handle = 0;
  const std::uint16_t code = dos::openFile(nameOf(file), dos::readAccessMode(), handle);
  if (code != dos::error::kNone) return code;
  file.handle = handle;
  file.bufferPosition = file.bufferEnd = 0;
  file.operations.fill = device.fill;
  file.operations.flush = device.flush;
  file.operations.close = device.close;
  return dos::error::kNone;
}

std::uint16_t deviceFill(SharedTextFile& file) {
  std::size_t got = 0;
  const std::uint16_t code = dos::readFile(file.handle, file.buffer, file.bufferSize, got);
  if (code != dos::error::kNone) return code;
  file.bufferPosition = 0;
  file.bufferEnd = static_cast<std::uint16_t>(got);
  return dos::error::kNone;
}

std::uint16_t deviceFlush(SharedTextFile&) { return dos::error::kNone; }

std::uint16_t deviceClose(SharedTextFile& file) {
  const std::uint16_t code = dos::closeFile(file.handle);
  if (code != dos::error::kNone) return code;
  file.handle = SharedTextFile::kNoHandle;
  file.bufferPosition = file.bufferEnd = 0;
  file.state = SharedTextState::Closed;
  return dos::error::kNone;
}

// The next byte without taking it, refilling a used-up buffer; false at
// the end of the file.
bool peekByte(SharedTextFile& file, std::uint8_t& byte) {
  if (file.bufferPosition >= file.bufferEnd) {
    check(file.operations.fill(file), "read", file);
    if (file.bufferEnd == 0) return false;
  }
  byte = file.buffer[file.bufferPosition];
  return true;
}

// One poll for a break: at most one character from the caller's line and
// one local key. The local key wins; anything but Ctrl-C is dropped. An
// extended local key is left alone: it is the sysop's hot key, for the
// watch of the next line or for getKey. The watch of this line has just
// polled the devices and filled the keyboard buffer, so this poll takes
// what is there without polling again (a second poll point between two
// lines would make the line write its output out in small pieces).
void pollForBreak() {
  DoorState& s = doorState();
  std::uint8_t key = ' ';
  if (!s.doorInfo.localMode() && s.port != nullptr && serial::PortOps.charReady(s.port)) {
    serial::PortOps.getChar(s.port, key);
  }
  dos::KeyboardBuffer::Peeked next;
  if (dos::peekKey(next) && !next.extended) key = static_cast<std::uint8_t>(dos::readKey());
  if (key == kCtrlC) s.stopRequested = 1;
}

}  // namespace

void bindSharedTextDevice() { device = {&deviceOpen, &deviceFill, &deviceFlush, &deviceClose}; }

const SharedTextOps& sharedTextDevice() { return device; }

void assignSharedText(SharedTextFile& file, const base::String255& name) {
  file.handle = SharedTextFile::kNoHandle;
  file.state = SharedTextState::Closed;
  file.bufferSize = SharedTextFile::kOwnBufferBytes;
  file.bufferPosition = file.bufferEnd = 0;
  file.buffer = file.ownBuffer.data();
  file.operations = SharedTextOps{};
  file.operations.open = device.open;
  const std::size_t length = std::min(name.length(), SharedTextFile::kNameBytes - 1);
  std::copy_n(name.view().begin(), length, file.name.begin());
  file.name[length] = '\0';
}

void openSharedText(SharedTextFile& file) {
  check(file.operations.open(file), "open", file);
  file.state = SharedTextState::Input;
}

bool sharedTextAtEnd(SharedTextFile& file) {
  std::uint8_t byte = 0;
  return !peekByte(file, byte) || byte == kCtrlZ;
}

base::String255 readSharedText(SharedTextFile& file) {
  base::String255 line;
  std::uint8_t byte = 0;
  while (peekByte(file, byte) && byte != kReturn && byte != kCtrlZ) {
    if (line.length() < kTextCapacity) line.push_back(static_cast<char>(byte));
    ++file.bufferPosition;
  }
  // A Ctrl-Z stays where it is: it ends the data for every later read too.
  if (peekByte(file, byte) && byte == kReturn) {
    ++file.bufferPosition;
    if (peekByte(file, byte) && byte == kLineFeed) ++file.bufferPosition;
  }
  return line;
}

void closeSharedText(SharedTextFile& file) { check(file.operations.close(file), "close", file); }

void showDisplayFile(const base::String255& name, bool noPaging) {
  if (!dos::fileExists(name)) return;
  DoorState& s = doorState();
  hideCursor();
  if (s.localRow < kFirstRowBelowBar && s.doorInfo.statusBarShown()) s.localRow = kFirstRowBelowBar;

  SharedTextFile file;
  assignSharedText(file, name);
  s.displayBuffer.fill(0);
  file.buffer = s.displayBuffer.data();
  file.bufferSize = DoorState::kDisplayBufferBytes;

  dos::setFileAccessMode(kDenyNoneAccessMode);
  openSharedText(file);
  dos::setFileAccessMode(kDefaultAccessMode);

  // NS at a More prompt of an earlier display does not carry over.
  s.stopRequested = 0;
  s.nonStopRequested = 0;
  s.linesShown = 0;
  const std::uint8_t page_length = s.doorInfo.pageLength();
  // The first line is read before the end test: every file shows a line.
  for (;;) {
    // The line end counts in the 255 characters sent: a line of 254 gets
    // only its CR, one of 255 none.
    std::string text = readSharedText(file).str();
    text.append(kLineEnd);
    text.resize(std::min(text.size(), kTextCapacity));
    sendColourText(text);

    // After NS no More prompt resets the count, so it stops at 255 rather
    // than wrap to 0 and skip the Ctrl-C poll for the next nine lines.
    if (s.nonStopRequested == 0 || s.linesShown != 255) ++s.linesShown;
    // Every line is a wait of its own for the call: a long display (after
    // NS there is no More prompt) keeps the limits, the carrier and the
    // sysop's hot keys, which the watch takes before the break poll below
    // can eat them.
    watchWait();
    if (s.linesShown >= kFirstPolledLine) pollForBreak();
    if (s.linesShown >= page_length && !noPaging && s.nonStopRequested == 0) morePrompt();
    if (sharedTextAtEnd(file)) break;
    if (s.stopRequested != 0) break;
  }
  // The console writes straight into video memory: nothing is left to flush.
  closeSharedText(file);
  placeCursor(s.localColumn, s.localRow);
  showCursor();
}

}  // namespace kit
