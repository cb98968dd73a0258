#include "pc/video_memory.h"

#include <algorithm>
#include <vector>

namespace pc {

namespace {
struct VideoRam {
  int rows = 25;
  std::vector<std::uint16_t> cells = std::vector<std::uint16_t>(25 * kTextColumns, kBlankCell);
  std::uint64_t generation = 0;
};
VideoRam& ram() {
  static VideoRam r;
  return r;
}
bool isVideoSegment(std::uint16_t segment) {
  return segment == kMonoSegment || segment == kColourSegment;
}
}  // namespace

void resetVideoMemory(int rows) {
  rows = std::clamp(rows, 1, 100);
  ram().rows = rows;
  ram().cells.assign(static_cast<std::size_t>(rows * kTextColumns), kBlankCell);
  ++ram().generation;
}

int videoRows() { return ram().rows; }

std::uint16_t peekVideo(std::uint16_t segment, std::uint32_t byte_offset) {
  std::size_t index = byte_offset / 2;
  if (!isVideoSegment(segment) || index >= ram().cells.size()) return 0xFFFF;
  return ram().cells[index];
}

void pokeVideo(std::uint16_t segment, std::uint32_t byte_offset, std::uint16_t cell) {
  std::size_t index = byte_offset / 2;
  if (!isVideoSegment(segment) || index >= ram().cells.size()) return;
  if (ram().cells[index] != cell) {
    ram().cells[index] = cell;
    ++ram().generation;
  }
}

std::span<const std::uint16_t> textCells() { return ram().cells; }
std::span<std::uint16_t> mutableTextCells() {
  ++ram().generation;
  return ram().cells;
}
std::uint64_t videoGeneration() { return ram().generation; }

}  // namespace pc
