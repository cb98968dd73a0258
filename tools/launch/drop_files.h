// The drop files BBS software writes for a door (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF, CHAIN.TXT), each read by a pure function of the file's
// bytes into one value, the call: the caller's names, the time left, ANSI
// or not, the security level, the node and how the caller is connected.
// Everything else in a file is ignored; a password is never read into
// anything. A file that lacks a line the call needs, or holds a value that
// line cannot have, is an error naming the line, what it holds and why.
//
// Read leniently, as the boards write them: LF or CR LF, blanks at the
// ends of a line, a UTF-8 byte order mark, a Ctrl-Z (1Ah) ending the text
// (DOS's end of file), no line end after the last line, lines past the
// ones read. Names are stored as the door shows them, in CP437: a name
// that is well-formed UTF-8 with letters past ASCII (a Linux writer's) is
// decoded, each character its CP437 glyph or '?' where CP437 has none;
// any other name (a DOS-era writer's CP437, or ASCII) is taken byte for
// byte. A name holding a control character (C0, DEL, or C1 in UTF-8) is
// refused.
//
//   const auto call = tools::parseDropFile(tools::DropFormat::kDoorSys, bytes);
//   if (const auto* e = std::get_if<tools::DropError>(&call)) {
//     fail(2, dropErrorText(kDoorSys, *e, form));  // "line 20 (the graphics mode): 'XX' is ..."
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tool_support.h"

namespace tools {

enum class DropFormat { kDoor32, kDoorSys, kDorinfo, kChain };

// The format's file name as boards write it: "DOOR32.SYS", "DOOR.SYS",
// "DORINFOn.DEF", "CHAIN.TXT".
std::string_view formatTitle(DropFormat format);
// The word --format takes for it: "door32", "doorsys", "dorinfo", "chain";
// and back (nothing for another word).
std::string_view formatWord(DropFormat format);
std::optional<DropFormat> formatFromWord(std::string_view word);

// The format a file's name gives, in any letter case: DOOR32.SYS,
// DOOR.SYS, DORINFO.DEF and DORINFOn.DEF (n 1..9 or A..Z), CHAIN.TXT;
// nothing for any other name.
//   "door.sys" -> kDoorSys, "DORINFOB.DEF" -> kDorinfo, "DORINFO10.DEF" -> nothing
std::optional<DropFormat> formatOfName(std::string_view file_name);
// The node a DORINFOn.DEF name gives (1..9, then A..Z for 10..35);
// nothing for DORINFO.DEF or another name.
std::optional<int> dorinfoNodeOfName(std::string_view file_name);
// The names a board gives node `node`'s drop files, in the order a door
// prefers them, of one format or of all: DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF (when node 1..35 has one), DORINFO.DEF, CHAIN.TXT.
std::vector<std::string> dropFileNames(std::optional<DropFormat> only, int node);

// How the caller is connected, as the file says: a local call (the sysop
// at the keyboard), a remote caller on the board's line (stdin/stdout, as
// Linux boards run doors, unless the launcher is told another), or the
// descriptor a DOOR32.SYS names.
enum class DropLine { kLocal, kRemote, kDescriptor };

// What the reader took otherwise than the file wrote it, for a note.
struct DropNote {
  int line = 0;
  std::string text;  // "5400 is more than a day in minutes; taken as seconds"
  friend bool operator==(const DropNote&, const DropNote&) = default;
};

struct DropCall {
  DropFormat format = DropFormat::kDoor32;
  std::string real_name;  // CP437; empty when only the alias is given
  std::string alias;      // CP437; empty when the board uses real names
  std::int64_t seconds_left = 0;
  bool ansi = false;
  std::int64_t security = 0;         // 0 and up, as written
  std::optional<std::int64_t> node;  // as written (0 and up); none: the file names none
  int node_line = 0;                 // the line it is on
  DropLine line = DropLine::kLocal;
  int descriptor = -1;    // kDescriptor
  std::int64_t baud = 0;  // the line's speed; 0 when the file gives none
  std::vector<DropNote> notes;
  friend bool operator==(const DropCall&, const DropCall&) = default;
};

struct DropError {
  enum class Fault {
    kMissing,     // the file ends before the line
    kNotANumber,  // "'fast' is not a number"
    kOutOfRange,  // "3 is not in 0..2"
    kNotOneOf,    // "'XX' is not one of GR, NG or 7E"
    kControl,     // "'Ann\x1B[2J' holds a control character"
    kNoName,      // "empty, and so is line 7 (the alias)"
  };
  int line = 0;  // from 1
  Fault fault = Fault::kMissing;
  std::string holds;     // the line's text as the file has it, blanks at its ends left out
  std::string expected;  // kOutOfRange "0..2", kNotOneOf "GR, NG or 7E", kNoName the other line
  std::size_t file_lines = 0;  // kMissing: the lines the file has
  friend bool operator==(const DropError&, const DropError&) = default;
};

// Reads the file's bytes as the format has it. DORINFOn.DEF names its node
// by the file's name, not in the bytes: its call has no node here.
std::variant<DropCall, DropError> parseDropFile(DropFormat format, std::string_view content);

// The first other format whose reader takes the bytes, in the order
// DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT: for the hint after a
// file that is not the format it was read as. Nothing when none does.
std::optional<DropFormat> formatThatReads(std::string_view content, DropFormat other_than);

// What line n of the format holds, for a message ("the graphics mode");
// "a line" for one the reader does not read.
std::string_view dropLineName(DropFormat format, int line);
// An error as one phrase, the file's text shown in `form`:
//   "line 1 (the comm type): 'COM0:' is not a number"
std::string dropErrorText(DropFormat format, const DropError& error, TextForm form);

}  // namespace tools
