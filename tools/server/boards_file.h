// The boards file of the door servers: which boards may link their callers
// to the door, under which tag, with which name on the sysop's screen, in
// which character set, and from which source addresses. One board a line,
// written by hand:
//
//   # tag     name in double quotes   charset   source addresses (none: any)
//   inkwell   "The Ink Well"          utf8      192.0.2.1 2001:db8:5::/48
//   harbour   "Harbour Lights BBS"
//
// Blank lines and lines starting with '#' are left out, and a '#' word
// starts a comment to the end of the line. A tag is 1..32 letters, digits,
// '.', '_' or '-', matched in any letter case and named once in the file;
// the name is UTF-8 of 1..60 characters the PC character set has (no '"');
// the charset, which a line may leave out, is the first word after the
// name when it is cp437, utf8 or auto (caller_charset.h, any letter case);
// an address is an IPv4 or IPv6 address, with /PREFIX for a network. The
// file is read strictly: the first line that is none of that is refused,
// naming the line, and so is a file without any board. A check of the file
// (`artdesk-sysop boards check`) reads on past a bad line and gives every
// one, while the servers take the same files as before.
//
//   auto parsed = tools::parseBoards(text);
//   if (auto* e = std::get_if<tools::BoardsError>(&parsed)) ... e->line, e->message
//   const tools::Board* b = tools::findBoard(std::get<tools::Boards>(parsed), "InkWell");
//   b->allows(*tools::parseAddress("192.0.2.1"))  // true
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/caller_charset.h"

namespace tools {

inline constexpr std::size_t kBoardTagCharacters = 32;
inline constexpr std::size_t kBoardNameCharacters = 60;

// An IP address as 16 bytes, IPv4 as its IPv4-mapped IPv6 form
// (::ffff:a.b.c.d), so a peer on a dual-stack socket matches an IPv4 entry.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};
// "192.0.2.1", "2001:db8::1", "::ffff:192.0.2.1" (taken as 192.0.2.1).
std::optional<IpAddress> parseAddress(std::string_view text);
// The address as a person writes it: IPv4 dotted, IPv6 in its short form.
std::string addressText(const IpAddress& address);

struct AddressRange {
  IpAddress base;
  int prefix_bits = 128;  // of the 16-byte form: an IPv4 /24 is 120
  bool contains(const IpAddress& address) const;
};

struct Board {
  std::string tag;
  std::string name;                   // CP437, as the node files hold it
  std::optional<Charset> charset;     // the board's own; none: the server's --charset
  std::vector<AddressRange> sources;  // empty: any source
  // Whether a caller from `peer` may come through this board (a peer of no
  // IP address, e.g. a Unix-domain socket, only when any source may).
  bool allows(const std::optional<IpAddress>& peer) const;
};
using Boards = std::vector<Board>;

struct BoardsError {
  int line = 0;  // from 1; 0 for the file as a whole
  std::string message;
};

// The file taken as the servers take it: its boards, or its first bad
// line (or the file as a whole, line 0, when it names no board).
std::variant<Boards, BoardsError> parseBoards(std::string_view content);

// Every problem of the file, in line order: each bad line, or, when no
// line is bad and none names a board, the file as a whole (line 0). The
// boards of its sound lines are in `boards`. A tag is taken by the line
// that names it first, even one whose name or addresses are bad:
//   "ink \"\"\nink \"Ink\"\n" -> line 1 "the board's name is empty",
//                                  line 2 "the tag 'ink' is taken by line 1"
struct BoardsCheck {
  Boards boards;
  std::vector<BoardsError> errors;
};
BoardsCheck checkBoards(std::string_view content);

// The most a boards file may hold: a hand-written list of boards.
inline constexpr std::size_t kBoardsFileBytes = 1024 * 1024;

// The board of a tag, in any letter case; nothing when no board has it.
const Board* findBoard(const Boards& boards, std::string_view tag);
// The first board that names a source range holding `peer`; boards that
// allow any source are not picked this way.
const Board* findBoardBySource(const Boards& boards, const IpAddress& peer);

}  // namespace tools
