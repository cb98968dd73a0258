/*
 * Reads and names the character set choice, and settles whether a caller is sent UTF-8. Names and
 * terminal types are compared after upperCase, so letter case does not count.
 */
#include "server/caller_charset.h"

#include "tool_support.h"

namespace tools {

std::optional<Charset> parseCharset(std::string_view text) {
  const std::string upper = upperCase(text);
  if (upper == "CP437") return Charset::kCp437;
  if (upper == "UTF8") return Charset::kUtf8;
  if (upper == "AUTO") return Charset::kAuto;
  return std::nullopt;
}

std::string_view charsetName(Charset charset) {
  switch (charset) {
    case Charset::kCp437:
      return "cp437";
    case Charset::kUtf8:
      return "utf8";
    case Charset::kAuto:
      break;
  }
  return "auto";
}

std::optional<Charset> parseCharsetOption(std::string_view value, std::string& error) {
  // `error` is written only on a bad value; after a good one it still holds whatever the caller
  // had in it.
  const auto charset = parseCharset(value);
  if (!charset) {
    error = "--charset takes cp437, utf8 or auto, not '" + shown(value, textFormFor(2)) + "'";
  }
  return charset;
}

bool terminalWantsUtf8(std::string_view terminal_type) {
  const std::string upper = upperCase(terminal_type);
  return upper.find("UTF8") != std::string::npos || upper.find("UTF-8") != std::string::npos;
}

bool talksUtf8(Charset charset, std::string_view terminal_type) {
  switch (charset) {
    case Charset::kCp437:
      return false;
    case Charset::kUtf8:
      return true;
    case Charset::kAuto:
      break;
  }
  // Only kAuto comes this far: a fixed choice has already returned, whatever the terminal type
  // says.
  return terminalWantsUtf8(terminal_type);
}

}  // namespace tools
