#include "term/screen_writer.h"

#include "pc/io_bus.h"
#include "pc/video_memory.h"

namespace kit {

namespace {

constexpr std::uint8_t kMonochromeMode = 7;
constexpr std::uint16_t kBytesPerRow = 160;

// CGA status register at 3DAh:
//   bit 0  display enable off: a horizontal (or vertical) retrace is under way
//   bit 3  vertical retrace
constexpr std::uint16_t kCgaStatusPort = 0x3DA;
constexpr std::uint8_t kHorizontalRetrace = 0x01;
constexpr std::uint8_t kVerticalRetrace = 0x08;

struct WriterState {
  std::uint16_t segment = pc::kColourSegment;
  bool wait_for_retrace = false;
};
WriterState& writer() {
  static WriterState w;
  return w;
}

// CGA memory shows snow when written while the adapter reads it. During a
// vertical retrace any time is safe; otherwise wait for the end of the
// horizontal retrace under way and store at the start of the next one.
void waitForCgaRetrace() {
  std::uint8_t status = pc::inPort(kCgaStatusPort);
  if ((status & kVerticalRetrace) != 0) return;
  while ((status & kHorizontalRetrace) != 0) status = pc::inPort(kCgaStatusPort);
  while ((status & kHorizontalRetrace) == 0) status = pc::inPort(kCgaStatusPort);
}

}  // namespace

std::uint8_t videoMode(const VideoBiosCall& bios) {
  dos::Registers r;
  r.ax = 0x0F00;
  bios(r);
  return r.al();
}

DisplayClass detectDisplayClass(const VideoBiosCall& bios) {
  const std::uint8_t mode = videoMode(bios);

  dos::Registers vga;  // video state buffer size, all states
  vga.ax = 0x1C00;
  vga.cx = 0xFFFF;
  bios(vga);
  if (vga.al() == 0x1C) return DisplayClass::Vga;

  dos::Registers mcga;  // enable video addressing
  mcga.ax = 0x1200;
  mcga.bx = 0x0032;
  bios(mcga);
  if (mcga.al() == 0x12) return DisplayClass::Mcga;

  dos::Registers ega;  // EGA information: BH 0 colour, 1 monochrome
  ega.ax = 0x1200;
  ega.bx = 0xFF10;
  ega.cx = 0xFFFF;
  bios(ega);
  if (ega.cx != 0xFFFF && ega.bh() <= 1) {
    const bool mono_mode = mode == kMonochromeMode;
    if ((ega.bh() == 0 && !mono_mode) || (ega.bh() == 1 && mono_mode)) return DisplayClass::Ega;
  }

  return mode == kMonochromeMode ? DisplayClass::Monochrome : DisplayClass::Cga;
}

void initScreenWriter(const VideoBiosCall& bios) {
  writer().segment = videoMode(bios) == kMonochromeMode ? pc::kMonoSegment : pc::kColourSegment;
  writer().wait_for_retrace = detectDisplayClass(bios) == DisplayClass::Cga;
}

void writeAt(std::string_view text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute) {
  const WriterState& w = writer();
  std::uint32_t offset = (static_cast<std::uint32_t>(row) - 1) * kBytesPerRow +
                         (static_cast<std::uint32_t>(column) - 1) * 2;
  const auto high = static_cast<std::uint16_t>(attribute << 8);
  for (char c : text) {
    if (w.wait_for_retrace) waitForCgaRetrace();
    pc::pokeVideo(w.segment, offset,
                  static_cast<std::uint16_t>(high | static_cast<std::uint8_t>(c)));
    offset += 2;
  }
}

std::uint16_t videoSegment() { return writer().segment; }
bool waitForRetrace() { return writer().wait_for_retrace; }

}  // namespace kit
