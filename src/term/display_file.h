// Display files: sysop-made screens of colour-coded text, sent line by line
// to the caller, the capture file and the local screen, with the More
// prompt after every page and Ctrl-C from either side to break off.
//
// They are read through SharedTextFile, the kit's own text-file device: a
// buffered reader over a DOS handle whose open takes its sharing bits from
// the process-wide fileAccessMode. The display routine opens with 42h
// around it (deny none) and reads through doorState().displayBuffer, so a
// file of up to 10000 bytes takes one DOS read. The device opens for
// reading only, so a display file the sysop keeps read-only is shown too.
//
//   bindSharedTextDevice();             // once, first step of the kit's start-up
//   showDisplayFile("Brackvel.Pcb");    // nothing at all when the file is missing
//   if (doorState().stopRequested) ...  // Ctrl-C, or N at the More prompt
//
// Lines follow the system's text rules: a line ends at CR (an LF right after
// it is skipped), a Ctrl-Z ends the data, and a line is cut at 255
// characters with the rest of it, up to its CR, skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/counted_string.h"
#include "dos/files.h"

namespace kit {

struct SharedTextFile;

// A device operation: 0 on success, otherwise the DOS error code.
using SharedTextOp = std::uint16_t (*)(SharedTextFile& file);

struct SharedTextOps {
  SharedTextOp open = nullptr;
  SharedTextOp fill = nullptr;
  SharedTextOp flush = nullptr;
  SharedTextOp close = nullptr;
};

enum class SharedTextState : std::uint8_t { Closed, Input };

// The device record. Its buffer may point into the record itself, so it is
// neither copied nor moved.
struct SharedTextFile {
  static constexpr dos::Handle kNoHandle = 0xFFFF;
  static constexpr std::uint16_t kOwnBufferBytes = 128;
  static constexpr std::size_t kNameBytes = 80;  // at most 79 characters and a NUL

  SharedTextFile() = default;
  SharedTextFile(const SharedTextFile&) = delete;
  SharedTextFile& operator=(const SharedTextFile&) = delete;

  dos::Handle handle = kNoHandle;
  SharedTextState state = SharedTextState::Closed;
  std::uint16_t bufferSize = 0;      // bytes
  std::uint16_t bufferPosition = 0;  // next unread byte
  std::uint16_t bufferEnd = 0;       // valid bytes
  std::uint8_t* buffer = nullptr;
  SharedTextOps operations;
  std::array<char, kNameBytes> name{};
  std::array<std::uint8_t, kOwnBufferBytes> ownBuffer{};
};

// Binds the device's operations; until then an open answers 1 (invalid
// function). Start-up does this before anything can show a display file.
void bindSharedTextDevice();
// The bound operations (open, fill, flush, close).
const SharedTextOps& sharedTextDevice();

// Prepares the record: no handle, closed, its own 128-byte buffer, the
// device's open, the name (cut to 79 characters) with a NUL after it.
void assignSharedText(SharedTextFile& file, const base::String255& name);

// The checked uses of the device; a failure is the runtime-error exit with
// the DOS code.
void openSharedText(SharedTextFile& file);
// True when the buffer and the file are exhausted or the next byte is a Ctrl-Z.
bool sharedTextAtEnd(SharedTextFile& file);
// The next line without its line end; at the end an empty line.
base::String255 readSharedText(SharedTextFile& file);
void closeSharedText(SharedTextFile& file);

// Shows the file; with noPaging the More prompt never comes. A name that
// is not a file (missing, a directory) shows nothing and changes nothing.
// After NS at the More prompt the rest of this display goes on without it.
void showDisplayFile(const base::String255& name, bool noPaging = false);

}  // namespace kit
