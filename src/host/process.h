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

// The local wall-clock date and time.
struct LocalTime {
  int year = 1980;
  int month = 1;        // 1..12
  int day = 1;          // 1..31
  int day_of_week = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0;
  int microsecond = 0;
};
LocalTime localTime();

// Sleeps at least the given time (restarted when a signal cuts it short).
void sleepMilliseconds(int duration_ms);

// Writes all of the text to stderr, unbuffered; errors are ignored (there is
// nowhere left to report them).
void writeStderr(std::string_view text);

// The descriptor of the caller's line, when the line is an inherited fd or a
// socket (-1: none). A message for the BBS's log must not go to stderr when
// stderr is that line.
void setCallerLineFd(int fd);
// stderr is the caller's line: the same open file as stdout or as the
// registered line descriptor (compared by device and inode).
bool stderrIsCallerLine();

// Flushes the C streams and ends the process with the code at once (no
// atexit handlers or static destructors: the exit steps have run).
[[noreturn]] void exitProcess(int code);

}  // namespace host
