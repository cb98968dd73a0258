/*
 * Holds the text screen as 16-bit cells shared by the mono and colour segments, with a generation
 * number that tells readers when the contents may have changed. The free functions forward to the
 * video memory of whichever machine is current at the call.
 */
#include "pc/video_memory.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

namespace {
bool isVideoSegment(std::uint16_t segment) {
  return segment == kMonoSegment || segment == kColourSegment;
}
VideoMemory& ram() { return currentMachine().video(); }
}  // namespace

void VideoMemory::reset(int rows) {
  rows_ = std::clamp(rows, 1, 100);
  cells_.assign(static_cast<std::size_t>(rows_ * kTextColumns), kBlankCell);
  // Counts as a change even when the screen was already blank.
  ++generation_;
}

std::uint16_t VideoMemory::peek(std::uint16_t segment, std::uint32_t byte_offset) const {
  // Both bytes of a cell give the same index: offsets 160 and 161 reach cell 80.
  const std::size_t index = byte_offset / 2;
  if (!isVideoSegment(segment) || index >= cells_.size()) return 0xFFFF;
  return cells_[index];
}

void VideoMemory::poke(std::uint16_t segment, std::uint32_t byte_offset, std::uint16_t cell) {
  const std::size_t index = byte_offset / 2;
  if (!isVideoSegment(segment) || index >= cells_.size()) return;
  // Rewriting the same value leaves the generation alone.
  if (cells_[index] != cell) {
    cells_[index] = cell;
    ++generation_;
  }
}

void resetVideoMemory(int rows) { ram().reset(rows); }
int videoRows() { return ram().rows(); }
std::uint16_t peekVideo(std::uint16_t segment, std::uint32_t byte_offset) {
  return ram().peek(segment, byte_offset);
}
void pokeVideo(std::uint16_t segment, std::uint32_t byte_offset, std::uint16_t cell) {
  ram().poke(segment, byte_offset, cell);
}
std::span<const std::uint16_t> textCells() { return ram().cells(); }
// Stores through this span bypass poke's comparison and its per-cell generation step.
std::span<std::uint16_t> mutableTextCells() { return ram().mutableCells(); }
std::uint64_t videoGeneration() { return ram().generation(); }

}  // namespace pc
