// artdesk-sysop web: the door server for callers in a web browser, one
// HTTP/1.1 connection on stdin/stdout as systemd (Accept=yes) or inetd
// hands it over. It serves the page and its assets (keep-alive, with a
// short idle bound between requests), and takes a WebSocket upgrade of
// the door's path as a call: the caller's name from the URL (or the
// "Your name: " dialog in frames), then the rlogin server's call path
// (door_call.h), the door exec'd with ARTDESK_COM1=stdio,websocket,utf8 so
// it reads and writes the frames itself.
//
// Every wait on the peer is bounded: a request's head in 10 s and 8 KiB,
// 5 s idle between requests, the name dialog in 90 s. A malformed request
// is answered (400, 431, 505, ...) and the connection closed; an upgrade
// from another site's page is 403 and no call.
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands.h"
#include "host/websocket_frames.h"
#include "server/caller_text.h"
#include "server/door_call.h"
#include "server/http_request.h"
#include "server/name_prompt.h"
#include "server/web_files.h"
#include "server/websocket_upgrade.h"

namespace tools {

namespace {

namespace ws = host::websocket;
using Clock = ServerClock;

constexpr int kRequestWaitMs = 10'000;  // a request's whole head, from its first byte
constexpr int kIdleWaitMs = 5'000;      // between requests of a kept-alive connection
constexpr int kMaxRequests = 100;       // on one connection
constexpr int kNameWaitMs = 90'000;     // the whole name dialog
constexpr std::size_t kNameDialogBytes = 16 * 1024;

constexpr const char* kWebHelp =
    "usage: artdesk-sysop web --home DIR [--nodes FIRST-LAST] [--minutes M]\n"
    "                         [--charset CHARSET] [--origin URL]... [--syslog]\n"
    "                         [--jam PATH [--jam-only]]\n"
    "\n"
    "Serves one HTTP/1.1 connection on stdin/stdout, as systemd's socket activation\n"
    "with Accept=yes or inetd hands it over: the door's web page for callers in a\n"
    "browser, and their calls. GET / is the page, GET /assets/NAME its files (from\n"
    "share/artdesk/web; /assets/font/DejaVuSansMono.ttf is the system's DejaVu Sans\n"
    "Mono), anything else 404; GET and HEAD only. A request's head must come within\n"
    "10 s and 8 KiB (100 header lines); the connection stays open for the page's\n"
    "next request for 5 s. A malformed request is answered 400 (431 when too big)\n"
    "and the connection closed.\n"
    "\n"
    "A WebSocket upgrade of /door is a call. Its Origin must be the page's own\n"
    "(http:// or https:// and the request's Host) or an --origin URL (each\n"
    "scheme://host[:port], e.g. https://doors.example.org, as often as needed:\n"
    "the page's origin as the browser sees it when a proxy in front changes the\n"
    "Host), else 403 and no call. The caller's name is the URL's name=\n"
    "(percent-encoded UTF-8, 1..30 characters the PC can show, as the rlogin\n"
    "server takes a client user); a bad one closes the WebSocket with 1008;\n"
    "without one the caller types it at \"Your name: \" (within 90 s).\n"
    "\n"
    "The call goes on as for rlogin (see rlogin --help): the first free node of\n"
    "FIRST-LAST (default 1-16) by the home's node lock, the busy line when there\n"
    "is none (in a frame, then close 1013), the node's files written fresh, M\n"
    "minutes (default 60), and the door with ARTDESK_COM1=stdio,websocket,utf8,\n"
    "ARTDESK_LOG and ARTDESK_CONSOLE as there. The door's output goes as binary\n"
    "frames; keys come in text or binary frames; closing the page hangs up.\n"
    "--charset cp437 sends the door's CP437 bytes as they are (for a page that maps\n"
    "them itself); utf8 and auto (the default) send UTF-8, as the page expects.\n"
    "\n"
    "Exit status: the door's; 0 when the connection ends without a call; 1 when\n"
    "the home or the node lock cannot be used or there is no door; 2 for bad\n"
    "options, or a home that is a file or whose parent is missing.\n";

// The head of the next request: nothing past it is read, so a WebSocket's
// first frames stay for the door.
struct HeadTimedOut {
  bool idle = false;  // no byte of a request came (else a part of one did)
};
struct HeadGone {};
using HeadRead = std::variant<HttpRequest, HttpError, HeadTimedOut, HeadGone>;

HeadRead readHead(Clock::time_point first_byte_deadline) {
  std::string received;
  std::optional<Clock::time_point> whole_deadline;
  const bool socket = isSocket(0);
  for (;;) {
    const auto deadline = whole_deadline ? *whole_deadline : first_byte_deadline;
    if (!waitForInput(deadline)) return HeadTimedOut{received.empty()};
    if (!whole_deadline) whole_deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
    char chunk[kHttpHeadBytes + 1];
    const std::size_t room = kHttpHeadBytes + 1 - received.size();
    // A socket's bytes are looked at before they are taken, so only the
    // head's are; another input is read a byte at a time.
    const ssize_t n = socket ? recv(0, chunk, room, MSG_PEEK) : readSome(chunk, 1);
    if (n <= 0) return HeadGone{};
    std::string seen = received;
    seen.append(chunk, static_cast<std::size_t>(n));
    HttpParse parsed = parseHttpRequest(seen);
    std::size_t take = static_cast<std::size_t>(n);
    if (auto* request = std::get_if<HttpRequest>(&parsed)) {
      take = request->head_bytes - received.size();
    }
    if (socket && !std::holds_alternative<HttpError>(parsed)) {
      if (readSome(chunk, take) != static_cast<ssize_t>(take)) return HeadGone{};
    }
    if (auto* request = std::get_if<HttpRequest>(&parsed)) return std::move(*request);
    if (auto* error = std::get_if<HttpError>(&parsed)) return std::move(*error);
    received = std::move(seen);
  }
}

std::string statusLine(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(httpStatusText(status)) + "\r\n";
}

// An answer with a body (left out for HEAD); false when the peer is gone.
bool answer(int status, std::string_view host, const std::string& headers, std::string_view body,
            bool head_only, bool keep_alive) {
  std::string out = statusLine(status) + headers +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n" +
                    webSecurityHeaders(host) +
                    (keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n") + "\r\n";
  if (!head_only) out += body;
  return sendToCaller(out);
}

// An error answer; the connection closes after it.
void answerError(int status, std::string_view host, const std::string& extra_headers = {}) {
  const std::string body =
      std::to_string(status) + " " + std::string(httpStatusText(status)) + "\n";
  answer(status, host, "Content-Type: text/plain; charset=utf-8\r\n" + extra_headers, body, false,
         false);
  awaitCallersClose();
}

// The WebSocket's end from our side: the close frame, then the peer's
// close waited for.
void closeWebSocket(std::uint16_t code, std::string_view reason = {}) {
  sendToCaller(ws::encodeClose(code, reason));
  awaitCallersClose();
}

// The "Your name: " dialog in frames, read a byte at a time so that
// nothing past the frame that ends the name is taken. False, `why` and
// the close sent, when it ends without a name.
bool readNameInFrames(bool utf8, std::string& name, std::string& why) {
  RawNameDialog dialog(utf8);
  if (!sendToCaller(ws::encodeFrame(ws::Opcode::kBinary, dialog.start()))) {
    why = "the peer went away before the name";
    return false;
  }
  ws::FrameReader reader;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kNameWaitMs);
  std::size_t read_bytes = 0;
  while (!dialog.done()) {
    if (!waitForInput(deadline)) {
      why = "no name within " + std::to_string(kNameWaitMs / 1000) + " s";
      closeWebSocket(ws::close_code::kGoingAway);
      return false;
    }
    char byte = 0;
    if (readSome(&byte, 1) <= 0) {
      why = "the peer closed the connection before giving a name";
      return false;
    }
    if (++read_bytes > kNameDialogBytes) {
      why = "more than " + std::to_string(kNameDialogBytes) + " bytes and no name";
      closeWebSocket(ws::close_code::kTooBig);
      return false;
    }
    auto event = reader.take(static_cast<std::uint8_t>(byte));
    if (!event) continue;
    std::string out;
    switch (event->kind) {
      case ws::Event::Kind::kMessage:
        // Keys in the name's frame past its line end are not the door's.
        dialog.take(event->payload, out);
        if (!out.empty()) out = ws::encodeFrame(ws::Opcode::kBinary, out);
        break;
      case ws::Event::Kind::kPing:
        out = ws::encodeFrame(ws::Opcode::kPong, event->payload);
        break;
      case ws::Event::Kind::kPong:
        break;
      case ws::Event::Kind::kClose:
        why = "the page closed before giving a name";
        closeWebSocket(event->code == ws::close_code::kNoStatus ? ws::close_code::kNormal
                                                                : event->code);
        return false;
      case ws::Event::Kind::kFault:
        why = "a broken frame: " + event->why;
        closeWebSocket(event->code);
        return false;
    }
    if (!out.empty() && !sendToCaller(out)) {
      why = "the peer went away before the name";
      return false;
    }
  }
  name = dialog.name();
  return true;
}

// After the 101: the caller's name, then the call.
int serveCall(Server& server, const HttpRequest& request) {
  Reporter& report = *server.report;
  if (server.unavailable) {
    sendToCaller(ws::encodeFrame(ws::Opcode::kBinary, std::string(kUnavailableLine) + "\r\n"));
    closeWebSocket(ws::close_code::kInternalError);
    return server.unavailable->exit_code;
  }
  Caller caller;
  caller.utf8 = server.options.charset != Charset::kCp437;
  const bool named = queryHasKey(request.query, "name");
  const auto given = queryValue(request.query, "name");
  if (named && (!given || !withoutOuterBlanks(*given).empty())) {
    const auto judged = given ? callerNameFromUtf8(*given) : NameFault::kNotShowable;
    if (const auto* fault = std::get_if<NameFault>(&judged)) {
      report.connection(LOG_NOTICE, *fault == NameFault::kTooLong
                                        ? "refused: the name is longer than 30 characters"
                                        : "refused: the name is not one the PC can show");
      closeWebSocket(1008, "bad name");
      return 0;
    }
    caller.name = std::get<std::string>(judged);
  } else {
    std::string why;
    if (!readNameInFrames(caller.utf8, caller.name, why)) {
      report.connection(LOG_NOTICE, "no caller's name: " + why + "; closed");
      return 0;
    }
  }
  return runCall(server, caller, [](std::string_view line, LastLine why) {
    sendToCaller(ws::encodeFrame(ws::Opcode::kBinary, std::string(line) + "\r\n"));
    closeWebSocket(why == LastLine::kBusy ? ws::close_code::kTryAgainLater
                                          : ws::close_code::kInternalError);
  });
}

}  // namespace

int runWeb(const Arguments& args) {
  Server server;
  if (const auto code = startServer(ServerKind::kWeb, args, kWebHelp, server)) return *code;
  Reporter& report = *server.report;
  std::vector<std::string> origins;
  for (const std::string& o : server.options.origins) origins.push_back(*parseOrigin(o));
  const auto folder = findWebFiles();
  if (!folder) report.line(LOG_ERR, "the page's files are missing: no share/artdesk/web");

  for (int served = 0;; ++served) {
    const auto first_byte =
        Clock::now() + std::chrono::milliseconds(served == 0 ? kRequestWaitMs : kIdleWaitMs);
    HeadRead head = readHead(first_byte);
    if (std::holds_alternative<HeadGone>(head)) return 0;
    if (const auto* late = std::get_if<HeadTimedOut>(&head)) {
      if (late->idle) {
        if (served == 0) report.connection(LOG_NOTICE, "no request within 10 s; closed");
        awaitCallersClose();
        return 0;
      }
      report.connection(LOG_NOTICE, "no whole request within 10 s; closed");
      answerError(408, "");
      return 0;
    }
    if (const auto* bad = std::get_if<HttpError>(&head)) {
      report.connection(LOG_NOTICE, "bad request: " + bad->reason + "; closed");
      answerError(bad->status, "");
      return 0;
    }
    const HttpRequest& request = std::get<HttpRequest>(head);
    const std::string host(request.header("host").value_or(""));
    if (request.method != "GET" && request.method != "HEAD") {
      report.connection(LOG_NOTICE, "refused: method " + request.method);
      answerError(405, host, "Allow: GET, HEAD\r\n");
      return 0;
    }
    if (request.path == kWebDoorPath) {
      const UpgradeVerdict verdict = judgeUpgrade(request, origins);
      if (const auto* no = std::get_if<UpgradeRefused>(&verdict)) {
        report.connection(LOG_NOTICE, "refused the WebSocket: " + no->reason);
        answerError(no->status, host, no->extra_headers);
        return 0;
      }
      const std::string accepted = statusLine(101) +
                                   "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Accept: " +
                                   std::get<UpgradeAccepted>(verdict).accept + "\r\n\r\n";
      if (!sendToCaller(accepted)) return 0;
      return serveCall(server, request);
    }
    const bool head_only = request.method == "HEAD";
    const bool keep_alive = request.keepAlive() && served + 1 < kMaxRequests;
    const auto file = webFileFor(request.path);
    std::string why;
    const auto bytes = file && (folder || file->system_font)
                           ? openWebFile(folder.value_or(""), *file, why)
                           : std::nullopt;
    if (!bytes) {
      if (!why.empty()) report.connection(LOG_ERR, "cannot serve " + request.path + ": " + why);
      const std::string body = "404 Not Found\n";
      if (!answer(404, host, "Content-Type: text/plain; charset=utf-8\r\n", body, head_only,
                  keep_alive)) {
        return 0;
      }
    } else {
      const std::string headers =
          "Content-Type: " + file->content_type + "\r\n" +
          (file->page ? "Cache-Control: no-cache\r\n" : "Cache-Control: public, max-age=3600\r\n");
      if (!answer(200, host, headers, *bytes, head_only, keep_alive)) return 0;
    }
    if (!keep_alive) {
      awaitCallersClose();
      return 0;
    }
  }
}

}  // namespace tools
