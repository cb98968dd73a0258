// The telnet server's name dialog as a script: what the client sends, what
// goes back, and the name and terminal type it ends with. The clients are
// the kinds a door server meets: a board's telnet link passing USER, a
// person's telnet client (NEW-ENVIRON refused or without USER, a terminal
// type or none), and a raw client that does not speak telnet at all.
#include "server/telnet_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using tools::TelnetNameDialog;
namespace tc = tools::telnet_code;

// Drives TelnetNameDialog without a socket: the helpers build the telnet commands, and take() is
// fed the client's bytes and appends its replies to a string. A dialog is opened with start(),
// then take() is called as bytes come, and noAnswer() plays the part of the wait running out.
// take() returns how many bytes it used; what it leaves once the name is settled is meant for the
// door. The table gives each row a fresh dialog, and the last test feeds one script in single
// bytes to show that cuts inside a command or a character change nothing.
std::string cmd(std::uint8_t verb, std::uint8_t option) {
  return {static_cast<char>(tc::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// IAC SB NEW-ENVIRON <kind> <list> IAC SE
std::string newEnviron(std::uint8_t kind, const std::string& list) {
  // The list goes in as it is, with nothing escaped. A row whose value holds a VAR, VALUE, ESC,
  // USERVAR or IAC byte must escape it itself, as the one with "\x02\x01" does: 02h is ESC, and it
  // makes the 01h plain data instead of the start of a value.
  return std::string{static_cast<char>(tc::kIac), static_cast<char>(tc::kSb),
                     static_cast<char>(tc::kNewEnviron), static_cast<char>(kind)} +
         list + std::string{static_cast<char>(tc::kIac), static_cast<char>(tc::kSe)};
}
// VAR is code 0 in NEW-ENVIRON, so the item starts with a NUL and needs the counted constructor; a
// literal would lose it.
std::string var(const std::string& name) { return std::string(1, tc::kVar) + name; }
std::string value(const std::string& text) { return std::string(1, tc::kValue) + text; }

// IAC SB NEW-ENVIRON SEND VAR "USER" IAC SE, written as raw bytes and not through the helpers, so
// it checks the codes themselves. The s suffix keeps the NUL of VAR; without it the string would
// end after the 01h.
const std::string kAskUser = "\xFF\xFA\x27\x01\x00USER\xFF\xF0"s;
// IAC SB TERMINAL-TYPE SEND IAC SE. The answer differs in the byte after the option: 00h for IS
// where this has 01h.
const std::string kAskType = "\xFF\xFA\x18\x01\xFF\xF0"s;
// A std::string, so that the rows can join it to literals with +.
const std::string kPrompt(tools::kNamePrompt);
const std::string kShade = "\xE2\x96\x91";  // U+2591, CP437 B0h

// IAC SB TERMINAL-TYPE IS <type> IAC SE
std::string terminalIs(const std::string& type) { return "\xFF\xFA\x18\x00"s + type + "\xFF\xF0"s; }

// Repeats whole characters: times(30, kShade) is 90 bytes of UTF-8, which the dialog must count as
// 30 characters and return as 30 bytes.
std::string times(int n, const std::string& part) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

TEST(TelnetNameDialog, OpensWithItsOffersAndTwoQuestions) {
  TelnetNameDialog d(tools::Charset::kAuto);
  // The offers are compared byte for byte, so their order is fixed here. They come back as
  // start()'s return value and are not part of out, which is why out holds nothing but the two
  // SENDs at the end.
  EXPECT_EQ(d.start(), cmd(tc::kDo, tc::kNewEnviron) + cmd(tc::kDo, tc::kTerminalType) +
                           cmd(tc::kWill, tc::kEcho) + cmd(tc::kWill, tc::kSuppressGoAhead));
  EXPECT_EQ(d.stage(), TelnetNameDialog::Stage::kAsking);
  // The two DOs count as questions, the two WILL offers do not.
  EXPECT_EQ(d.questions(), 2);
  // Each SEND is a question of its own (the server gives each its wait);
  // a WILL said twice asks nothing again.
  std::string out;
  d.take(cmd(tc::kWill, tc::kNewEnviron), out);
  EXPECT_EQ(d.questions(), 3);
  d.take(cmd(tc::kWill, tc::kTerminalType) + cmd(tc::kWill, tc::kTerminalType), out);
  // One more than before, not two: the second WILL TERMINAL-TYPE adds neither a question nor a
  // second SEND to out.
  EXPECT_EQ(d.questions(), 4);
  EXPECT_EQ(out, kAskUser + kAskType);
}

TEST(TelnetNameDialog, Scripts) {
  // Each member has a default, so a row names only what matters to it. Designated initializers
  // must follow the order of declaration, and a new member needs a default that keeps the other
  // rows true.
  struct Row {
    const char* name = "";
    std::string from_client = {};
    bool no_answer = false;  // then the wait for the answers runs out
    std::string then = {};   // and the client sends this
    tools::Charset charset = tools::Charset::kAuto;
    // Everything take() and noAnswer() write, in order, but not the offers from start(), which the
    // loop drops.
    std::string to_client = {};
    std::string name_given = {};  // "": still no name at the end
    // True only when the name came in a USER variable; a name typed at the prompt leaves it false,
    // even if the client answered NEW-ENVIRON.
    bool from_environment = false;
    std::string terminal_type = {};
    // With kAuto this follows the terminal type's ending, in either case of letters: "ANSI-UTF8"
    // and "xterm-utf8" give true, "xterm" false. A charset chosen outright wins over the type both
    // ways.
    bool utf8 = false;
    std::size_t left_for_door = 0;  // bytes at the end not taken
  };
  const std::string will = cmd(tc::kWill, tc::kNewEnviron);
  const std::string will_type = cmd(tc::kWill, tc::kTerminalType);
  // Closes the question about the type. Rows on USER alone need it, because a name from USER is
  // held back until that question is answered or the wait runs out.
  const std::string no_type = cmd(tc::kWont, tc::kTerminalType);
  // A person's telnet client that passes neither.
  const std::string wont = cmd(tc::kWont, tc::kNewEnviron) + no_type;
  // The client's consent to the two WILL offers, which must bring no reply. Echoing does not
  // depend on it: rows without it expect the echo too, and only DONT ECHO stops it.
  const std::string agreed = cmd(tc::kDo, tc::kEcho) + cmd(tc::kDo, tc::kSuppressGoAhead);
  // In the erasing row the first BS meets an empty line and sends nothing. After "Anx", DEL and BS
  // take off x and n, each echoed as "\b \b", and "nn" makes "Ann". In the empty line row, CR LF
  // is one empty line and two blanks with CR NUL another, so the prompt appears three times. The
  // literal with "\x9b" is split before "2J" because a hex escape takes in every hex digit that
  // follows.
  const Row rows[] = {
      {.name = "a board passes USER and the terminal type",
       .from_client = agreed + will + will_type +
                      newEnviron(tc::kIs, var("USER") + value("Ann Caller")) +
                      terminalIs("ANSI-UTF8"),
       .to_client = kAskUser + kAskType,
       .name_given = "Ann Caller",
       .from_environment = true,
       .terminal_type = "ANSI-UTF8",
       .utf8 = true},
      {.name = "USER waits for the terminal type's answer",
       .from_client = will + will_type + newEnviron(tc::kIs, var("USER") + value("Ann Caller")),
       .to_client = kAskUser + kAskType},
      {.name = "USER, and no answer about the terminal type in time",
       .from_client = will + will_type + newEnviron(tc::kIs, var("USER") + value("Ann Caller")),
       .no_answer = true,
       .to_client = kAskUser + kAskType,
       .name_given = "Ann Caller",
       .from_environment = true},
      {.name = "USER among other variables, with an escaped byte in one",
       .from_client =
           will + no_type +
           newEnviron(tc::kIs, std::string(1, tc::kUserVar) + "X" + value("\x02\x01") +
                                   var("TERM") + value("ansi") + var("USER") + value("Bo")),
       .to_client = kAskUser,
       .name_given = "Bo",
       .from_environment = true},
      {.name = "a UTF-8 USER of 30 characters with blanks at the ends",
       .from_client =
           will + no_type + newEnviron(tc::kIs, var("USER") + value(" " + times(30, kShade) + " ")),
       .to_client = kAskUser,
       .name_given = std::string(30, '\xB0'),
       .from_environment = true},
      {.name = "a USERVAR named USER is no USER",
       .from_client =
           will + no_type +
           newEnviron(tc::kIs, std::string(1, tc::kUserVar) + "USER" + value("Mallory")) +
           "Ann\r\n",
       .to_client = kAskUser + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "NEW-ENVIRON and TERMINAL-TYPE refused: the prompt, echoed",
       .from_client = agreed + wont + "Ann\r\0"s,
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "an answer without USER: the prompt",
       .from_client = will + no_type + newEnviron(tc::kIs, "") + "Cy\n",
       .to_client = kAskUser + kPrompt + "Cy\r\n",
       .name_given = "Cy"},
      {.name = "a USER with a control byte is not taken",
       .from_client =
           will + no_type + newEnviron(tc::kIs, var("USER") + value("Ann\x1b[2J")) + "Ann\r",
       .to_client = kAskUser + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "a USER of 31 characters is not taken",
       .from_client =
           will + no_type + newEnviron(tc::kIs, var("USER") + value(std::string(31, 'u'))),
       .to_client = kAskUser + kPrompt},
      {.name = "a raw client: no answer, then the prompt",
       .no_answer = true,
       .then = "Dee\r\n",
       .to_client = kPrompt + "Dee\r\n",
       .name_given = "Dee"},
      {.name = "a terminal type, NEW-ENVIRON unanswered: the prompt in UTF-8",
       .from_client = will_type + terminalIs("xterm-utf8"),
       .no_answer = true,
       .then = "J\xC3\xBCrgen\r",
       .to_client = kAskType + kPrompt + "J\xC3\xBCrgen\r\n",
       .name_given = "J\x81rgen",
       .terminal_type = "xterm-utf8",
       .utf8 = true},
      {.name = "a plain terminal type: CP437, where UTF-8 bytes are no keys",
       .from_client =
           will_type + cmd(tc::kWont, tc::kNewEnviron) + terminalIs("xterm") + "J\xC3\xBCrgen\r",
       .to_client = kAskType + kPrompt + "Jrgen\r\n",
       .name_given = "Jrgen",
       .terminal_type = "xterm"},
      {.name = "utf8 chosen: UTF-8 whatever the type",
       .from_client =
           will_type + cmd(tc::kWont, tc::kNewEnviron) + terminalIs("xterm") + "J\xC3\xBCrgen\r",
       .charset = tools::Charset::kUtf8,
       .to_client = kAskType + kPrompt + "J\xC3\xBCrgen\r\n",
       .name_given = "J\x81rgen",
       .terminal_type = "xterm",
       .utf8 = true},
      {.name = "cp437 chosen: CP437 whatever the type",
       .from_client =
           will_type + cmd(tc::kWont, tc::kNewEnviron) + terminalIs("xterm-utf8") + "Ann\r",
       .charset = tools::Charset::kCp437,
       .to_client = kAskType + kPrompt + "Ann\r\n",
       .name_given = "Ann",
       .terminal_type = "xterm-utf8"},
      {.name = "a terminal type with a control or too long is not taken",
       .from_client =
           will_type + cmd(tc::kWont, tc::kNewEnviron) + terminalIs("utf8\x1b[2J") + "Ann\r",
       .to_client = kAskType + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "a terminal type of 65 bytes is not taken",
       .from_client = will_type + cmd(tc::kWont, tc::kNewEnviron) +
                      terminalIs("xterm-utf8" + std::string(55, 'x')) + "Ann\r",
       .to_client = kAskType + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "an IS before SEND is left alone",
       .from_client = terminalIs("xterm-utf8") + wont + "Ann\r",
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "a late terminal type after the prompt is left alone",
       .from_client = wont + will_type + terminalIs("xterm-utf8") + "Ann\r",
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "keys typed before the prompt are dropped",
       .from_client = "zz" + wont + "Ed\r",
       .to_client = kPrompt + "Ed\r\n",
       .name_given = "Ed"},
      {.name = "BS and DEL erase; erasing nothing sends nothing",
       .from_client = wont + "\bAnx\x7f\bnn\r",
       .to_client = kPrompt + "Anx\b \b\b \bnn\r\n",
       .name_given = "Ann"},
      {.name = "escape sequences typed are dropped whole",
       .from_client = wont + "\x1b[31mRed\x07\x9b"
                             "2J\x1b]0;t\x07\r",
       .to_client = kPrompt + "Red\r\n",
       .name_given = "Red"},
      {.name = "controls and bytes past ASCII are not keys of a name",
       .from_client = wont + "A\x01\x1b\x80\xFF\xFFn\tn\r",
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "at most 30 characters are taken",
       .from_client = wont + std::string(35, 'k') + "\r",
       .to_client = kPrompt + std::string(30, 'k') + "\r\n",
       .name_given = std::string(30, 'k')},
      {.name = "30 characters after a leading blank",
       .from_client = wont + " " + std::string(30, 'k') + "\r",
       .to_client = kPrompt + " " + std::string(30, 'k') + "\r\n",
       .name_given = std::string(30, 'k')},
      {.name = "an empty line asks again; its LF is not a second line",
       .from_client = wont + "\r\n  \r\0Flo\r\n"s,
       .to_client = kPrompt + "\r\n" + kPrompt + "  \r\n" + kPrompt + "Flo\r\n",
       .name_given = "Flo"},
      {.name = "the client keeps the echo: nothing echoed",
       .from_client = cmd(tc::kDont, tc::kEcho) + wont + "Gus\b\bil\r",
       .to_client = kPrompt + "\r\n",
       .name_given = "Gil"},
      {.name = "other options are refused once, never twice",
       .from_client = cmd(tc::kDo, 31) + cmd(tc::kWill, 32) + cmd(tc::kDo, 31) +
                      cmd(tc::kWill, 32) + cmd(tc::kDont, 31) + wont + "Hal\r",
       .to_client = cmd(tc::kWont, 31) + cmd(tc::kDont, 32) + kPrompt + "Hal\r\n",
       .name_given = "Hal"},
      {.name = "commands inside the typing are taken out",
       .from_client = wont + "I" + cmd(tc::kDo, tc::kEcho) + "\xFF\xF1" + "v" +
                      newEnviron(tc::kInfo, var("USER") + value("Mallory")) + "y\r",
       .to_client = kPrompt + "Ivy\r\n",
       .name_given = "Ivy"},
      {.name = "a late WILL NEW-ENVIRON after the prompt asks nothing",
       .from_client = wont + will + "Jo\r",
       .to_client = kPrompt + "Jo\r\n",
       .name_given = "Jo"},
      {.name = "type-ahead after the name's line end is the door's",
       .from_client = wont + "Kim\r\n" + "1",
       .to_client = kPrompt + "Kim\r\n",
       .name_given = "Kim",
       .left_for_door = 1},
      {.name = "type-ahead right after a bare CR is the door's",
       .from_client = wont + "Kim\r" + "1",
       .to_client = kPrompt + "Kim\r\n",
       .name_given = "Kim",
       .left_for_door = 1},
      {.name = "type-ahead after USER is the door's",
       .from_client = will + no_type + newEnviron(tc::kIs, var("USER") + value("Lu")) + "\r1",
       .to_client = kAskUser,
       .name_given = "Lu",
       .from_environment = true,
       .left_for_door = 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelnetNameDialog d(row.charset);
    // Must come before the first take(). Its bytes are dropped here, as the test above compares
    // them.
    d.start();
    std::string out;
    std::size_t taken = d.take(row.from_client, out);
    std::size_t sent = row.from_client.size();
    if (row.no_answer) {
      // Bytes left over at this point would be lost, since only row.then is passed to the second
      // take().
      ASSERT_EQ(taken, sent);
      // Settles the open questions in one of two ways: a USER already received becomes the name,
      // or the prompt is written and typing begins.
      d.noAnswer(out);
      taken += d.take(row.then, out);
      sent += row.then.size();
    }
    EXPECT_EQ(out, row.to_client);
    // Ties the two together: a finished dialog has a name, and an unfinished one shows none. In
    // the row where USER still waits for the type, name() must stay empty although the value has
    // arrived.
    EXPECT_EQ(d.done(), !row.name_given.empty());
    EXPECT_EQ(d.name(), row.name_given);
    EXPECT_EQ(d.fromEnvironment(), row.from_environment);
    EXPECT_EQ(d.terminalType(), row.terminal_type);
    EXPECT_EQ(d.utf8(), row.utf8);
    // "Kim\r\n1" leaves 1 byte, as the LF still belongs to the typed line. After a USER name no
    // line was typed, so "\r1" is left whole, 2 bytes.
    EXPECT_EQ(sent - taken, row.left_for_door);
  }
}

// The same script fed a byte at a time, as the server's loop reads it.
TEST(TelnetNameDialog, ByteAtATimeIsTheSame) {
  // An empty environment list and a UTF-8 type lead to the prompt. Then "Mo" and BS leave "M", a
  // command of three bytes interrupts the typing, and a character of two bytes follows, so the
  // single-byte feed cuts through each kind of sequence.
  const std::string script = cmd(tc::kWill, tc::kNewEnviron) + cmd(tc::kWill, tc::kTerminalType) +
                             newEnviron(tc::kIs, "") + terminalIs("ansi-utf8") + "Mo\b" +
                             cmd(tc::kDo, tc::kEcho) + "\xC3\xA9\r\0"s;
  TelnetNameDialog d(tools::Charset::kAuto);
  d.start();
  std::string out;
  // Declared outside the loop because the byte after the CR is fed separately below.
  std::size_t i = 0;
  // Ends once the CR is taken; i has then already moved on to the NUL, the script's last byte.
  for (; i < script.size() && !d.lineEndPending(); ++i) {
    // A byte in the middle of a command or character is reported as taken too. The dialog keeps
    // it, so the caller must not send it again.
    EXPECT_EQ(d.take(script.substr(i, 1), out), 1u) << "byte " << i;
  }
  // The two bytes C3h A9h are echoed together as one character, though they came in separate
  // calls.
  EXPECT_EQ(out, kAskUser + kAskType + kPrompt + "Mo\b \b\xC3\xA9\r\n");
  ASSERT_TRUE(d.done());
  // The name is in CP437, where e acute is the single byte 82h, while the echo above stays in
  // UTF-8.
  EXPECT_EQ(d.name(), "M\x82");
  // The NUL behind the CR still belongs to the name; a key would not.
  EXPECT_TRUE(d.lineEndPending());
  EXPECT_EQ(d.take(script.substr(i), out), 1u);
  EXPECT_FALSE(d.lineEndPending());
  // With the line end complete the dialog uses nothing more; this key is left to the caller to
  // pass on.
  EXPECT_EQ(d.take("5", out), 0u);
}

}  // namespace
