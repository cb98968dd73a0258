// The rlogin opening as the door server judges it, from the bytes received
// so far: a whole good handshake, one still coming, or a refusal with its
// reason. The reading loop around it is run for real in door_server_test.
#include "server/rlogin_handshake.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tools::HandshakeIncomplete;
using tools::HandshakeRefused;
using tools::parseRloginHandshake;
using tools::RloginHandshake;

// Runs parseRloginHandshake on byte strings and checks which alternative of the returned variant
// comes back. opening() frames three fields with NULs and times() repeats multi-byte characters,
// while rows that need broken framing spell out their bytes. Each call gets the bytes from the
// very start, so a handshake still arriving is tested simply by passing a shorter string. Good
// rows are then compared field by field, refusals by their exact reason text.
const std::string kShade = "\xE2\x96\x91";  // U+2591, CP437 B0h

// Here n counts repeats of the part, not bytes: times(30, kShade) is 90 bytes long but 30
// characters. With n at zero or below the result is empty.
std::string times(int n, const std::string& part) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// The bytes of an opening from its three fields.
std::string opening(const std::string& client, const std::string& server,
                    const std::string& terminal) {
  // The leading std::string makes every + a string append, and each NUL is added as a char,
  // because a "\0" literal would append nothing. opening("Ann", "b", "ansi") gives 1+3+1+1+1+4+1 =
  // 12 bytes with four NULs.
  return std::string(1, '\0') + client + '\0' + server + '\0' + terminal + '\0';
}

TEST(RloginHandshake, GoodOpenings) {
  struct Row {
    const char* name;
    // Has to be a std::string: the bytes begin with a NUL, where a C string would already end.
    std::string bytes;
    // Expected in CP437, one byte per character and without the outer blanks. It may be empty, and
    // the handshake still counts as good.
    std::string caller;
    std::string server;
    std::string terminal;
    // No slash and a slash with nothing behind it both give nullopt; "vt100/" yields the type
    // "vt100" without the slash.
    std::optional<std::uint32_t> speed;
  };
  const Row rows[] = {
      {"terminal and speed", opening("Ann Caller", "inkwell", "ansi/38400"), "Ann Caller",
       "inkwell", "ansi", 38400},
      {"no speed", opening("Ann", "inkwell", "xterm"), "Ann", "inkwell", "xterm", std::nullopt},
      {"a slash and no speed", opening("Ann", "", "vt100/"), "Ann", "", "vt100", std::nullopt},
      {"an empty terminal and server user", opening("Ann", "", ""), "Ann", "", "", std::nullopt},
      {"blanks at the ends of the name left out", opening("  Ann Caller ", "b", "ansi"),
       "Ann Caller", "b", "ansi", std::nullopt},
      {"UTF-8 made CP437 (u umlaut is 81h)", opening("J\xC3\xBCrgen", "b", "ansi"), "J\x81rgen",
       "b", "ansi", std::nullopt},
      {"30 characters", opening(std::string(30, 'x'), "b", "ansi"), std::string(30, 'x'), "b",
       "ansi", std::nullopt},
      {"30 CP437 characters of 2 UTF-8 bytes each", opening(times(30, "\xC3\xA9"), "b", "ansi"),
       std::string(30, '\x82'), "b", "ansi", std::nullopt},
      // 92 bytes: the bound in bytes is for reading, the blanks go before
      // the 30 characters are counted.
      {"30 characters of 3 UTF-8 bytes and a blank at each end",
       opening(" " + times(30, kShade) + " ", "b", "ansi"), std::string(30, '\xB0'), "b", "ansi",
       std::nullopt},
      // PuTTY's rlogin without a local user name: the server asks the caller.
      {"an empty client user", opening("", "root", "xterm/38400"), "", "root", "xterm", 38400},
      {"a client user of blanks", opening("   ", "inkwell", "ansi"), "", "inkwell", "ansi",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseRloginHandshake(row.bytes);
    const auto* h = std::get_if<RloginHandshake>(&parsed);
    // ASSERT, because h is dereferenced below. The message tells a refusal, with its reason, from
    // an opening the parser thinks unfinished.
    ASSERT_NE(h, nullptr) << (std::holds_alternative<HandshakeRefused>(parsed)
                                  ? std::get<HandshakeRefused>(parsed).reason
                                  : "incomplete");
    EXPECT_EQ(h->caller_name, row.caller);
    EXPECT_EQ(h->server_user, row.server);
    EXPECT_EQ(h->terminal_type, row.terminal);
    EXPECT_EQ(h->speed, row.speed);
  }
}

// A handshake in pieces: every cut of a good one is still coming, and the
// whole of it is good, wherever the reads happened to end.
TEST(RloginHandshake, EveryPieceOfAGoodOneWaitsForTheRest) {
  // 37 bytes, so the cuts run from 0 to 36. Cut 0 shows that no input at all is incomplete and not
  // refused; cut 36 lacks just the last NUL, and without it the speed is not taken as ended
  // although its digits are all there.
  const std::string whole = opening("Ann Caller", "inkwell", "ansi-utf8/115200");
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("the first " + std::to_string(cut) + " bytes");
    EXPECT_TRUE(
        std::holds_alternative<HandshakeIncomplete>(parseRloginHandshake(whole.substr(0, cut))));
  }
  EXPECT_TRUE(std::holds_alternative<RloginHandshake>(parseRloginHandshake(whole)));
}

