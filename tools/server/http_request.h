// An HTTP/1.1 request's head (request line and header fields) read as a
// pure function of the bytes so far, as the web door server reads each
// request of its connection: more bytes wanted, a whole request, or the
// error to answer. Only what the server serves is taken: no body (GET and
// HEAD carry none; a head announcing one is refused), origin-form targets.
//
//   tools::HttpParse p = tools::parseHttpRequest("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
//   const auto& r = std::get<tools::HttpRequest>(p);
//   r.method == "GET" && r.path == "/" && *r.header("host") == "a" && r.head_bytes == 27
//   std::holds_alternative<tools::HttpNeedMore>(tools::parseHttpRequest("GET / HT"))
//
// What it holds a client to (each fault an HttpError with the status to
// answer and a reason for the log):
// - The head within kHttpHeadBytes (8 KiB) and kHttpHeaderCount (100)
//   fields, else 431; judged as the bytes come, so a longer head is
//   refused at the byte past the bound, never read on.
// - Lines ended by CR LF (a bare LF is taken as well); a request line of
//   METHOD SP TARGET SP HTTP/1.x, the method a token, the target starting
//   with "/" and of visible ASCII; another HTTP version is 505.
// - Fields NAME ":" value, the name a token (no blank before the colon),
//   no obsolete line folding; names kept in lower case, values without
//   blanks at the ends. HTTP/1.1 needs exactly one Host; Content-Length
//   other than 0, or any Transfer-Encoding, is refused (400).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tools {

inline constexpr std::size_t kHttpHeadBytes = 8192;
inline constexpr std::size_t kHttpHeaderCount = 100;

struct HttpRequest {
  std::string method;
  std::string target;     // as sent: the path and the query
  std::string path;       // the target before any '?'
  std::string query;      // after the '?', without it (empty when none)
  int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::size_t head_bytes = 0;  // the bytes the head took, its empty line included

  // The field's value (the first of the name, which is given in lower
  // case); nothing when there is none.
  std::optional<std::string_view> header(std::string_view name) const;
  // Whether a comma-separated field (Connection, Upgrade) lists the token,
  // in any letter case.
  bool headerHasToken(std::string_view name, std::string_view token) const;
  // Whether the connection may carry another request after this one:
  // HTTP/1.1 without "Connection: close", or HTTP/1.0 with keep-alive.
  bool keepAlive() const;
};

struct HttpNeedMore {};

struct HttpError {
  int status = 400;
  std::string reason;
};

using HttpParse = std::variant<HttpNeedMore, HttpRequest, HttpError>;

// Parses the head at the start of `bytes` (which may hold more after it:
// the next request, or a WebSocket's first frames).
HttpParse parseHttpRequest(std::string_view bytes);

// The reason phrase of a status the server answers ("Not Found").
std::string_view httpStatusText(int status);

}  // namespace tools
