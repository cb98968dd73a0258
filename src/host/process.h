// The process as Linux sees it: environment, clocks, stderr, the caller's
// line descriptor and the way out. No POSIX header is exposed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The variable's value, matched exactly by name; nothing when it is unset.
std::optional<std::string> getEnv(std::string_view name);

// Microseconds of a clock that never goes back (CLOCK_MONOTONIC).
std::int64_t monotonicMicroseconds();

// 64 bits from the system's random source (getrandom), so that no two
// calls in any process are likely ever to give the same number; the
// process id and the clocks when the source fails.
std::uint64_t uniqueNumber();

// The local wall-clock date and time.
struct LocalTime {
  int year = 1980;
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int day_of_week = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
  int utc_offset_seconds = 0;  // local time minus UTC (east of Greenwich: above 0)
};
LocalTime localTime();

// Sleeps at least the given time (restarted when a signal cuts it short).
void sleepMilliseconds(int duration_ms);

// Writes all of the text to stderr, unbuffered; errors are ignored (there is
// nowhere left to report them).
void writeStderr(std::string_view text);

// The descriptors of the caller's line: 0 and 1 for a line on stdio, N for
// an inherited descriptor (fd:N). A message for the sysop or the BBS's log
// must not go to stderr when stderr is that line. Each call adds one.
void addCallerLineFd(int fd);
// Forgets every registered descriptor: once the program knows which line
// the caller is on, a setting whose line it never opens is nobody's line.
void forgetCallerLineFds();
// stderr is the caller's line: the same open file as one of the registered
// descriptors (compared by device and inode). Without a registered line
// stdout is the sysop's terminal or the BBS's, and so is stderr.
bool stderrIsCallerLine();

// Host text (UTF-8, as names and settings are on Linux) made safe for a
// terminal: C0 controls, DEL, C1 controls and bytes that are not UTF-8 are
// written as \xNN, so a value holding an escape sequence cannot act on the
// terminal it is shown on. The bytes "caf" C3 A9 1B "[2J" come out as the
// text café\x1B[2J (the é kept, the escape as four visible characters).
std::string visibleText(std::string_view text);

// The system's text for an errno value ("No such file or directory").
std::string errorText(int err);

// Flushes the C streams and ends the process with the code at once (no
// atexit handlers or static destructors: the exit steps have run).
[[noreturn]] void exitProcess(int code);

}  // namespace host
