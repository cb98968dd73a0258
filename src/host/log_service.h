// The log service: lines for a BBS's or a server's log, written to stderr,
// to syslog or appended to a file.
//
// What it promises, per destination:
// - stderr: "artdesk: " and the line, in one write. Nothing at all when
//   stderr is the caller's line (process.h), so no log line reaches a
//   caller.
// - syslog: syslog(3) with ident "artdesk", LOG_PID, facility LOG_USER;
//   LOG_INFO, or LOG_ERR for an error.
// - a file: opened once, O_APPEND (created 0640 under the umask), each line
//   one write(2) of "YYYY-MM-DD HH:MM:SS " (the local time), the line and
//   LF, so lines of several processes appending to one file never mix.
// The lines are the caller's to make safe (host text, no controls); the
// service adds only the frame above.
//
// One more line can be armed for the signal handlers: the line a fatal
// signal writes (its text then "signal N"), formatted and written with
// async-signal-safe calls only, to stderr or the file; syslog(3) is not
// safe in a handler, so under syslog such an end writes nothing.
//
//   std::string error;
//   if (!host::openLog(host::LogDestination::kFile, "/var/log/artdesk.log", error)) fail(error);
//   host::writeLogLine("node 3: call ended: quit", host::LogPriority::kInfo);
//
// No POSIX header is exposed here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

enum class LogDestination : std::uint8_t { kStderr, kSyslog, kFile };
enum class LogPriority : std::uint8_t { kInfo, kError };

// Opens the log (replacing one open before). A file that cannot be opened
// answers false, with `error` the system's reason ("Permission denied").
bool openLog(LogDestination destination, const std::string& file_path, std::string& error);
// Whether a log is open, and whether it is stderr.
bool logOpen();
bool logIsStderr();
// Closes the log and disarms the signal line (for tests; the process's end
// needs no close).
void closeLog();

// Writes one line (without its line end). Answers 0, or the errno of a
// write to the file that failed or came out short (ENOSPC for a short one).
int writeLogLine(std::string_view line, LogPriority priority);

// Arms the line a fatal signal writes: `head` then "signal N", as
// writeLogLine would write it (at most 200 bytes of head are kept); an
// empty head disarms it. The local time's offset from UTC for the file's
// time stamp is taken now and at every writeLogLine, as the handler cannot
// ask for it.
void armSignalLogLine(std::string_view head);
// From a signal handler: writes the armed line for the signal, once, and
// disarms it. Async-signal-safe.
void writeSignalLogLine(int sig);

// The file's time stamp of a moment: "YYYY-MM-DD HH:MM:SS " of the UTC
// seconds moved by the offset, with the proleptic Gregorian calendar.
// Async-signal-safe; into `out`, which holds 20 characters.
//   formatLogTimestamp(951782400 + 3600, 0, out) writes "2000-02-29 01:00:00 "
void formatLogTimestamp(std::int64_t utc_seconds, int utc_offset_seconds, char* out);

}  // namespace host
