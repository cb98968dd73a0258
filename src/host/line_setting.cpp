/*
 * Turns the text of a line setting into a LineSetting, and answers which of the process's own
 * descriptors such a setting occupies. The text is cut at its commas: the first part picks the
 * backend and fills in its fields, each later part switches on one option, and the combination is
 * checked last, so the order of options does not matter. The first fault ends the parse with one
 * line in the error string, and the half-filled setting is dropped. Nothing is opened or connected
 * here.
 */
#include "host/line_setting.h"

#include <charconv>
#include <vector>

#include "base/text.h"
#include "host/process.h"

namespace host {

namespace {

// The views point into the given text, so it must outlive them. There is at least one part, even
// for empty text, and a trailing comma yields an empty last part: "stdio," gives "stdio" and "".
std::vector<std::string_view> splitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

// A whole decimal number without sign, or nothing.
std::optional<long> wholeNumber(std::string_view text) {
  // Nine digits at most keep the value within 999999999, which fits a 32-bit long and the later
  // cast to int. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "23x" is caught by the end test;
  // it would accept a minus, hence the sign test.
  if (ec != std::errc{} || end != text.data() + text.size() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  return value;
}

// "HOST:PORT" or "[HOST]:PORT" into the setting. A listener may ask for
// port 0: any free port, which it reports once it listens.
bool parseHostPort(std::string_view backend, std::string_view rest, LineSetting& setting,
                   std::string& error) {
  const bool any_port = backend == "listen";
  // The last colon separates the port, as an IPv6 host has colons of its own: "[::1]:2323" gives
  // "[::1]" and "2323". Without a port, "[::1]" splits into "[:" and "1]" and fails as a malformed
  // host.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) {
    error = std::string(backend) + ": expected HOST:PORT, got " + base::quoted(rest);
    return false;
  }
  std::string_view host = rest.substr(0, colon);
  const std::string_view port_text = rest.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find_first_of("[]") != std::string_view::npos) {
    error = std::string(backend) + ": malformed host " + base::quoted(host);
    return false;
  }
  if (host.empty()) {
    error = std::string(backend) + ": host missing in " + base::quoted(rest);
    return false;
  }
  const auto port = wholeNumber(port_text);
  // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
  if (!port || *port < (any_port ? 0 : 1) || *port > 65535) {
    error = std::string(backend) + ": port " + base::quoted(port_text) + " is not " +
            (any_port ? "0..65535" : "1..65535");
    return false;
  }
  setting.host = std::string(host);
  setting.port = static_cast<std::uint16_t>(*port);
  return true;
}

bool parseBackend(std::string_view text, LineSetting& setting, std::string& error) {
  if (text.empty()) {
    error = "backend missing";
    return false;
  }
  // Tested before the text is split at a colon, so a device path may contain colons. It cannot
  // contain a comma, which has already ended this part.
  if (text.front() == '/') {
    setting.backend = LineBackend::kDevice;
    setting.path = std::string(text);
    return true;
  }
  if (text == "stdio") {
    setting.backend = LineBackend::kStdio;
    return true;
  }
  const std::size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  // Without a colon the rest is empty, so "tcp" alone fails for its missing HOST:PORT.
  const std::string_view rest =
      colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (name == "fd") {
    const auto fd = wholeNumber(rest);
    if (colon == std::string_view::npos || !fd) {
      error = "fd: " + base::quoted(rest) + " is not a descriptor number";
      return false;
    }
    setting.backend = LineBackend::kFd;
    setting.fd = static_cast<int>(*fd);
    return true;
  }
  if (name == "tcp" || name == "listen") {
    setting.backend = name == "tcp" ? LineBackend::kTcp : LineBackend::kListen;
    return parseHostPort(name, rest, setting, error);
  }
  error = "unknown backend " + base::quoted(text);
  return false;
}

}  // namespace

std::optional<LineSetting> parseLineSetting(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "empty setting";
    return std::nullopt;
  }
  const std::vector<std::string_view> parts = splitCommas(text);
  LineSetting setting;
  if (!parseBackend(parts[0], setting, error)) return std::nullopt;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view option = parts[i];
    // Points at the chosen option's field, so that one test and one assignment below serve all the
    // options.
    bool* flag = nullptr;
    if (option == "telnet") {
      flag = &setting.telnet;
    } else if (option == "rlogin") {
      flag = &setting.rlogin;
    } else if (option == "websocket") {
      flag = &setting.websocket;
    } else if (option == "utf8") {
      flag = &setting.utf8;
    } else if (option == "pace") {
      flag = &setting.pace;
    } else if (option.empty()) {
      error = "empty option after a comma";
      return std::nullopt;
    } else {
      error = "unknown option " + base::quoted(option);
      return std::nullopt;
    }
    // The flags start false and parseBackend leaves them alone, so a true one was set by an
    // earlier part.
    if (*flag) {
      error = "repeated option " + base::quoted(option);
      return std::nullopt;
    }
    *flag = true;
  }
  // Each bool counts as 0 or 1, so telnet with rlogin sums to 2 and is refused; utf8 and pace
  // combine with any of them.
  if (setting.telnet + setting.rlogin + setting.websocket > 1) {
    error = setting.websocket ? std::string("option 'websocket' excludes ") +
                                    (setting.telnet ? "'telnet'" : "'rlogin'")
                              : "options 'telnet' and 'rlogin' exclude each other";
    return std::nullopt;
  }
  if (setting.websocket && setting.backend != LineBackend::kStdio &&
      setting.backend != LineBackend::kFd) {
    error = "option 'websocket' takes stdio or fd:N (a connection a server has upgraded)";
    return std::nullopt;
  }
  return setting;
}

void noteCallerLine(const LineSetting& setting) {
  if (setting.backend == LineBackend::kStdio) {
    addCallerLineFd(0);
    addCallerLineFd(1);
  } else if (setting.backend == LineBackend::kFd) {
    addCallerLineFd(setting.fd);
  }
}

bool takesStdio(const LineSetting& setting) {
  // A parsed descriptor is never negative, so this matches 0 and 1; fd:2 does not count.
  return setting.backend == LineBackend::kStdio ||
         (setting.backend == LineBackend::kFd && setting.fd <= 1);
}

}  // namespace host
