// Where the COM ports of the stand-in PC sit: base I/O address and IRQ
// line of COM1..COM8, as a PC of the door's time has them. A UART answers
// at a port's address only when that port is mapped to a line
// (ARTDESK_COM1..ARTDESK_COM8); elsewhere the bus reads FFh.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

struct ComPort {
  std::uint16_t base = 0;
  int irq = 0;
};

constexpr int kComPortCount = 8;
constexpr std::array<ComPort, kComPortCount> kComPorts = {{
    {0x3F8, 4},   // COM1
    {0x2F8, 3},   // COM2
    {0x3E8, 4},   // COM3
    {0x2E8, 3},   // COM4
    {0x4220, 3},  // COM5
    {0x4228, 3},  // COM6
    {0x5220, 3},  // COM7
    {0x5228, 3},  // COM8
}};

}  // namespace pc
