// Text that comes from outside the home (an rlogin handshake, a telnet
// client's reply, the boards file a sysop writes in UTF-8) made into the
// CP437 text the node files hold, or refused.
//
//   tools::cp437FromUtf8("J\xC3\xBCrgen") == "J\x81rgen"   // ü is 81h
//   tools::cp437FromUtf8("Ann\x1b[2J") == std::nullopt      // a control
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The CP437 bytes of a UTF-8 text of printable characters: ASCII 20h-7Eh
// as it is, every other character the CP437 glyph of it. Nothing when the
// text is not UTF-8 (a stray or overlong byte sequence, a surrogate), holds
// a control (C0, DEL, C1) or a character CP437 has no glyph for.
std::optional<std::string> cp437FromUtf8(std::string_view text);

// The text without blanks (spaces and tabs) at either end.
std::string_view withoutOuterBlanks(std::string_view text);

// A byte as "0xNN" (capital hex digits), to name it in a reason.
std::string byteName(unsigned char byte);

}  // namespace tools
