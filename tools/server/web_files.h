// What the web door server serves besides the door: the page and its
// assets, found by the request's path, and the headers that go with them.
//
//   tools::webFileFor("/")                      -> index.html, text/html
//   tools::webFileFor("/assets/artdesk.js")     -> artdesk.js, text/javascript
//   tools::webFileFor("/assets/font/DejaVuSansMono.ttf") -> the system's font
//   tools::webFileFor("/assets/../etc/passwd")  -> nothing (404)
//
// The paths: "/" is the page (index.html); "/assets/NAME" is a file of the
// page's folder, NAME one or more segments of letters, digits, '.', '_'
// and '-' parted by '/', none starting with '.', so no "..", no hidden
// file, no percent-encoding (an encoded separator or dot is no name here:
// 404), and a kind of file the server knows (html, js, css, ttf, woff2,
// png, svg, ico, map, txt, or LICENSE). "/assets/font/DejaVuSansMono.ttf"
// is the DejaVu Sans Mono of the system's fonts (fonts-dejavu-core).
// openWebFile then refuses a file whose real path (links followed) leaves
// the folder, anything but a regular file, and a file over kWebFileBytes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

inline constexpr std::size_t kWebFileBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kWebAssetsPrefix = "/assets/";
inline constexpr std::string_view kWebDoorPath = "/door";
inline constexpr std::string_view kSystemFont =
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct WebFile {
  std::string name;          // under the page's folder; or, for the font, its absolute path
  bool system_font = false;  // `name` is kSystemFont, outside the folder
  std::string content_type;
  bool page = false;  // the page itself (not cached; the assets are, for an hour)
};

// The file a path names, or nothing (404).
std::optional<WebFile> webFileFor(std::string_view path);

// The file's bytes, or nothing (and `why`, for the log) when it is missing,
// no regular file, outside `folder` once links are followed, or too big.
std::optional<std::string> openWebFile(const std::filesystem::path& folder, const WebFile& file,
                                       std::string& why);

// The headers every answer of the server carries: nosniff, no framing, no
// referrer, and a Content-Security-Policy that lets the page load only its
// own files (and inline styles, which xterm.js makes) and connect only to
// its own ws:// and wss:// origin (`host`, the request's Host, when it is a
// plain host[:port]).
std::string webSecurityHeaders(std::string_view host);

}  // namespace tools
