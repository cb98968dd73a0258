// The launchers' decisions as values (`launch`, and `door32`, which is
// `launch --format door32`): their options, and the plan of a call (what
// to write, which node, which environment, which door, which notes), made
// from what the launcher found without touching anything. The command
// (launch_command.cpp) reads, plans, then carries the plan out.
//
//   const auto options = tools::parseLaunchOptions(args);         // or a Refusal
//   LaunchFound found{...};                                        // the reads
//   const auto plan = tools::planLaunch(std::get<LaunchOptions>(options), found);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands.h"
#include "host/line_setting.h"
#include "launch/call_note.h"
#include "launch/drop_files.h"
#include "launch/jam_settings.h"
#include "launch/node_fields.h"

namespace tools {

// One line a launcher ends with instead of running the door, and its exit
// code.
struct Refusal {
  int exit_code = 0;
  std::string message;  // without the "artdesk-sysop: " that fail adds
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// The nodes a call whose drop file names none (CHAIN.TXT, DORINFO.DEF)
// takes the first free one of, as the door servers' default range.
inline constexpr int kFreeNodeFirst = 1;
inline constexpr int kFreeNodeLast = 16;

struct LaunchOptions {
  std::string command = "launch";    // "launch" or "door32": it starts every line it ends with
  std::string drop;                  // DROPFILE as given
  std::string home;                  // --home DIR, not empty
  std::optional<DropFormat> format;  // --format (door32: DOOR32.SYS); none: by the file's name
  std::optional<int> node;           // --node N, 1..255
  // --line SPEC with the filters --telnet and --utf8 ask for, checked as
  // the door checks ARTDESK_COM1.
  std::optional<std::string> line;
  std::optional<host::LineSetting> line_setting;
  std::optional<std::string> jam;
  bool jam_only = false;
  bool telnet = false;
  bool utf8 = false;
  bool force_local = false;
  bool force_stdio = false;
};

// The arguments after "launch" or "door32" (without --help, which each
// answers before anything else). door32 takes the options it always took;
// --format, --node and --line are launch's.
std::variant<LaunchOptions, Refusal> parseLaunchOptions(const Arguments& args);
std::variant<LaunchOptions, Refusal> parseDoor32Options(const Arguments& args);

// The descriptor of the caller's line other than stdin and stdout: --line
// fd:N, else the DOOR32.SYS handle the call runs on; -1 when the line is
// none of those.
int lineDescriptor(const LaunchOptions& options, const DropCall& call);

// What a launcher found before deciding anything.
struct LaunchFound {
  std::string drop_path;  // the drop file it read
  DropCall call;
  JamLaunch jam;
  bool descriptor_open = false;  // lineDescriptor is an open descriptor
  // Whether stderr is the same file as stdin, stdout, lineDescriptor.
  bool stderr_is_stdin = false;
  bool stderr_is_stdout = false;
  bool stderr_is_descriptor = false;
  std::optional<std::filesystem::path> door;
  std::string door_error;  // why there is no door
};

// A call as a launcher carries it out: notes on stderr, the home made and
// furnished, the node held (the given one, or the first free one of
// kFreeNodeFirst..kFreeNodeLast), its node files written, then the door run
// in place of the launcher with the drive settings, then `settings`, in its
// environment.
struct LaunchPlan {
  std::string home;                      // as given; made absolute and created when missing
  std::optional<int> node;               // none: the first free node
  bool notes = false;                    // notes reach stderr (it is not the caller's line)
  std::vector<std::string> notes_first;  // notes before the home is made
  NodeRecords records;                   // CONFIG.N and QVDOOR.N, put on the node by recordsOnNode
  std::vector<std::string> settings;     // the caller's line, the JAM area
  std::vector<std::string_view> cleared;
  std::filesystem::path door;
  CallWay way;  // how the call came, for the node's call note
};

// The plan, or the refusal the launcher ends with: a node the door cannot
// run (exit 2), the line's descriptor not open (exit 2), no door (exit 1).
std::variant<LaunchPlan, Refusal> planLaunch(const LaunchOptions& options,
                                             const LaunchFound& found);

// The plan's records with the node's directories in them (C:\nodes\N).
NodeRecords recordsOnNode(NodeRecords records, int node);

}  // namespace tools
