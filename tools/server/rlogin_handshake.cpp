#include "server/rlogin_handshake.h"

#include <algorithm>
#include <array>

#include "server/caller_text.h"
#include "tool_support.h"

namespace tools {

namespace {

struct FieldRule {
  const char* name;
  std::size_t max_bytes;
  bool ascii_only;
};

constexpr std::array<FieldRule, 3> kFields = {{
    {"the client user (the caller's name)", kClientUserBytes, false},
    {"the server user (the board's tag)", kServerUserBytes, true},
    {"the terminal type", kTerminalBytes, true},
}};

constexpr std::uint32_t kMaxSpeed = 999'999'999;  // nine digits

// Why a field's bytes (whole or the start of it) cannot be what it holds.
std::optional<std::string> fieldFault(const FieldRule& rule, std::string_view bytes) {
  if (bytes.size() > rule.max_bytes) {
    return std::string(rule.name) + " runs past " + std::to_string(rule.max_bytes) + " bytes";
  }
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return "a control byte " + byteName(b) + " in " + rule.name;
    if (rule.ascii_only && b >= 0x80) return "a byte " + byteName(b) + " in " + rule.name;
  }
  return std::nullopt;
}

}  // namespace

HandshakeParse parseRloginHandshake(std::string_view received) {
  if (received.empty()) return HandshakeIncomplete{};
  if (received[0] != '\0') {
    return HandshakeRefused{"it starts with " + byteName(static_cast<unsigned char>(received[0])) +
                            ", not with a NUL"};
  }
  std::array<std::string_view, 3> fields;
  std::size_t at = 1;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const std::size_t end = received.find('\0', at);
    const std::string_view field =
        received.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (auto fault = fieldFault(kFields[i], field)) return HandshakeRefused{*fault};
    if (end == std::string_view::npos) return HandshakeIncomplete{};
    fields[i] = field;
    at = end + 1;
  }
  if (at < received.size()) {
    const std::size_t extra = received.size() - at;
    return HandshakeRefused{std::to_string(extra) + " byte" + (extra == 1 ? "" : "s") +
                            " after the handshake, before the server's answer"};
  }

  RloginHandshake h;
  const auto name = callerNameFromUtf8(fields[0]);
  if (const auto* fault = std::get_if<NameFault>(&name)) {
    const std::string field = kFields[0].name;
    switch (*fault) {
      case NameFault::kEmpty:
        break;  // no name: the server asks the caller
      case NameFault::kNotShowable:
        return HandshakeRefused{field + " is not UTF-8 text the PC character set can show"};
      case NameFault::kTooLong:
        return HandshakeRefused{field + " is longer than " + std::to_string(kCallerNameCharacters) +
                                " characters"};
    }
  } else {
    h.caller_name = std::get<std::string>(name);
  }
  h.server_user = fields[1];
  const std::string_view terminal = fields[2];
  const std::size_t slash = terminal.find('/');
  h.terminal_type = terminal.substr(0, slash);
  if (slash != std::string_view::npos && slash + 1 < terminal.size()) {
    const std::string_view digits = terminal.substr(slash + 1);
    const auto speed = parseInteger(digits);
    const bool all_digits =
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!all_digits || !speed || *speed > kMaxSpeed) {
      return HandshakeRefused{"the terminal speed is not a number of at most nine digits"};
    }
    h.speed = static_cast<std::uint32_t>(*speed);
  }
  return h;
}

}  // namespace tools
