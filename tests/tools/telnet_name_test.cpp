// The telnet server's name dialog as a script: what the client sends, what
// goes back, and the name it ends with. The clients are the kinds a door
// server meets: a board's telnet link passing USER, a person's telnet
// client (NEW-ENVIRON refused or without USER), and a raw client that does
// not speak telnet at all.
#include "telnet_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using tools::TelnetNameDialog;
namespace tc = tools::telnet_code;

std::string cmd(std::uint8_t verb, std::uint8_t option) {
  // The casts are needed: inside braces a std::uint8_t variable does not convert to char
  // implicitly.
  return {static_cast<char>(tc::kIac), static_cast<char>(verb), static_cast<char>(option)};
}

// IAC SB NEW-ENVIRON <kind> <list> IAC SE
std::string newEnviron(std::uint8_t kind, const std::string& list) {
  // The list is copied as given, with no escaping. A row that wants a special byte inside a value
  // writes the escape itself, as the one with "\x02\x01" does.
  return std::string{static_cast<char>(tc::kIac), static_cast<char>(tc::kSb),
                     static_cast<char>(tc::kNewEnviron), static_cast<char>(kind)} +
         list + std::string{static_cast<char>(tc::kIac), static_cast<char>(tc::kSe)};
}
// Built by count, because the VAR code is a zero byte and would end a C string; kAskUser shows it
// in front of USER.
std::string var(const std::string& name) { return std::string(1, tc::kVar) + name; }
std::string value(const std::string& text) { return std::string(1, tc::kValue) + text; }

// IAC SB NEW-ENVIRON SEND VAR "USER" IAC SE, 11 bytes. Without the s suffix the string would stop
// at the zero byte, after four.
const std::string kAskUser = "\xFF\xFA\x27\x01\x00USER\xFF\xF0"s;
const std::string kPrompt(tools::kNamePrompt);

// start() returns its bytes, unlike take() and noAnswer(), which write to the `out` they are
// given. The request for the environment goes first, and the dialog then stands at the stage that
// waits for its answer.
TEST(TelnetNameDialog, OpensWithItsOffers) {
  TelnetNameDialog d;
  EXPECT_EQ(d.start(), cmd(tc::kDo, tc::kNewEnviron) + cmd(tc::kWill, tc::kEcho) +
                           cmd(tc::kWill, tc::kSuppressGoAhead));
  EXPECT_EQ(d.stage(), TelnetNameDialog::Stage::kAskedEnvironment);
}

