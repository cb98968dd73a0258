/*
 * Turns the bytes received so far into one parsed request head, a call for more bytes, or an error
 * status with its reason. parseHttpRequest keeps no state between calls: each call walks the lines
 * again from the first byte, handing the first non-empty line to parseRequestLine and the
 * following ones to parseField. Both fill the same HttpRequest, and judgeWhole runs once the empty
 * line is reached, for rules that need all the fields. The first fault ends the parse. Field names
 * are lowered as they are stored, and the lookups on the finished request depend on that.
 */
#include "server/http_request.h"

#include <algorithm>

namespace tools {

namespace {

// Plain ASCII ranges keep the answer independent of the locale. Blank and colon are not in the
// set, so "Host :" fails as a name.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

HttpError error(int status, std::string reason) { return HttpError{status, std::move(reason)}; }

// Fills the request only after the last check, so a refused line leaves it untouched. For "GET /
// HTTP/1.1" the blanks are at 3 and 5, which makes the target the one character at 4.
std::optional<HttpError> parseRequestLine(std::string_view line, HttpRequest& r) {
  const std::size_t sp1 = line.find(' ');
  // With no first blank, npos is passed on, so one test below covers zero and one blank; a third
  // blank is refused there too.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return error(400, "the request line is not METHOD TARGET VERSION");
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!isToken(method)) return error(400, "the method is not a token");
  if (target.empty() || target[0] != '/') return error(400, "the target does not start with /");
  if (!std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    return error(400, "the target holds a byte that is not visible ASCII");
  }
  // The length is tested first, which makes the fixed indexes 5 to 7 valid.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return error(400, "the version is not HTTP/D.D");
  }
  // Only the major digit is judged: "HTTP/2.0" gets 505, while "HTTP/1.9" passes with minor
  // version 9 and is treated like 1.1.
  if (version[5] != '1') return error(505, "HTTP version " + std::string(version.substr(5)));
  r.method = method;
  r.target = target;
  const std::size_t q = target.find('?');
  // Without a '?', q is npos and substr takes the whole target.
  r.path = target.substr(0, q);
  r.query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  r.minor_version = version[7] - '0';
  return std::nullopt;
}

// The line must not be empty, since front() is read at once; parseHttpRequest stops at the empty
// line before calling this.
std::optional<HttpError> parseField(std::string_view line, HttpRequest& r) {
  if (line.front() == ' ' || line.front() == '\t') return error(400, "a folded header line");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return error(400, "a header line without a colon");
  const std::string_view name = line.substr(0, colon);
  if (!isToken(name)) return error(400, "a header name that is not a token");
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (std::any_of(value.begin(), value.end(), [](char c) {
        // The cast keeps bytes from 0x80 up from comparing as negative where char is signed, so
        // they are accepted in a value.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7F;
      })) {
    return error(400, "a header value with a control byte");
  }
  std::string lowered(name);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
  r.headers.emplace_back(std::move(lowered), std::string(value));
  return std::nullopt;
}

std::optional<HttpError> judgeWhole(const HttpRequest& r) {
  const auto hosts = std::count_if(r.headers.begin(), r.headers.end(),
                                   [](const auto& h) { return h.first == "host"; });
  // HTTP/1.0 may leave Host out, but two of them are refused in either version.
  if (r.minor_version >= 1 && hosts != 1) {
    return error(400, hosts == 0 ? "no Host header" : "more than one Host header");
  }
  if (hosts > 1) return error(400, "more than one Host header");
  if (r.header("transfer-encoding")) return error(400, "a request with a body (Transfer-Encoding)");
  for (const auto& [name, value] : r.headers) {
    // Compared as text and for every such field, so "00" is refused as well as "5".
    if (name == "content-length" && value != "0") {
      return error(400, "a request with a body (Content-Length)");
    }
  }
  return std::nullopt;
}

}  // namespace

// The view points into the stored string, so it is valid only while the request and its headers
// stay unchanged.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

// Unlike header(), looks through every field of the name, so a list split over several lines is
// searched whole. "keep-alive, Upgrade" matches "upgrade" on its second item.
bool HttpRequest::headerHasToken(std::string_view name, std::string_view token) const {
  for (const auto& [n, v] : headers) {
    if (n != name) continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (equalNoCase(trimmed(rest.substr(0, comma)), token)) return true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return false;
}

bool HttpRequest::keepAlive() const {
  if (minor_version >= 1) return !headerHasToken("connection", "close");
  return headerHasToken("connection", "keep-alive");
}

HttpParse parseHttpRequest(std::string_view bytes) {
  HttpRequest r;
  bool have_request_line = false;
  std::size_t at = 0;
  for (;;) {
    const std::size_t lf = bytes.find('\n', at);
    const std::size_t line_end = lf == std::string_view::npos ? bytes.size() : lf;
    // Checked before asking for more, so a line that never ends cannot grow without bound. An LF
    // at index 8191 makes a head of exactly 8192 bytes and passes; 8192 bytes whose last line has
    // no LF yet are refused, as that LF could only come too late.
    if (line_end >= kHttpHeadBytes) {
      return error(431, "the request head is over " + std::to_string(kHttpHeadBytes) + " bytes");
    }
    if (lf == std::string_view::npos) return HttpNeedMore{};
    std::string_view line = bytes.substr(at, lf - at);
    // Drops a single CR; a second one before the LF is caught by the test below.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = lf + 1;
    if (line.find('\r') != std::string_view::npos) return error(400, "a CR inside a line");
    if (!have_request_line) {
      if (line.empty()) continue;  // a CR LF left over from a client's last request
      if (auto e = parseRequestLine(line, r)) return *e;
      have_request_line = true;
      continue;
    }
    // Comes before the count check, so a head with exactly 100 fields can still end.
    if (line.empty()) break;
    if (r.headers.size() >= kHttpHeaderCount) {
      return error(431, "more than " + std::to_string(kHttpHeaderCount) + " header lines");
    }
    if (auto e = parseField(line, r)) return *e;
  }
  if (auto e = judgeWhole(r)) return *e;
  // Counts from the start of the input, skipped empty lines included: CR LF, "GET / HTTP/1.0" CR
  // LF, CR LF gives 2 + 16 + 2 = 20.
  r.head_bytes = at;
  return r;
}

// A status not listed reads "Error", so the result is never empty.
std::string_view httpStatusText(int status) {
  switch (status) {
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 426:
      return "Upgrade Required";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Error";
  }
}

}  // namespace tools
