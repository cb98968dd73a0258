// door32's decisions as values: its options, the DOOR32.SYS drop file, and
// the plan of a call (what to write, which environment, which door, which
// notes), made from what door32 found without touching anything. The
// command (door32_command.cpp) reads, plans, then carries the plan out.
//
//   const auto options = tools::parseDoor32Options(args);         // or a Refusal
//   Door32Found found{...};                                        // the reads
//   const auto plan = tools::planDoor32(std::get<Door32Options>(options), found);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands.h"
#include "launch/jam_settings.h"
#include "launch/node_fields.h"

namespace tools {

// One line door32 ends with instead of running the door, and its exit code.
struct Refusal {
  int exit_code = 0;
  std::string message;  // without the "artdesk-sysop: " that fail adds
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

struct Door32Options {
  std::string drop;  // DROPFILE as given
  std::string home;  // --home DIR, not empty
  std::optional<std::string> jam;
  bool jam_only = false;
  bool telnet = false;
  bool utf8 = false;
  bool force_local = false;
  bool force_stdio = false;
};

// The arguments after "door32" (without --help, which door32 answers
// before anything else).
std::variant<Door32Options, Refusal> parseDoor32Options(const Arguments& args);

// The eleven lines of a drop file, checked.
struct DropFile {
  int comm_type = 0;
  int handle = -1;
  std::int64_t baud = 0;
  std::string bbs_id;
  std::string real_name;
  std::string alias;
  std::int64_t security = 0;
  std::int64_t time_left = 0;  // as written: minutes, or seconds past a day of minutes
  std::int64_t emulation = 0;
  int node = 0;
};
struct DropError {
  int line = 0;  // 1..11
  std::string message;
};
std::variant<DropFile, DropError> parseDropFile(std::string_view content);
// What line n (1..11) of a drop file holds: "the comm type", ...
std::string_view dropLineName(int line);

// What door32 found before deciding anything.
struct Door32Found {
  std::string drop_path;  // the drop file it read
  DropFile drop;
  JamLaunch jam;
  bool handle_open = false;  // the drop file's handle is an open descriptor
  // Whether stderr is the same file as stdin, stdout, the drop file's handle.
  bool stderr_is_stdin = false;
  bool stderr_is_stdout = false;
  bool stderr_is_handle = false;
  std::optional<std::filesystem::path> door;
  std::string door_error;  // why there is no door
};

// A call as door32 carries it out: notes on stderr, the home made and
// furnished, the node files written, then the door run in place of door32
// with the drive settings, then `settings`, in its environment.
struct Door32Plan {
  std::string home;  // as given; made absolute and created when missing
  int node = 0;
  bool notes = false;                    // notes reach stderr (it is not the caller's line)
  std::vector<std::string> notes_first;  // notes before the home is made
  NodeRecords records;                   // CONFIG.N and QVDOOR.N
  std::vector<std::string> settings;     // the caller's line, the JAM area
  std::vector<std::string_view> cleared;
  std::filesystem::path door;
};

// The plan, or the refusal door32 ends with: the drop file's handle not
// open (exit 2), no door (exit 1).
std::variant<Door32Plan, Refusal> planDoor32(const Door32Options& options,
                                             const Door32Found& found);

}  // namespace tools
