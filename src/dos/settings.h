// The stand-in PC's settings: the ARTDESK_* variables it reads, each with
// one parser that its reader and the start-up check share, so the check
// lets through exactly what the reader takes.
//
// An empty variable counts as unset. A parser answers the value, or nothing
// with `problem` saying what is wrong with the text ("'500' is out of
// range"); checkSettings() puts the variable's name in front and what it
// accepts behind, one line for each setting it does not accept:
//
//   ARTDESK_ROWS: '500' is out of range; accepts a whole number of rows from 1 to 100
//
// The texts quote the values as they are; whoever shows them on a terminal
// makes them visible first (host::visibleText, which writeExitNote uses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// ARTDESK_ROWS: a whole number 1..100; 0 when unset (the screen takes the
// terminal's rows).
std::optional<int> parseRowsSetting(std::string_view text, std::string& problem);

// ARTDESK_HEAP: a whole number of bytes, 0..2147483647 (free memory is a
// signed 32-bit count); 600000 when unset.
constexpr std::size_t kDefaultHeapBytes = 600000;
constexpr std::size_t kLargestHeapBytes = 0x7FFFFFFF;
std::optional<std::size_t> parseHeapSetting(std::string_view text, std::string& problem);

// ARTDESK_CLOCK_SCALE: digits with an optional fraction ("1000", "2.5"),
// above 0 and at most 1000000 (so a scaled count of microseconds stays far
// inside 64 bits for months); 1 when unset.
constexpr double kMaxClockScale = 1000000.0;
std::optional<double> parseClockScaleSetting(std::string_view text, std::string& problem);

// ARTDESK_CONSOLE: auto (also when unset), stdio, none, monitor:PATH or the
// path of a terminal (starting with "/").
struct ConsoleSetting {
  enum class Kind : std::uint8_t { kAuto, kStdio, kNone, kMonitor, kTerminal };
  Kind kind = Kind::kAuto;
  // kMonitor: the socket path as given (%n and %% still in it); kTerminal:
  // the terminal's path.
  std::string path;
};
// A terminal's path must name a character device (judged with stat, never
// opened here); a monitor's path must be non-empty, with no % other than
// %n and %%.
std::optional<ConsoleSetting> parseConsoleSetting(std::string_view text, std::string& problem);

// The monitor's socket path for the node: %n becomes the node number in
// decimal, %% one %, so one setting serves every node:
//   monitorPathForNode("/run/artdesk/node%n.sock", 7) == "/run/artdesk/node7.sock"
// Nothing when the path holds %n and there is no node number. The path is
// one parseConsoleSetting accepted.
std::optional<std::string> monitorPathForNode(std::string_view path, std::optional<int> node);

// ARTDESK_LOG: where the log's lines go (log.h): stderr, syslog, or the
// absolute path of a file (appended to) whose directory exists; off when
// unset. A path holding a control character is refused, as is a directory.
struct LogSetting {
  enum class Kind : std::uint8_t { kOff, kStderr, kSyslog, kFile };
  Kind kind = Kind::kOff;
  std::string path;  // kFile
  friend bool operator==(const LogSetting&, const LogSetting&) = default;
};
std::optional<LogSetting> parseLogSetting(std::string_view text, std::string& problem);

// ARTDESK_SCREEN_DUMP (for tests): "" when its text is accepted (unset, or a
// file in a directory that exists), else what is wrong with it.
std::string screenDumpProblem(std::string_view text);

// The node number of the command line, as the door kit reads it (the first
// argument's first 80 characters, text-to-number, 1..255); nothing when it
// gives none. The monitor's %n needs it before the kit starts.
std::optional<int> nodeNumberArgument();

// Checks every setting the stand-in reads before anything uses one:
// ARTDESK_COM1..ARTDESK_COM8 (their texts; the lines are opened later),
// ARTDESK_CONSOLE, ARTDESK_ROWS, ARTDESK_HEAP, ARTDESK_CLOCK_SCALE,
// ARTDESK_LOG and ARTDESK_SCREEN_DUMP. Answers one line for each one it does not accept,
// none when all are good. Every COM setting that parses is registered as
// the caller's line first (host::noteCallerLine), so that these lines can
// be kept off it; once the program knows its one line, openComLine
// (com_lines.h) keeps that line's alone.
//
// The drive mappings (ARTDESK_DRIVE_X) are not judged here: a BBS may map
// drives this door never uses, and a name on a drive that is missing or not
// mapped fails where it is looked up, with the door's own screen and a
// line saying what was looked at (describeLookup, files.h).
std::vector<std::string> checkSettings();

}  // namespace dos
