/*
 * Turns a request's path into the name of a file to serve, reads that file, and builds the header
 * lines sent with an answer. webFileFor works on the path's text alone and does not touch the
 * disk; openWebFile takes the WebFile it made and does the checks that need the disk, such as
 * where a link leads. No state is kept between calls. A refusal is an empty optional, and
 * openWebFile also puts the cause in why.
 */
#include "server/web_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <utility>

namespace tools {

namespace {

namespace fs = std::filesystem;

// Endings match by exact case, so logo.PNG has no type and is refused. None is the tail of
// another, so their order does not matter.
constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".ttf", "font/ttf"},
    {".woff2", "font/woff2"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".map", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
}};

// Refusing an empty segment rules out "a//b", a trailing '/' and the bare "/assets/".
bool goodSegment(std::string_view s) {
  return !s.empty() && s.front() != '.' && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<std::string> contentTypeOf(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (base == "LICENSE") return "text/plain; charset=utf-8";
  // The last ending decides: app.js.map is application/json. The size must be greater, not equal,
  // so a name that is just ".js" has no type.
  for (const auto& [ending, type] : kTypes) {
    if (base.size() > ending.size() && base.substr(base.size() - ending.size()) == ending) {
      return std::string(type);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<WebFile> webFileFor(std::string_view path) {
  if (path == "/") return WebFile{"index.html", false, "text/html; charset=utf-8", true};
  // A path shorter than the prefix gives a shorter substr, which compares unequal, so the next
  // substr starts within the path.
  if (path.substr(0, kWebAssetsPrefix.size()) != kWebAssetsPrefix) return std::nullopt;
  const std::string_view name = path.substr(kWebAssetsPrefix.size());
  // This must come before the general rule, which would accept the name and look for it under the
  // page's folder.
  if (name == "font/DejaVuSansMono.ttf") {
    return WebFile{std::string(kSystemFont), true, "font/ttf", false};
  }
  std::string_view rest = name;
  for (;;) {
    const std::size_t slash = rest.find('/');
    // On the last segment slash is npos and substr takes the whole rest, so that segment is
    // checked before the loop ends.
    if (!goodSegment(rest.substr(0, slash))) return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  const auto type = contentTypeOf(name);
  if (!type) return std::nullopt;
  return WebFile{std::string(name), false, *type, false};
}

std::optional<std::string> openWebFile(const fs::path& folder, const WebFile& file,
                                       std::string& why) {
  std::error_code ec;
  const fs::path wanted = file.system_font ? fs::path(file.name) : folder / file.name;
  // canonical fails when the file does not exist, so a missing file ends here with the system's
  // message.
  const fs::path real = fs::canonical(wanted, ec);
  if (ec) {
    why = wanted.string() + ": " + ec.message();
    return std::nullopt;
  }
  if (!file.system_font) {
    const fs::path root = fs::canonical(folder, ec);
    // The paths are compared by whole components, so /srv/web does not take in /srv/web2/a.js as a
    // string prefix would. ec has to be tested too: when canonical fails root is empty, and an
    // empty root matches any path.
    const auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (ec || end != root.end()) {
      why = wanted.string() + " leads out of " + folder.string();
      return std::nullopt;
    }
  }
  struct stat st {};
  if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = wanted.string() + " is not a regular file";
    return std::nullopt;
  }
  // Checked before the read, so an oversized file is not loaded into memory; exactly kWebFileBytes
  // still passes.
  if (static_cast<std::uintmax_t>(st.st_size) > kWebFileBytes) {
    why = wanted.string() + " is larger than " + std::to_string(kWebFileBytes) + " bytes";
    return std::nullopt;
  }
  std::ifstream in(real, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    why = wanted.string() + ": cannot be read";
    return std::nullopt;
  }
  return bytes;
}

std::string webSecurityHeaders(std::string_view host) {
  const bool plain_host =
      !host.empty() && host.size() <= 255 && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      });
  std::string connect = "'self'";
  if (plain_host) {
    connect += " ws://" + std::string(host) + " wss://" + std::string(host);
  }
  // The text ends with one CR LF and no blank line, so the caller must still end the head.
  return "X-Content-Type-Options: nosniff\r\n"
         "X-Frame-Options: DENY\r\n"
         "Referrer-Policy: no-referrer\r\n"
         // Scripts only from the page's own files; styles inline too, since
         // xterm.js sizes and colours its rows with style elements it makes.
         "Content-Security-Policy: default-src 'self'; connect-src " +
         connect +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
         "base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'\r\n";
}

}  // namespace tools
