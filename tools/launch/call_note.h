// What a call writes down about itself once it holds its node: the note
// HOME/nodes/N/call, written by writeNode (door_home.h) after the node's
// lock is taken and before the exec, and replaced whole by the next call
// of the node. `artdesk-sysop who` reads it for every node whose lock is
// held; the lock says whether the node is busy, the note only what its
// call is, so a note of a node whose lock is free is an old one and is
// never read.
//
// One field a line, its name, a blank and its value:
//
//   pid 4242                  the process that wrote it, which became the door
//   started 1767020520        when the call started, in seconds since the epoch
//   caller Ann Caller         the caller's name, CP437, as QVDOOR holds it
//   via rlogin                the launcher that took the call
//   board The Ink Well        a door server's call through a board
//   drop DOOR32.SYS           a launcher's drop file
//
// A value's control bytes (00h-1Fh, 7Fh) and backslashes are written as
// \xNN, so every value is one line and reads back byte for byte.
//
//   tools::CallNote note{getpid(), time(nullptr), "Ann Caller", {"rlogin", "The Ink Well", ""}};
//   const std::string text = tools::callNoteText(note);
//   tools::parseCallNote(text)->way.board == "The Ink Well"
//   tools::callWayText(note.way) == "The Ink Well (rlogin)"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline constexpr const char* kCallNoteName = "call";  // in HOME/nodes/N

// How a call came to its node.
struct CallWay {
  std::string launcher;   // the subcommand that took it: "door32", "rlogin", "telnet"
  std::string board;      // a door server's call through a board: its name (CP437)
  std::string drop_file;  // a launcher's drop-file format: "DOOR32.SYS"
  bool operator==(const CallWay&) const = default;
};

struct CallNote {
  std::int64_t pid = 0;
  std::int64_t started_s = 0;  // seconds since the epoch
  std::string caller;          // CP437
  CallWay way;
  bool operator==(const CallNote&) const = default;
};

std::string callNoteText(const CallNote& note);
// The note a text holds; nothing when it is none: a line that is not a
// field, a value with a backslash not starting \xNN, a pid that is no
// positive number, a start that is no number, no launcher, a field named
// twice, or pid, started, caller or via missing. Fields of other names are
// left out (a newer writer's).
std::optional<CallNote> parseCallNote(std::string_view text);

// How the call came, as `who` names it (CP437, as the board's name is):
//   {"rlogin", "The Ink Well", ""} -> "The Ink Well (rlogin)"
//   {"telnet", "", ""}             -> "telnet"
//   {"door32", "", "DOOR32.SYS"}   -> "door32 (DOOR32.SYS)"
std::string callWayText(const CallWay& way);

}  // namespace tools
