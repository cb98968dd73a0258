// LineSetting: what one COM port's variable (ARTDESK_COM1..ARTDESK_COM8)
// asks for, and the function that opens the line it names.
//
// The text is `backend[,option]...`:
//   stdio               fd 0 in, fd 1 out (what a BBS gives a native door)
//   fd:N                an inherited descriptor (a socket), read and written
//   tcp:HOST:PORT       connect out
//   listen:HOST:PORT    wait for one caller, then behave like a socket (port 0:
//                       any free port, reported by the line's listeningAddress())
//   /dev/ttyS0          a serial device (anything starting with "/")
// Options: telnet, rlogin, websocket, utf8, pace (each at most once;
// telnet, rlogin and websocket exclude each other, as a connection speaks
// one of them; websocket only on stdio or fd:N, a connection whose HTTP
// upgrade a server has answered before the door runs). A host may be
// written in brackets, for IPv6: tcp:[::1]:2323.
//
//   std::string error;
//   auto setting = host::parseLineSetting("listen:0.0.0.0:2323,telnet", error);
//   if (!setting) fail("ARTDESK_COM1: " + error);
//   auto line = host::openLine(*setting, error);   // nullptr and a message on failure
//
// No POSIX header is exposed here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/line.h"
#include "host/stream_line.h"

namespace host {

enum class LineBackend : std::uint8_t { kStdio, kFd, kTcp, kListen, kDevice };

struct LineSetting {
  LineBackend backend = LineBackend::kStdio;
  int fd = -1;             // kFd: the inherited descriptor
  std::string host;        // kTcp, kListen: a name or address, brackets removed
  std::uint16_t port = 0;  // kTcp: 1..65535; kListen: 0..65535 (0: any free port)
  std::string path;        // kDevice
  bool telnet = false;     // decode and answer the telnet protocol on the line
  bool rlogin = false;     // take the rlogin client's window-size messages out
  bool websocket = false;  // keys from WebSocket frames, output in binary frames
  bool utf8 = false;       // CP437 out as UTF-8, UTF-8 in as CP437
  bool pace = false;       // for the UART: bytes leave at the divisor's speed
  friend bool operator==(const LineSetting&, const LineSetting&) = default;
};

// Parses a setting. On failure answers nothing and sets `error` to one line
// naming what is wrong ("unknown option 'telent'"); the caller puts the
// variable's name in front.
std::optional<LineSetting> parseLineSetting(std::string_view text, std::string& error);

// Registers the descriptors a setting puts the caller on (stdio: 0 and 1;
// fd:N: N) as the caller's line (host/process.h), so that no message meant
// for the sysop goes to stderr when stderr is that line. Other backends
// open descriptors of their own, which stderr cannot be.
void noteCallerLine(const LineSetting& setting);

// The setting's line is on the process's stdin and stdout (stdio, or fd:0
// and fd:1), which the sysop's screen must then leave alone.
bool takesStdio(const LineSetting& setting);

// Opens the backend and stacks the filters the options ask for: the backend,
// then telnet, rlogin or websocket, then utf8 (telnet unescapes, rlogin's
// window messages leave and frames are undone before UTF-8 is decoded, and
// UTF-8 is encoded before telnet escapes or a frame is made). `pace` is the UART's business and is
// not looked at here. The backend and the filters read `clock` (the time of
// the machine whose COM port the line is). On failure answers nullptr and
// sets `error` to one line ("cannot connect to bbs.example:23: Connection
// refused").
std::unique_ptr<Line> openLine(const LineSetting& setting, std::string& error,
                               MicrosecondClock clock);

}  // namespace host
