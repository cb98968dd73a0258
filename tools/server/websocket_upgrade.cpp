/*
 * Decides whether a request may become a WebSocket, and reads values from a URL's query.
 * judgeUpgrade runs its checks in turn and returns at the first that fails, with the status to
 * answer; when they pass it returns the value computed by websocketAccept. Origins are compared as
 * plain strings, which works because parseOrigin and normalHostPort bring both sides to one normal
 * form. The query functions stand apart from the handshake: queryHasKey lets a caller tell an
 * absent key from one whose value queryValue cannot decode. No state is kept between calls.
 */
#include "server/websocket_upgrade.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>

namespace tools {

namespace {

// Fixed by RFC 6455. The browser computes the same hash and fails the connection if the answer
// differs, so this text must not change.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Changes ASCII letters only and does not depend on the locale, so equal hosts normalize alike on
// any system.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The value 0..15, or -1 for a character that is no hex digit; callers must test the sign before
// using it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A host as an origin or a Host field holds it: a name of letters, digits,
// '-' and '.', or an IPv6 address in brackets; then an optional :PORT.
// The normal form (lower case, the scheme's default port left out), or
// nothing.
std::optional<std::string> normalHostPort(std::string_view text, std::string_view default_port) {
  std::string_view host = text;
  std::string_view port;
  // An IPv6 address has colons of its own, so the port is looked for after the bracket.
  // "[::1]:8080" splits into host "[::1]" and port "8080". The address is checked by its
  // characters, not its structure.
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = host.substr(1, close - 1);
    if (inside.empty() || !std::all_of(inside.begin(), inside.end(), [](char c) {
          return hexValue(c) >= 0 || c == ':' || c == '.';
        })) {
      return std::nullopt;
    }
    const std::string_view after = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
      // A ':' with nothing after it is refused here, so from here on an empty port means that none
      // was given.
      if (port.empty()) return std::nullopt;
    }
  } else {
    // Splitting at the first colon refuses an IPv6 address without brackets: the rest still holds
    // colons and fails the digit test below.
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
      if (port.empty()) return std::nullopt;
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.';
        })) {
      return std::nullopt;
    }
  }
  if (!port.empty()) {
    // Five digits at most, and nothing but digits, keep stol from throwing on bad or overflowing
    // text.
    if (port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const long number = std::stol(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    // Leading zeros are dropped so that the comparison with the default port works: "00443"
    // becomes "443" and is then left out for https. A port of zeros has already been refused by
    // the range test.
    port = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  }
  std::string out;
  for (const char c : host) out += lower(c);
  if (!port.empty() && port != default_port) {
    out += ':';
    out += port;
  }
  return out;
}

UpgradeRefused refused(int status, std::string reason, std::string extra = {}) {
  return UpgradeRefused{status, std::move(reason), std::move(extra)};
}

}  // namespace

std::optional<std::string> parseOrigin(std::string_view text) {
  std::string scheme;
  const std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  // The scheme is lowered before it is compared, since its letter case does not count.
  for (const char c : text.substr(0, sep)) scheme += lower(c);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  // One trailing '/' is removed; any other '/' stays in rest and fails the host or port check,
  // which is how a path is refused.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  const auto host = normalHostPort(rest, scheme == "http" ? "80" : "443");
  if (!host) return std::nullopt;
  return scheme + "://" + *host;
}

std::string websocketAccept(std::string_view key) {
  // The key goes in as the text received, not as the 16 bytes it encodes, and before the GUID.
  const std::string joined = std::string(key) + std::string(kGuid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int digest_size = 0;
  EVP_Digest(joined.data(), joined.size(), digest.data(), &digest_size, EVP_sha1(), nullptr);
  // base64 of 20 bytes: 28 characters and the terminating NUL.
  std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> encoded{};
  const int n = EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest_size));
  // n does not count the NUL that EVP_EncodeBlock writes, so the string holds just the 28
  // characters.
  return std::string(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(n));
}

UpgradeVerdict judgeUpgrade(const HttpRequest& request, const std::vector<std::string>& origins) {
  if (request.method != "GET") return refused(400, "a WebSocket upgrade by " + request.method);
  if (!request.headerHasToken("upgrade", "websocket") ||
      !request.headerHasToken("connection", "upgrade")) {
    return refused(426, "no WebSocket upgrade asked for",
                   "Upgrade: websocket\r\nConnection: Upgrade\r\n");
  }
  // A missing header is an empty optional, which differs from "13" and so is refused as well.
  if (request.header("sec-websocket-version") != std::optional<std::string_view>("13")) {
    return refused(426, "a WebSocket version other than 13", "Sec-WebSocket-Version: 13\r\n");
  }
  // The base64 of 16 bytes: 22 characters and "==".
  const auto key = request.header("sec-websocket-key");
  // The size is tested first because substr(22) and begin() + 22 need a key at least that long.
  if (!key || key->size() != 24 || key->substr(22) != "==" ||
      !std::all_of(key->begin(), key->begin() + 22, isBase64Char)) {
    return refused(400, "no Sec-WebSocket-Key of 16 bytes in base64");
  }
  const auto origin_field = request.header("origin");
  if (!origin_field) return refused(403, "no Origin");
  const auto origin = parseOrigin(*origin_field);
  bool allowed = false;
  if (origin) {
    allowed = std::find(origins.begin(), origins.end(), *origin) != origins.end();
    const auto host = request.header("host");
    for (const char* scheme : {"http://", "https://"}) {
      if (host && parseOrigin(scheme + std::string(*host)) == origin) allowed = true;
    }
  }
  if (!allowed) return refused(403, "the Origin is not the page's own nor an allowed one");
  return UpgradeAccepted{websocketAccept(*key)};
}

std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    // The first pair with the key decides, and later ones are not looked at: "name=A&name=B" gives
    // "A". The key is compared as written, without percent-decoding. A pair without '=' counts as
    // a key with an empty value.
    if (pair.substr(0, eq) == key) {
      const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      std::string out;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
          out += ' ';
        } else if (value[i] != '%') {
          out += value[i];
        } else {
          // Both hex digits must lie inside this value, so "%4" at its end is broken even when
          // another pair follows.
          if (i + 2 >= value.size()) return std::nullopt;
          const int high = hexValue(value[i + 1]);
          const int low = hexValue(value[i + 2]);
          if (high < 0 || low < 0) return std::nullopt;
          // In "Ann%20Caller" the digits 2 and 0 give 2 * 16 + 0 = 32, a space. The result is raw
          // bytes, not checked as UTF-8 here.
          out += static_cast<char>(high * 16 + low);
          i += 2;
        }
      }
      return out;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

bool queryHasKey(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Splits pairs as queryValue does; the two must stay alike, or a caller would take a broken
    // value for an absent one.
    if (pair.substr(0, pair.find('=')) == key) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace tools
