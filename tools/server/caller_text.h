// Text that comes from outside the home (an rlogin handshake, a telnet
// client's reply, the boards file a sysop writes in UTF-8) made into the
// CP437 text the node files hold, or refused; and the rule for a caller's
// name a door server is given.
//
//   tools::cp437FromUtf8("J\xC3\xBCrgen") == "J\x81rgen"   // ü is 81h
//   tools::cp437FromUtf8("Ann\x1b[2J") == std::nullopt      // a control
//   tools::callerNameFromUtf8(" Ann Caller ") == "Ann Caller"
//   tools::callerNameFromUtf8(std::string(31, 'x')) == NameFault::kTooLong
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tools {

inline constexpr std::size_t kCallerNameCharacters = 30;  // QVDOOR's callerName
// The most bytes a name may take as a client sends it: 30 characters of the
// PC set take at most 90 bytes of UTF-8 (3 each), and the rest is room for
// blanks at the ends, which are left out before the name is judged.
inline constexpr std::size_t kCallerNameBytes = 128;

// The CP437 bytes of a UTF-8 text of printable characters: ASCII 20h-7Eh
// as it is, every other character the CP437 glyph of it. Nothing when the
// text is not UTF-8 (a stray or overlong byte sequence, a surrogate), holds
// a control (C0, DEL, C1) or a character CP437 has no glyph for.
std::optional<std::string> cp437FromUtf8(std::string_view text);

// A caller's name as a client sends it (the rlogin client user, the telnet
// variable USER), UTF-8 or ASCII: blanks at the ends left out first, then
// 1..30 characters the PC set can show, no controls. The CP437 name, or
// why not.
enum class NameFault { kEmpty, kNotShowable, kTooLong };
std::variant<std::string, NameFault> callerNameFromUtf8(std::string_view text);

// The text without blanks (spaces and tabs) at either end.
std::string_view withoutOuterBlanks(std::string_view text);

// A byte as "0xNN" (capital hex digits), to name it in a reason.
std::string byteName(unsigned char byte);

}  // namespace tools