TEST(TelnetNameDialog, Scripts) {
  struct Row {
    const char* name = "";
    std::string from_client = {};
    // The test reports the timeout itself through noAnswer(), so no row has to wait for a clock.
    bool no_answer = false;  // the wait for the NEW-ENVIRON answer ran out first
    std::string to_client = {};
    // An empty string also means that done() must be false, as in the row whose USER is 31
    // characters long and which ends at the prompt.
    std::string name_given = {};  // "": still no name at the end
    bool from_environment = false;
    std::size_t left_for_door = 0;  // bytes at the end not taken
  };
  const std::string will = cmd(tc::kWill, tc::kNewEnviron);
  const std::string wont = cmd(tc::kWont, tc::kNewEnviron);
  // The client's yes to both offers. It must draw no reply: the rows that start with it expect
  // only kAskUser or the prompt.
  const std::string agreed = cmd(tc::kDo, tc::kEcho) + cmd(tc::kDo, tc::kSuppressGoAhead);
  // In the erase row the first BS finds nothing and sends nothing; "Anx" is echoed, DEL and BS
  // each send "\b \b" and leave "A", and "nn" makes it "Ann". In the empty-line row CR asks again
  // and its LF is swallowed, then two blanks count as empty too and the NUL after that CR is
  // swallowed as well. When the client keeps the echo, the line end is still sent, though no key
  // is.
  const Row rows[] = {
      {.name = "a board passes USER",
       .from_client = agreed + will + newEnviron(tc::kIs, var("USER") + value("Ann Caller")),
       .to_client = kAskUser,
       .name_given = "Ann Caller",
       .from_environment = true},
      {.name = "USER among other variables, with an escaped byte in one",
       .from_client =
           will + newEnviron(tc::kIs, std::string(1, tc::kUserVar) + "X" + value("\x02\x01") +
                                          var("TERM") + value("ansi") + var("USER") + value("Bo")),
       .to_client = kAskUser,
       .name_given = "Bo",
       .from_environment = true},
      {.name = "a USERVAR named USER is no USER",
       .from_client =
           will + newEnviron(tc::kIs, std::string(1, tc::kUserVar) + "USER" + value("Mallory")) +
           "Ann\r\n",
       .to_client = kAskUser + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "NEW-ENVIRON refused: the prompt, echoed",
       .from_client = agreed + wont + "Ann\r\0"s,
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "an answer without USER: the prompt",
       .from_client = will + newEnviron(tc::kIs, "") + "Cy\n",
       .to_client = kAskUser + kPrompt + "Cy\r\n",
       .name_given = "Cy"},
      {.name = "a USER with a control byte is not taken",
       .from_client = will + newEnviron(tc::kIs, var("USER") + value("Ann\x1b[2J")) + "Ann\r",
       .to_client = kAskUser + kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "a USER of 31 characters is not taken",
       .from_client = will + newEnviron(tc::kIs, var("USER") + value(std::string(31, 'u'))),
       .to_client = kAskUser + kPrompt},
      {.name = "a raw client: no answer, then the prompt",
       .from_client = "Dee\r\n",
       .no_answer = true,
       .to_client = kPrompt + "Dee\r\n",
       .name_given = "Dee"},
      {.name = "keys typed before the prompt are dropped",
       .from_client = "zz" + wont + "Ed\r",
       .to_client = kPrompt + "Ed\r\n",
       .name_given = "Ed"},
      {.name = "BS and DEL erase; erasing nothing sends nothing",
       .from_client = wont + "\bAnx\x7f\bnn\r",
       .to_client = kPrompt + "Anx\b \b\b \bnn\r\n",
       .name_given = "Ann"},
      {.name = "controls and bytes past ASCII are not keys of a name",
       .from_client = wont + "A\x01\x1b\x80\xFF\xFFn\tn\r",
       .to_client = kPrompt + "Ann\r\n",
       .name_given = "Ann"},
      {.name = "at most 30 characters are taken",
       .from_client = wont + std::string(35, 'k') + "\r",
       .to_client = kPrompt + std::string(30, 'k') + "\r\n",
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
       .from_client = cmd(tc::kDo, 24) + cmd(tc::kWill, 31) + cmd(tc::kDo, 24) +
                      cmd(tc::kWill, 31) + cmd(tc::kDont, 24) + wont + "Hal\r",
       .to_client = cmd(tc::kWont, 24) + cmd(tc::kDont, 31) + kPrompt + "Hal\r\n",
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
       .from_client = will + newEnviron(tc::kIs, var("USER") + value("Lu")) + "\r1",
       .to_client = kAskUser,
       .name_given = "Lu",
       .from_environment = true,
       .left_for_door = 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TelnetNameDialog d;
    // The offers are dropped here, as OpensWithItsOffers checks them, but the call is needed to
    // bring the dialog to the stage where it waits for the answer.
    d.start();
    std::string out;
    // Must come before take(): until the prompt is out, typed keys are dropped, as the "zz" row
    // shows, and "Dee" would be lost.
    if (row.no_answer) d.noAnswer(out);
    // The whole script goes in at once, so take() itself must stop where the name ends and return
    // how many bytes it used.
    const std::size_t taken = d.take(row.from_client, out);
    EXPECT_EQ(out, row.to_client);
    EXPECT_EQ(d.done(), !row.name_given.empty());
    EXPECT_EQ(d.name(), row.name_given);
    EXPECT_EQ(d.fromEnvironment(), row.from_environment);
    // After "Kim\r\n1" one byte is left, the "1". After a USER from the environment no line was
    // typed, so the CR in "\r1" is the door's as well and two are left.
    EXPECT_EQ(row.from_client.size() - taken, row.left_for_door);
  }
}

// The same script fed a byte at a time, as the server's loop reads it.
TEST(TelnetNameDialog, ByteAtATimeIsTheSame) {
  // 18 bytes: the cuts fall inside a command, inside a subnegotiation and between CR and NUL, so
  // the dialog has to keep its place in each of them from call to call.
  const std::string script = cmd(tc::kWill, tc::kNewEnviron) + newEnviron(tc::kIs, "") + "Mo\b" +
                             cmd(tc::kDo, tc::kEcho) + "e\r\0"s;
  TelnetNameDialog d;
  d.start();
  std::string out;
  std::size_t i = 0;
  // Stops once the CR has been taken, with `i` at 17, the index of the closing NUL; `i` is
  // declared outside the loop for the call further down.
  for (; i < script.size() && !d.lineEndPending(); ++i) {
    // A byte in the middle of a command counts as taken too, even though it has no effect yet.
    EXPECT_EQ(d.take(script.substr(i, 1), out), 1u) << "byte " << i;
  }
  EXPECT_EQ(out, kAskUser + kPrompt + "Mo\b \be\r\n");
  // The name is complete at the CR, without waiting for the byte behind it, which a client may
  // never send.
  ASSERT_TRUE(d.done());
  EXPECT_EQ(d.name(), "Me");
  // The NUL behind the CR still belongs to the name; a key would not.
  EXPECT_TRUE(d.lineEndPending());
  EXPECT_EQ(d.take(script.substr(i), out), 1u);
  EXPECT_FALSE(d.lineEndPending());
  // With the line end settled, the dialog takes nothing more; the key stays for the door.
  EXPECT_EQ(d.take("5", out), 0u);
}

}  // namespace
