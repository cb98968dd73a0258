// Arbitrary text as the door's JAM echomail address (ARTDESK_JAM_ADDRESS,
// through app::checkJamSettings and app::jamSettings) and as an area's
// MSGID serials file (app::lastSerialIn, app::withLastSerial).
//
// The input: the address up to the first LF, then four bytes (a serial,
// little-endian), then the serials file.
//
// Checks: the start-up check refuses the address exactly when an
// independent reading (ZONE:NET/NODE[.POINT][@DOMAIN], each number
// 0..65535 in decimal digits, the zone from 1, a domain of 1..20 letters,
// digits, '-', '_' or '.') does not take it, and otherwise only for the
// missing ARTDESK_JAM; the settings then hold the address as that reading
// writes it (no point 0), which reads back as itself. The serials file
// with the address's serial put in gives that serial back for the address
// and the same serial as before for every other address in it, and is
// only MSGID lines, each ended by CR LF.
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jam_post.h"
#include "fuzz_support.h"

namespace {

std::optional<std::uint32_t> part(std::string_view text) {
  if (text.empty() || text.size() > 5 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (const char c : text) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  if (v > 65535) return std::nullopt;
  return v;
}

// Leading zeros are digits too: "00002" is 2 however many there are.
std::optional<std::uint32_t> number(std::string_view text) {
  const std::size_t first = text.find_first_not_of('0');
  if (!text.empty() && first == std::string_view::npos) return 0;
  if (first != 0 && first != std::string_view::npos) return part(text.substr(first));
  return part(text);
}

std::optional<std::string> address(std::string_view text) {
  std::string_view domain;
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    domain = text.substr(at + 1);
    text = text.substr(0, at);
    const bool sound = !domain.empty() && domain.size() <= 20 &&
                       std::all_of(domain.begin(), domain.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
                       });
    if (!sound) return std::nullopt;
  }
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return std::nullopt;
  }
  const std::string_view after_slash = text.substr(slash + 1);
  const std::size_t dot = after_slash.find('.');
  const auto zone = number(text.substr(0, colon));
  const auto net = number(text.substr(colon + 1, slash - colon - 1));
  const auto node = number(after_slash.substr(0, dot));
  const auto point = dot == std::string_view::npos ? std::optional<std::uint32_t>(0)
                                                   : number(after_slash.substr(dot + 1));
  if (!zone || *zone == 0 || !net || !node || !point) return std::nullopt;
  std::string out =
      std::to_string(*zone) + ":" + std::to_string(*net) + "/" + std::to_string(*node);
  if (*point != 0) out += "." + std::to_string(*point);
  if (!domain.empty()) out += "@" + std::string(domain);
  return out;
}

// A variable of this process set through a buffer of the target's own,
// rewritten in place: setenv keeps every value it is given until the
// process ends, which a run of millions of inputs would feel.
class Variable {
 public:
  explicit Variable(std::string_view name) : name_(name) {}
  void set(std::string_view value) {
    if (value.empty()) {
      unsetenv(name_.c_str());
      return;
    }
    const std::string entry = name_ + "=" + std::string(value);
    fuzz::check(entry.size() < buffer_.size(), "a value within the variable's buffer");
    std::copy(entry.begin(), entry.end(), buffer_.begin());
    buffer_[entry.size()] = '\0';
    putenv(buffer_.data());
  }

 private:
  std::string name_;
  std::array<char, 8192> buffer_{};
};

Variable& addressVariable() {
  static Variable v("ARTDESK_JAM_ADDRESS");
  return v;
}
Variable& areaVariable() {
  static Variable v("ARTDESK_JAM");
  return v;
}

// What the settings make of the address, with ARTDESK_JAM set: "" when it
// is refused.
std::string settingsAddress(std::string_view text) {
  addressVariable().set(text);
  areaVariable().set("/fuzz/area");
  const std::optional<app::JamSettings> s = app::jamSettings();
  fuzz::check(s.has_value(), "settings with ARTDESK_JAM set");
  unsetenv("ARTDESK_JAM");
  return s->address;
}

// The addresses of the file's MSGID lines.
std::vector<std::string> addressesIn(std::string_view file) {
  std::vector<std::string> found;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t blank = line.rfind(' ');
    if (blank != std::string_view::npos && blank != 0) found.emplace_back(line.substr(0, blank));
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string text;
  while (!in.empty()) {
    const char c = static_cast<char>(in.byte());
    if (c == '\n') break;
    text.push_back(c);
  }
  // An environment variable ends at its first NUL.
  text = text.substr(0, text.find('\0'));
  std::uint32_t serial = 0;
  for (int i = 0; i < 4; ++i) serial |= std::uint32_t{in.byte()} << (8 * i);
  const std::string_view file = in.rest();

  unsetenv("ARTDESK_JAM");
  unsetenv("ARTDESK_JAM_ONLY");
  unsetenv("ARTDESK_JAM_ORIGIN");
  addressVariable().set(text);
  const std::vector<std::string> problems = app::checkJamSettings();
  const std::optional<std::string> expected = address(text);
  if (text.empty()) {
    fuzz::check(problems.empty(), "no address, no problem");
  } else {
    fuzz::check(problems.size() == 1, "one line for the address");
    const bool refused = problems[0].find(" is not an address;") != std::string::npos;
    fuzz::check(refused == !expected, "refused exactly when it is no address");
    fuzz::check(refused || problems[0].find(" without ARTDESK_JAM;") != std::string::npos,
                "a sound address wants ARTDESK_JAM");
    const std::string taken = settingsAddress(text);
    fuzz::check(taken == expected.value_or(""), "the address as it is written in messages");
    if (!taken.empty()) fuzz::check(settingsAddress(taken) == taken, "which reads as itself");
  }
  unsetenv("ARTDESK_JAM_ADDRESS");

  const std::string own = expected.value_or("2:250/1");
  const std::string updated = app::withLastSerial(file, own, serial);
  fuzz::check(app::lastSerialIn(updated, own) == serial, "the address's serial comes back");
  for (const std::string& other : addressesIn(file)) {
    if (other == own) continue;
    fuzz::check(app::lastSerialIn(updated, other) == app::lastSerialIn(file, other),
                "another address's serial stays");
  }
  for (std::size_t at = 0; at < updated.size();) {
    const std::size_t end = updated.find("\r\n", at);
    fuzz::check(end != std::string::npos, "every line ends with CR LF");
    const std::string_view line = std::string_view(updated).substr(at, end - at);
    const std::size_t blank = line.rfind(' ');
    fuzz::check(blank != std::string_view::npos && blank != 0 &&
                    app::msgIdSerial(line, line.substr(0, blank)).has_value(),
                "only MSGID lines");
    at = end + 2;
  }
  return 0;
}
