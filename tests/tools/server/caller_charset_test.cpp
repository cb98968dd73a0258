// The charset a sysop chooses for a door server or a board, and what it
// makes of the caller's terminal type.
#include "server/caller_charset.h"

#include <gtest/gtest.h>

namespace {

using tools::Charset;

TEST(CallerCharset, Names) {
  // Letter case is ignored, but the rest must match exactly: a hyphen, a trailing blank or an
  // empty text gives no charset.
  const std::pair<const char*, std::optional<Charset>> rows[] = {
      {"cp437", Charset::kCp437}, {"utf8", Charset::kUtf8},   {"auto", Charset::kAuto},
      {"UTF8", Charset::kUtf8},   {"Cp437", Charset::kCp437}, {"utf-8", std::nullopt},
      {"latin1", std::nullopt},   {"", std::nullopt},         {"utf8 ", std::nullopt},
  };
  for (const auto& [text, charset] : rows) {
    EXPECT_EQ(tools::parseCharset(text), charset) << text;
    // The name written for a charset must read back as the same one; rows without a charset have
    // no name to try.
    if (charset) {
      EXPECT_EQ(tools::parseCharset(tools::charsetName(*charset)), charset) << text;
    }
  }
  std::string error;
  // The option's parser also fills in the message, quoting the word as given.
  EXPECT_EQ(tools::parseCharsetOption("utf-8", error), std::nullopt);
  EXPECT_EQ(error, "--charset takes cp437, utf8 or auto, not 'utf-8'");
}

TEST(CallerCharset, TheTerminalTypeDecidesOnlyForAuto) {
  struct Row {
    const char* type;
    bool names_utf8;
  };
  // Both utf8 and utf-8 count, in any case; utf alone or utf_8 does not.
  const Row rows[] = {
      {"xterm-utf8", true}, {"ANSI-UTF-8", true}, {"Utf8", true},
      {"ansi", false},      {"xterm", false},     {"tmux-256color", false},
      {"utf", false},       {"utf_8", false},     {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(tools::terminalWantsUtf8(row.type), row.names_utf8);
    // With a fixed charset the type has no say: "ansi" still gets UTF-8 under kUtf8, and
    // "xterm-utf8" gets none under kCp437.
    EXPECT_EQ(tools::talksUtf8(Charset::kAuto, row.type), row.names_utf8);
    EXPECT_TRUE(tools::talksUtf8(Charset::kUtf8, row.type));
    EXPECT_FALSE(tools::talksUtf8(Charset::kCp437, row.type));
  }
}

}  // namespace
