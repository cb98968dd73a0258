// Arbitrary bytes from a web client through tools::parseHttpRequest, read
// as the web door server reads its socket.
//
// The input: a byte whose low three bits give a count n, n chunk lengths
// (two bytes each, little-endian, the last repeated; 0 counts as 1), then
// the client's bytes. The server judges everything received so far after
// each read (at most the head's bound and one byte past it in all), until
// the verdict is no longer "more wanted".
//
// Checks: the verdict of every prefix the reads end at (and of every
// prefix, for a short input) is monotone: once a request or an error, every
// longer prefix gives the same; never "more wanted" past the head's bound;
// the chunked read and a byte-at-a-time read of a short input come to the
// verdict of the whole. A request is inside its limits: its head within
// the bytes and the bound, ended by an empty line, at most 100 fields; a
// method that is a token, a target of visible ASCII starting with "/" and
// split at its first '?' into path and query; HTTP/1.x; field names
// lower-case tokens, values with no control and no blank at their ends;
// exactly one Host from HTTP/1.1 on (at most one for 1.0), no body
// announced.
// An error is 400, 431 or 505 with a reason.
#include "server/http_request.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"

namespace {

using tools::HttpError;
using tools::HttpNeedMore;
using tools::HttpParse;
using tools::HttpRequest;

constexpr std::uint8_t kCountMask = 0x07;
constexpr std::size_t kByteWiseBytes = 600;

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

bool same(const HttpParse& a, const HttpParse& b) {
  if (a.index() != b.index()) return false;
  if (const auto* e = std::get_if<HttpError>(&a)) {
    const auto& f = std::get<HttpError>(b);
    return e->status == f.status && e->reason == f.reason;
  }
  if (const auto* r = std::get_if<HttpRequest>(&a)) {
    const auto& s = std::get<HttpRequest>(b);
    return r->method == s.method && r->target == s.target && r->path == s.path &&
           r->query == s.query && r->minor_version == s.minor_version && r->headers == s.headers &&
           r->head_bytes == s.head_bytes;
  }
  return true;
}

void checkRequest(std::string_view bytes, const HttpRequest& r) {
  fuzz::check(r.head_bytes <= bytes.size(), "the head within the bytes");
  fuzz::check(r.head_bytes <= tools::kHttpHeadBytes, "the head within its bound");
  const std::string_view head = bytes.substr(0, r.head_bytes);
  fuzz::check(head.ends_with("\n\n") || head.ends_with("\n\r\n"), "the head ends at an empty line");
  fuzz::check(r.headers.size() <= tools::kHttpHeaderCount, "at most 100 fields");
  fuzz::check(isToken(r.method), "the method is a token");
  fuzz::check(r.target.starts_with('/'), "the target starts with /");
  fuzz::check(
      std::all_of(r.target.begin(), r.target.end(), [](char c) { return c > 0x20 && c < 0x7F; }),
      "the target is visible ASCII");
  const std::size_t q = r.target.find('?');
  fuzz::check(r.path == r.target.substr(0, q), "the path is the target before '?'");
  fuzz::check(r.query == (q == std::string::npos ? "" : r.target.substr(q + 1)),
              "the query is the target after '?'");
  fuzz::check(r.minor_version >= 0 && r.minor_version <= 9, "HTTP/1.x");
  int hosts = 0;
  for (const auto& [name, value] : r.headers) {
    fuzz::check(isToken(name), "a field name is a token");
    fuzz::check(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
                "a field name in lower case");
    fuzz::check(std::none_of(value.begin(), value.end(),
                             [](char c) {
                               const auto b = static_cast<std::uint8_t>(c);
                               return (b < 0x20 && c != '\t') || b == 0x7F;
                             }),
                "a field value holds no control");
    fuzz::check(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                  value.back() != ' ' && value.back() != '\t'),
                "a field value has no blank at its ends");
    if (name == "host") ++hosts;
    fuzz::check(name != "transfer-encoding", "no Transfer-Encoding");
    fuzz::check(name != "content-length" || value == "0", "no body announced");
  }
  fuzz::check(r.minor_version >= 1 ? hosts == 1 : hosts <= 1, "the Host fields");
}

void checkVerdict(std::string_view bytes, const HttpParse& parsed) {
  if (const auto* r = std::get_if<HttpRequest>(&parsed)) checkRequest(bytes, *r);
  if (const auto* e = std::get_if<HttpError>(&parsed)) {
    fuzz::check(e->status == 400 || e->status == 431 || e->status == 505, "400, 431 or 505");
    fuzz::check(!e->reason.empty(), "an error gives a reason");
  }
  if (bytes.size() > tools::kHttpHeadBytes) {
    fuzz::check(!std::holds_alternative<HttpNeedMore>(parsed), "no more wanted past the bound");
  }
}

// Reads in the lengths given, as the server does; the verdict and the
// bytes it was reached at.
HttpParse serverRead(std::string_view bytes, const std::vector<std::size_t>& reads,
                     std::size_t& received) {
  received = 0;
  HttpParse parsed = HttpNeedMore{};
  for (std::size_t r = 0; received < bytes.size(); ++r) {
    const std::size_t room = tools::kHttpHeadBytes + 1 - received;
    const std::size_t want = std::max<std::size_t>(1, reads[std::min(r, reads.size() - 1)]);
    received += std::min({want, room, bytes.size() - received});
    parsed = tools::parseHttpRequest(bytes.substr(0, received));
    checkVerdict(bytes.substr(0, received), parsed);
    if (!std::holds_alternative<HttpNeedMore>(parsed)) break;
  }
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::size_t count = in.byte() & kCountMask;
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = in.byte();
    length |= std::size_t{in.byte()} << 8;
    reads.push_back(length);
  }
  if (reads.empty()) reads.push_back(tools::kHttpHeadBytes + 1);
  const std::string_view bytes = in.rest();

  const HttpParse whole = tools::parseHttpRequest(bytes);
  checkVerdict(bytes, whole);

  std::size_t received = 0;
  const HttpParse chunked = serverRead(bytes, reads, received);
  if (std::holds_alternative<HttpNeedMore>(chunked)) {
    fuzz::check(std::holds_alternative<HttpNeedMore>(whole),
                "more wanted only when the whole wants more");
  } else {
    fuzz::check(same(chunked, whole), "the chunked read's verdict is the whole's");
  }

  if (bytes.size() <= kByteWiseBytes) {
    std::size_t bytewise_at = 0;
    const HttpParse bytewise = serverRead(bytes, {1}, bytewise_at);
    fuzz::check(same(bytewise, whole), "the byte-wise read's verdict is the whole's");
    // Every prefix past the one that decided gives the same verdict.
    if (!std::holds_alternative<HttpNeedMore>(bytewise)) {
      for (std::size_t p = bytewise_at; p <= bytes.size(); ++p) {
        fuzz::check(same(tools::parseHttpRequest(bytes.substr(0, p)), bytewise),
                    "once decided, every longer prefix gives the same");
      }
    }
  }
  return 0;
}
