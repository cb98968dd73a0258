// DOS names to host paths, for the file services: the drive mapping, the
// separators, and the lookup of each component ignoring letter case
// (files.h says what a name means; hostPathOf and describeLookup, declared
// there, are defined beside these).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/fs.h"

namespace dos {

// A DOS name taken apart, without a look at the file system. The parts
// are views into the name.
struct DosName {
  enum class Start : std::uint8_t {
    Relative,  // from the current directory
    Rooted,    // a "\" or "/" first and no drive: a host path from "/"
    Drive,     // "X:" first
  };
  Start start = Start::Relative;
  char drive = 0;  // for Drive: the character before the colon, upper-cased
  // The components between separators; runs of separators and a trailing
  // one make no empty component.
  std::vector<std::string_view> parts;
};

DosName splitDosName(std::string_view name);

// What a drive can be named by: a letter, upper-cased.
constexpr bool isDriveLetter(char upper) { return upper >= 'A' && upper <= 'Z'; }

// "ARTDESK_DRIVE_X", the variable that maps drive X: to a directory.
std::string driveVariable(char letter);

// A DOS name resolved to a host path.
struct Resolved {
  std::string path;
  bool exists = false;  // the last component was found
  // The last component's status as the lookup's own stat found it, so the
  // service that asked need not stat the same path again; nothing when the
  // lookup did not stat it (found in a directory listing, ".", a root).
  std::optional<host::EntryStatus> status;
};

// Where a lookup that failed stopped: the host path it could not go on
// from (a directory that is missing, is no directory or may not be
// searched) and the errno of that failure.
struct LookupStop {
  std::string path;
  int err = 0;
};

// Turns a DOS name into a host path. Every directory component must exist
// (else 3); the last component is matched when it exists, and otherwise
// kept as given with `exists` false, which is what create wants. An
// unmapped drive or one that is no letter is 3 as well.
std::uint16_t resolve(std::string_view name, Resolved& out, LookupStop* stop = nullptr);

// An existing entry, or 2 when the last component is missing.
std::uint16_t resolveExisting(std::string_view name, std::string& path);

}  // namespace dos
