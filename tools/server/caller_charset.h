// The character set a door server's caller's terminal takes, as the sysop
// chooses it for a server (--charset) or for a board (the boards file's
// charset column): CP437, UTF-8, or `auto`, where the terminal type the
// caller's client reports decides: one that names UTF-8 ("xterm-utf8",
// "ansi-UTF-8", in any letter case) gets UTF-8, any other type (or none)
// CP437. The door is then told `,utf8` in its line setting, or not.
//
//   tools::parseCharset("UTF8") == tools::Charset::kUtf8
//   tools::talksUtf8(tools::Charset::kAuto, "xterm-utf8") == true
//   tools::talksUtf8(tools::Charset::kAuto, "tmux-256color") == false
//   tools::talksUtf8(tools::Charset::kUtf8, "tmux-256color") == true
//
// Every server that takes the option parses it here, with one message for
// a bad value:
//   std::string error;
//   auto c = tools::parseCharsetOption(value, error);  // error: "--charset takes ..."
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

enum class Charset { kCp437, kUtf8, kAuto };

// "cp437", "utf8" or "auto", in any letter case; nothing for anything else.
std::optional<Charset> parseCharset(std::string_view text);
// The name parseCharset takes: "cp437", "utf8", "auto".
std::string_view charsetName(Charset charset);
// The value of --charset; nothing, and `error` the line to show, when it is
// none of the three.
std::optional<Charset> parseCharsetOption(std::string_view value, std::string& error);

// Whether a terminal type names UTF-8: "utf8" or "utf-8" in it, in any
// letter case.
bool terminalWantsUtf8(std::string_view terminal_type);
// Whether the door talks UTF-8 to a caller with this terminal type: always
// for kUtf8, never for kCp437, as the terminal type says for kAuto.
bool talksUtf8(Charset charset, std::string_view terminal_type);

}  // namespace tools
