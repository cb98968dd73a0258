// The local screen writer: text straight into text-mode video memory,
// without the console's cursor or window.
//
// initScreenWriter runs once at program start and fixes the video segment
// (B000h in mode 7, B800h otherwise) and whether writes wait for a CGA
// retrace; nothing changes afterwards. writeAt does not clip: a text past
// column 80 goes on in the next row's cells. The hardware cursor stays put.
//
//   writeAt("Hi", 1, 80, 0x07);  // 'H' at row 1 column 80, 'i' at row 2 column 1
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "dos/video_bios.h"

namespace kit {

enum class DisplayClass : std::uint8_t { Monochrome = 0, Cga = 1, Ega = 2, Mcga = 3, Vga = 4 };

// The video BIOS (interrupt 10h) the detection calls; tests pass a fake.
using VideoBiosCall = std::function<void(dos::Registers&)>;

// The BIOS video mode (service AH = 0Fh).
std::uint8_t videoMode(const VideoBiosCall& bios = dos::videoBios);

// VGA, then MCGA, then EGA services; the first that answers decides. An
// EGA that is not the active display leaves it to the video mode.
DisplayClass detectDisplayClass(const VideoBiosCall& bios = dos::videoBios);

void initScreenWriter(const VideoBiosCall& bios = dos::videoBios);

// The text's characters from (row, column) on, each with the attribute.
void writeAt(std::string_view text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);

// What initScreenWriter chose.
std::uint16_t videoSegment();
bool waitForRetrace();

}  // namespace kit
