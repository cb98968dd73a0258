// The rlogin connection's opening (RFC 1282), judged as a pure function of
// the bytes received so far: a NUL, then the client user, the server user
// and the terminal type with its speed ("ansi/38400"), each ended by a NUL.
// The server answers a good one with a NUL of its own; nothing may come
// before that answer.
//
// Here the client user is the caller's name, as the node files hold it:
// 1..30 printable characters (UTF-8 made CP437; blanks at the ends left
// out first), or nothing at all (empty or blanks: a client with no local
// user name set, whose caller the server then asks). The server user names
// the caller's board (a tag of the boards file); the terminal type may say
// whether the caller's terminal takes UTF-8 (caller_charset.h). Every
// field is bounded in bytes, so a peer that never sends a NUL is refused
// as soon as the field it is in runs past its bound, and a field holding a
// control byte is refused at once.
//
//   parseRloginHandshake(std::string("\0Ann\0inkwell\0ansi/38400\0", 24))
//       -> RloginHandshake{"Ann", "inkwell", "ansi", 38400}
//   parseRloginHandshake(std::string("\0\0root\0xterm/38400\0", 19))
//       -> RloginHandshake{"", "root", "xterm", 38400}
//   parseRloginHandshake(std::string("\0Ann\0ink", 8))  -> HandshakeIncomplete
//   parseRloginHandshake("GET / HTTP/1.0\r\n")         -> HandshakeRefused{...}
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "server/caller_text.h"

namespace tools {

// The fields' bounds in bytes.
inline constexpr std::size_t kClientUserBytes = kCallerNameBytes;
inline constexpr std::size_t kServerUserBytes = 32;
inline constexpr std::size_t kTerminalBytes = 64;
// The longest opening there is: the leading NUL and each field with its NUL.
inline constexpr std::size_t kHandshakeBytes =
    1 + kClientUserBytes + 1 + kServerUserBytes + 1 + kTerminalBytes + 1;

struct RloginHandshake {
  std::string caller_name;             // CP437, 1..30 characters, no blanks at the ends; or empty
  std::string server_user;             // printable ASCII, may be empty
  std::string terminal_type;           // printable ASCII before the '/', may be empty
  std::optional<std::uint32_t> speed;  // the number after the '/', when there is one
};
struct HandshakeIncomplete {};
struct HandshakeRefused {
  std::string reason;  // one phrase, bytes named as 0xNN, never raw
};
using HandshakeParse = std::variant<HandshakeIncomplete, RloginHandshake, HandshakeRefused>;

// `received`: every byte the peer has sent so far. Bytes after the last NUL
// of a whole opening are refused too: a client waits for the answer.
HandshakeParse parseRloginHandshake(std::string_view received);

}  // namespace tools
