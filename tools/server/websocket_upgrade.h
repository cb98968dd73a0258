// The server's side of a WebSocket opening handshake (RFC 6455 section 4):
// an HTTP request judged as an upgrade to a WebSocket, the accept key, the
// origins a page may call from, and the caller's name from the URL's
// query. Pure; the accept key's SHA-1 and base64 are libcrypto's.
//
//   tools::websocketAccept("dGhlIHNhbXBsZSBub25jZQ==") == "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="
//   tools::parseOrigin("HTTPS://Doors.Example.org:443") == "https://doors.example.org"
//   tools::queryValue("name=Ann%20Caller&x=1", "name") == "Ann Caller"
//
// judgeUpgrade holds the request to: GET; "Upgrade: websocket" and a
// Connection field listing "upgrade" (else 426, as for a plain GET of the
// door's path); Sec-WebSocket-Version 13 (else 426, naming 13 in the
// answer); a Sec-WebSocket-Key that is the base64 of 16 bytes (else 400);
// and an Origin that is the page's own or one the sysop allowed (else
// 403): a page of another site must not open a call in a visitor's
// browser (cross-site WebSocket hijacking). The page's own origin is
// http:// or https:// and the request's Host (a TLS proxy in front makes
// the scheme https while the server sees none); default ports (80, 443)
// and letter case do not count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/http_request.h"

namespace tools {

// An origin as a browser sends it (scheme://host[:port], no path) in its
// normal form: lower case, no default port. Nothing for anything else
// ("null", a path, a user part, a port outside 1..65535). A trailing "/"
// is allowed, as a sysop may write one.
std::optional<std::string> parseOrigin(std::string_view text);

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64 of the SHA-1 of
// the key and the protocol's GUID.
std::string websocketAccept(std::string_view key);

struct UpgradeAccepted {
  std::string accept;  // Sec-WebSocket-Accept
};

struct UpgradeRefused {
  int status = 400;
  std::string reason;         // for the log
  std::string extra_headers;  // whole header lines for the answer (CR LF ended)
};

using UpgradeVerdict = std::variant<UpgradeAccepted, UpgradeRefused>;

// Judges a request for the door's path as a WebSocket upgrade. `origins`
// are the sysop's --origin values, each already through parseOrigin.
UpgradeVerdict judgeUpgrade(const HttpRequest& request, const std::vector<std::string>& origins);

// The value of `key` in a query (key=value pairs joined by '&'),
// percent-decoded ('+' is a space, as a form encodes one). Nothing when
// the key is not there or its value's encoding is broken (a '%' without
// two hex digits).
std::optional<std::string> queryValue(std::string_view query, std::string_view key);
// Whether the query has the key at all (with a value or not, well encoded
// or not).
bool queryHasKey(std::string_view query, std::string_view key);

}  // namespace tools
