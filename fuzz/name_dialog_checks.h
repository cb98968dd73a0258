// Checks shared by the door servers' name dialogs' targets: the name a
// dialog ends with, and the bytes it sends the caller.
//
// A name is 1..30 CP437 characters with no control (00h-1Fh, 7Fh) and no
// blank at either end. What a dialog sends, once its telnet commands are
// taken out (IAC and a verb and an option; IAC SB ... IAC SE), is text for
// the caller's terminal: the prompt, the echo and line ends, so no control
// but CR, LF and BS, and no DEL; in UTF-8 it is well-formed and holds no
// C1 control (U+0080-U+009F); in CP437 it is ASCII, as the echo of a
// CP437 line is.
//
//   fuzz::checkCallerName(dialog.name());
//   fuzz::checkSentText(fuzz::withoutTelnetCommands(out), /*utf8=*/false);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/caller_text.h"

namespace fuzz {

inline void checkCallerName(std::string_view name) {
  check(!name.empty(), "a name is not empty");
  check(name.size() <= tools::kCallerNameCharacters, "a name of at most 30 characters");
  for (const char c : name) {
    const auto b = static_cast<std::uint8_t>(c);
    check(b >= 0x20 && b != 0x7F, "a name holds no control");
  }
  check(tools::withoutOuterBlanks(name) == name, "a name has no blanks at its ends");
}

// The bytes with whole telnet commands left out; a command cut short at the
// end is left out too.
inline std::string withoutTelnetCommands(std::string_view out) {
  constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251;
  std::string text;
  std::size_t i = 0;
  const auto at = [&out](std::size_t k) { return static_cast<std::uint8_t>(out[k]); };
  while (i < out.size()) {
    if (at(i) != kIac) {
      text.push_back(out[i++]);
      continue;
    }
    check(i + 1 < out.size(), "no IAC at the end of what is sent");
    const std::uint8_t verb = at(i + 1);
    if (verb == kSb) {
      std::size_t end = i + 2;
      while (end + 1 < out.size() && !(at(end) == kIac && at(end + 1) == kSe)) ++end;
      check(end + 1 < out.size(), "a subnegotiation sent is ended by IAC SE");
      i = end + 2;
    } else {
      check(verb >= kWill, "a command sent is WILL, WONT, DO, DONT or SB");
      check(i + 2 < out.size(), "an option command sent is whole");
      i += 3;
    }
  }
  return text;
}

inline void checkSentText(std::string_view text, bool utf8) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    char32_t code = lead;
    std::size_t length = 1;
    if (lead >= 0x80) {
      check(utf8, "only ASCII goes to a CP437 caller");
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      check(lead >= 0xC2 && lead <= 0xF4, "a UTF-8 lead byte");
      check(i + length <= text.size(), "a whole UTF-8 sequence");
      code = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<std::uint8_t>(text[i + k]);
        check((next & 0xC0) == 0x80, "a UTF-8 continuation byte");
        code = (code << 6) | (next & 0x3Fu);
      }
    }
    const bool allowed_control = code == '\r' || code == '\n' || code == '\b';
    check(allowed_control || (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F)),
          "nothing sent is a control but CR, LF and BS");
    i += length;
  }
}

}  // namespace fuzz
