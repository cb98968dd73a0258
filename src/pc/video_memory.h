// Text-mode video memory of the stand-in PC.
//
// One 16-bit cell per screen position (character in the low byte, attribute
// in the high byte), 80 columns, rows 160 bytes apart. The same buffer
// answers at segment B000h (monochrome) and B800h (colour), so a program
// that picks either segment writes the screen the sysop sees. Any other
// segment is not video memory: reads give FFFFh and writes are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace pc {

constexpr int kTextColumns = 80;
constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColourSegment = 0xB800;
constexpr std::uint16_t kBlankCell = 0x0720;  // blank, light grey on black

// The video memory of one machine (machine.h); the free functions below
// act on the current machine's.
class VideoMemory {
 public:
  // Sets the number of text rows (1..100) and fills the screen with blanks.
  void reset(int rows);
  int rows() const { return rows_; }
  std::uint16_t peek(std::uint16_t segment, std::uint32_t byte_offset) const;
  void poke(std::uint16_t segment, std::uint32_t byte_offset, std::uint16_t cell);
  std::span<const std::uint16_t> cells() const { return cells_; }
  std::span<std::uint16_t> mutableCells() {
    ++generation_;
    return cells_;
  }
  std::uint64_t generation() const { return generation_; }

 private:
  int rows_ = 25;
  std::vector<std::uint16_t> cells_ = std::vector<std::uint16_t>(25 * kTextColumns, kBlankCell);
  std::uint64_t generation_ = 0;
};

// Sets the number of text rows (1..100) and fills the screen with blanks
// (a mode set of the video BIOS).
void resetVideoMemory(int rows);
int videoRows();

std::uint16_t peekVideo(std::uint16_t segment, std::uint32_t byte_offset);
void pokeVideo(std::uint16_t segment, std::uint32_t byte_offset, std::uint16_t cell);

// The whole screen, row by row, for the renderer and for tests.
std::span<const std::uint16_t> textCells();
std::span<std::uint16_t> mutableTextCells();

// Bumped on every change of a cell, so a renderer can skip idle frames.
std::uint64_t videoGeneration();

}  // namespace pc
