// The video BIOS (interrupt 10h) of the stand-in PC, which answers as a VGA
// in text mode 3 (80 x ARTDESK_ROWS).
//
// Services: AH=00h set mode, 01h cursor shape (CH bit 5 hides it), 02h set
// cursor position (DH row, DL column, from 0), 03h get cursor position and
// shape, 0Fh get mode, 12h BL=10h EGA information, 12h BL=32h video
// addressing, 1Ah display combination, 1Ch video state buffer size.
#pragma once

#include <cstdint>

namespace dos {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;

  std::uint8_t ah() const { return static_cast<std::uint8_t>(ax >> 8); }
  std::uint8_t al() const { return static_cast<std::uint8_t>(ax & 0xFF); }
  std::uint8_t bh() const { return static_cast<std::uint8_t>(bx >> 8); }
  std::uint8_t bl() const { return static_cast<std::uint8_t>(bx & 0xFF); }
  std::uint8_t ch() const { return static_cast<std::uint8_t>(cx >> 8); }
  std::uint8_t cl() const { return static_cast<std::uint8_t>(cx & 0xFF); }
  std::uint8_t dh() const { return static_cast<std::uint8_t>(dx >> 8); }
  std::uint8_t dl() const { return static_cast<std::uint8_t>(dx & 0xFF); }
};

void videoBios(Registers& regs);

// The hardware cursor as the BIOS keeps it (absolute, from 1), for the
// sysop's terminal renderer.
struct HardwareCursor {
  int column = 1, row = 1;
  bool visible = true;
};
HardwareCursor hardwareCursor();
void setHardwareCursor(int column, int row);

}  // namespace dos
