#include "dos/video_bios.h"

#include <algorithm>

#include "pc/machine.h"
#include "pc/video_memory.h"

namespace dos {

namespace {
constexpr std::uint8_t kColourText = 3;          // 80 x rows, 16 colours
constexpr std::uint8_t kMonoText = 7;            // 80 x rows, monochrome
constexpr std::uint16_t kColourCursor = 0x0607;  // underline in an 8-line cell
constexpr std::uint16_t kMonoCursor = 0x0B0C;    // underline in a 14-line cell
constexpr std::uint8_t kCursorHidden = 0x20;     // CH bit 5

struct VideoState {
  std::uint8_t mode = kColourText;
  std::uint16_t cursor_shape = kColourCursor;
  int column = 1, row = 1;
};
[[gnu::always_inline]] inline VideoState& video() {
  return pc::currentMachine().part<VideoState>();
}

std::uint16_t withLow(std::uint16_t reg, std::uint8_t low) {
  return static_cast<std::uint16_t>((reg & 0xFF00) | low);
}
std::uint16_t word(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

void setMode(std::uint8_t requested) {
  auto mode = static_cast<std::uint8_t>(requested & 0x7F);  // bit 7: keep the screen
  if (mode != kColourText && mode != kMonoText) return;
  VideoState& v = video();
  v.mode = mode;
  v.cursor_shape = mode == kMonoText ? kMonoCursor : kColourCursor;
  v.column = v.row = 1;
  if ((requested & 0x80) == 0) pc::resetVideoMemory(pc::videoRows());
}
}  // namespace

void videoBios(Registers& regs) {
  VideoState& v = video();
  switch (regs.ah()) {
    case 0x00:
      setMode(regs.al());
      break;
    case 0x01:
      v.cursor_shape = regs.cx;
      break;
    case 0x02:  // one display page: BH is not looked at
      setHardwareCursor(regs.dl() + 1, regs.dh() + 1);
      break;
    case 0x03:
      regs.dx = word(static_cast<std::uint8_t>(v.row - 1), static_cast<std::uint8_t>(v.column - 1));
      regs.cx = v.cursor_shape;
      break;
    case 0x0F:
      regs.ax = word(pc::kTextColumns, v.mode);
      regs.bx = static_cast<std::uint16_t>(regs.bx & 0x00FF);  // page 0
      break;
    case 0x12:
      if (regs.bl() == 0x10) {  // EGA information: colour, 256K, feature 0, switches 9
        regs.bx = 0x0003;
        regs.cx = 0x0009;
      } else if (regs.bl() == 0x32) {  // video addressing: supported
        regs.ax = withLow(regs.ax, 0x12);
      }
      break;
    case 0x1A:
      if (regs.al() == 0x00) {  // display combination: VGA with colour display, no second
        regs.ax = withLow(regs.ax, 0x1A);
        regs.bx = 0x0008;
      }
      break;
    case 0x1C:
      if (regs.al() == 0x00) regs.ax = withLow(regs.ax, 0x1C);  // state buffer: supported
      break;
    default:
      break;
  }
}

HardwareCursor hardwareCursor() {
  const VideoState& v = video();
  return {v.column, v.row, (v.cursor_shape >> 8 & kCursorHidden) == 0};
}

void setHardwareCursor(int column, int row) {
  VideoState& v = video();
  v.column = std::clamp(column, 1, pc::kTextColumns);
  v.row = std::clamp(row, 1, pc::videoRows());
}

}  // namespace dos