// The order of the checks shows in the name rows. 30 shades and 39 blanks are 90+39 = 129 bytes,
// refused for the 128 byte bound although only 30 characters would remain without the blanks. One
// blank and 31 shades are 94 bytes, within that bound, and so are refused for the character count.
TEST(RloginHandshake, RefusedOpenings) {
  struct Row {
    const char* name;
    // The row that writes "\0Ann\r" gives its length, 5, since the constructor without a length
    // would stop at the first NUL and leave an empty string.
    std::string bytes;
    // Compared as a whole, so a changed wording in the parser has to be changed here too. That
    // covers the two upper-case hex digits of a byte and the choice between "1 byte" and "3
    // bytes".
    std::string reason;
  };
  const Row rows[] = {
      {"no NUL at the start (a web browser)", "GET / HTTP/1.0\r\n",
       "it starts with 0x47, not with a NUL"},
      {"a name of 31 characters", opening(std::string(31, 'x'), "b", "ansi"),
       "the client user (the caller's name) is longer than 30 characters"},
      {"31 characters of 3 UTF-8 bytes with blanks", opening(" " + times(31, kShade), "b", "ansi"),
       "the client user (the caller's name) is longer than 30 characters"},
      {"30 characters and blanks past the bound in bytes",
       opening(times(30, kShade) + std::string(39, ' '), "b", "ansi"),
       "the client user (the caller's name) runs past 128 bytes"},
      // Refused before the field ends: a peer sending no NUL is not waited for.
      {"a client user running past its bound, no NUL yet",
       std::string(1, '\0') + std::string(129, 'x'),
       "the client user (the caller's name) runs past 128 bytes"},
      {"only the first NUL, then text", std::string(1, '\0') + std::string(200, 'a'),
       "the client user (the caller's name) runs past 128 bytes"},
      {"a server user running past its bound", opening("Ann", std::string(33, 's'), "ansi"),
       "the server user (the board's tag) runs past 32 bytes"},
      {"a terminal running past its bound", opening("Ann", "b", std::string(65, 't')),
       "the terminal type runs past 64 bytes"},
      {"ESC in the name", opening("Ann\x1b[2J", "b", "ansi"),
       "a control byte 0x1B in the client user (the caller's name)"},
      {"a control byte in a field still coming", std::string("\0Ann\r", 5),
       "a control byte 0x0D in the client user (the caller's name)"},
      {"DEL in the server user", opening("Ann", "ink\x7f", "ansi"),
       "a control byte 0x7F in the server user (the board's tag)"},
      {"a CR in the terminal", opening("Ann", "b", "ansi\r"),
       "a control byte 0x0D in the terminal type"},
      {"a byte past ASCII in the tag", opening("Ann", "ink\xC3\xA9", "ansi"),
       "a byte 0xC3 in the server user (the board's tag)"},
      {"a name that is not UTF-8", opening("J\xFCrgen", "b", "ansi"),
       "the client user (the caller's name) is not UTF-8 text the PC character set can show"},
      {"a C1 control in UTF-8", opening("Ann\xC2\x9B", "b", "ansi"),
       "the client user (the caller's name) is not UTF-8 text the PC character set can show"},
      {"a speed that is no number", opening("Ann", "b", "ansi/fast"),
       "the terminal speed is not a number of at most nine digits"},
      {"a speed of ten digits", opening("Ann", "b", "ansi/1234567890"),
       "the terminal speed is not a number of at most nine digits"},
      {"garbage after it, before the answer", opening("Ann", "b", "ansi") + "xyz",
       "3 bytes after the handshake, before the server's answer"},
      {"one byte after it", opening("Ann", "b", "ansi") + '\0',
       "1 byte after the handshake, before the server's answer"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseRloginHandshake(row.bytes);
    const auto* refused = std::get_if<HandshakeRefused>(&parsed);
    // An incomplete result gives a null pointer as well. The rows whose field has no closing NUL
    // yet therefore prove that the refusal comes at once, without waiting for more bytes.
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, row.reason);
  }
}

}  // namespace
