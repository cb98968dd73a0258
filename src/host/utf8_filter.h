// Utf8Filter: a Line that turns the door's CP437 into UTF-8 for a modern
// terminal, and the caller's UTF-8 back into CP437.
//
// What it promises:
// - Out: a byte from 80h up goes out as the UTF-8 of its CP437 glyph (DBh,
//   the full block, as E2 96 88); bytes below 80h go out as they are, so
//   ESC, CR, LF, BS and BEL stay control characters.
// - In: ASCII comes in as it is; a well-formed UTF-8 sequence becomes the
//   CP437 byte of its character, or '?' when CP437 has no such glyph (the
//   euro sign, an emoji, the pictures CP437 shows for control codes);
//   malformed input (a stray continuation byte, an overlong form, a
//   surrogate, a cut-off sequence, anything past U+10FFFF) is dropped. A
//   sequence may arrive split across reads. The line errors of a sequence's
//   bytes go with the byte it becomes.
// Everything else (modem lines, settings, the idle wait) is the inner line's.
//
//   auto line = std::make_unique<host::Utf8Filter>(std::move(telnet_line));
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/forwarding_line.h"
#include "host/line.h"

namespace host {

class Utf8Filter final : public ForwardingLine {
 public:
  explicit Utf8Filter(std::unique_ptr<Line> inner);

  std::optional<ReceivedByte> receive() override;
  void send(std::uint8_t byte) override;

 private:
  // Starts a sequence with its lead byte; false for a byte that cannot lead.
  bool start(std::uint8_t lead);

  char32_t code_point_ = 0;  // of the sequence being decoded
  int continuations_left_ = 0;
  char32_t smallest_ = 0;    // below this the sequence is overlong
  std::uint8_t errors_ = 0;  // line errors gathered over the sequence
};

}  // namespace host
