// The names a caller brings to the door servers: the rule for a name a
// client sends (the rlogin client user, the telnet USER), the line a caller
// types at "Your name: " (escape sequences dropped whole, the caller's
// character set), and that prompt on the raw rlogin line.
#include <gtest/gtest.h>

#include <string>

#include "server/caller_text.h"
#include "server/name_prompt.h"

namespace {

using namespace std::string_literals;
using tools::NameFault;

// Repeats a whole string, where std::string's own count constructor repeats a single char:
// times(30, kShade) is 30 characters in 90 bytes.
std::string times(int n, const std::string& part) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}

// Three bytes in UTF-8 but one in CP437, so a limit wrongly counted in bytes shows up.
const std::string kShade = "\xE2\x96\x91";  // U+2591, CP437 B0h

TEST(CallerName, AsAClientSendsIt) {
  struct Row {
    const char* name;
    std::string sent;
    // Either the name in CP437 or the reason it was refused.
    std::variant<std::string, NameFault> taken;
  };
  // A sent name is taken or refused as a whole: "Ann" followed by ESC [2J is not showable here,
  // whereas a typed line drops the sequence and keeps "Ann". Blanks at the ends go first, so 31
  // characters between blanks are still too long, and a name of blanks alone counts as empty.
  const Row rows[] = {
      {"ASCII", "Ann Caller", "Ann Caller"s},
      {"blanks at the ends left out, inner ones kept", " \tAnn  Caller \t", "Ann  Caller"s},
      {"UTF-8 made CP437", "J\xC3\xBCrgen", "J\x81rgen"s},
      {"30 characters of 3 UTF-8 bytes", times(30, kShade), std::string(30, '\xB0')},
      // 92 bytes as sent: the blanks go before the 30 characters are counted.
      {"30 such characters with a blank at each end", " " + times(30, kShade) + " ",
       std::string(30, '\xB0')},
      {"30 characters among many blanks", "    " + std::string(30, 'x') + "\t\t\t\t",
       std::string(30, 'x')},
      {"31 characters", times(31, kShade), NameFault::kTooLong},
      {"31 ASCII characters with blanks", " " + std::string(31, 'x') + " ", NameFault::kTooLong},
      {"empty", "", NameFault::kEmpty},
      {"blanks only", " \t ", NameFault::kEmpty},
      {"an escape sequence", "Ann\x1b[2J", NameFault::kNotShowable},
      {"a C1 control in UTF-8", "Ann\xC2\x9B", NameFault::kNotShowable},
      {"Latin-1, not UTF-8", "J\xFCrgen", NameFault::kNotShowable},
      {"a character the PC set lacks (the euro sign)", "5 \xE2\x82\xAC", NameFault::kNotShowable},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tools::callerNameFromUtf8(row.sent), row.taken);
  }
}

// Feeds the bytes until the line ends; answers how many were left.
std::size_t typeInto(tools::NameLine& line, const std::string& bytes, std::string& echo) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // take() answers true for the byte that ends the line. For "Ann\rx" that is index 3 of 5
    // bytes, so 5 - 3 - 1 = 1 is left. The cast keeps bytes from 80h up from turning negative
    // where char is signed.
    if (line.take(static_cast<std::uint8_t>(bytes[i]), &echo)) return bytes.size() - i - 1;
  }
  // Not 0, which would mean that the line ended on the last byte.
  return std::string::npos;  // no line end
}

TEST(NameLine, EscapeSequencesAreDroppedWhole) {
  struct Row {
    const char* name;
    bool utf8;
    std::string typed;
    // What must remain of the typed bytes; the rows are built so that the default fits.
    std::string text = "Ann";
  };
  // Some literals are split because a hex escape swallows the hex digits after it: "\x9b2J" would
  // read as one escape, 9B2h, and the A of "Ann" is a hex digit too. The s on the last row keeps
  // its closing NUL, which a plain C string would lose.
  const Row rows[] = {
      // What a caller's terminal or a hostile client may send at the prompt.
      {"CSI, BEL and the 8-bit CSI", false,
       "\x1b[31mAnn\x07\x9b"
       "2J"},
      {"the same on a UTF-8 line: 9Bh outside a sequence is CSI", true,
       "\x1b[31mAnn\x07\x9b"
       "2J"},
      {"CSI as U+009B in UTF-8", true,
       "\xC2\x9B"
       "2JAnn"},
      {"ESC with intermediates and its final byte", false, "A\x1b(Bn\x1b#8n"},
      {"ESC and a final byte alone", false,
       "\x1b"
       "7Ann\x1b"
       "8"},
      {"CSI with private parameters and an intermediate", false, "\x1b[?25lA\x1b[1 qnn"},
      {"OSC through BEL", false,
       "\x1b]0;a title\x07"
       "Ann"},
      {"OSC through ESC \\", false, "\x1b]2;x y\x1b\\Ann"},
      {"OSC through 9Ch, both 8-bit", false,
       "\x9d"
       "0;t\x9c"
       "Ann"},
      {"OSC 8-bit in UTF-8, through U+009C", true,
       "\xC2\x9D"
       "0;t\xC2\x9C"
       "Ann"},
      {"DCS through ST", false, "\x1bP1$r0m\x1b\\Ann"},
      {"DCS 8-bit", false,
       "\x90qfoo\x9c"
       "Ann"},
      {"SOS, PM and APC", false,
       "\x1bXsos\x1b\\\x1b^pm\x07\x1b_apc\x9c"
       "Ann"},
      {"a UTF-8 character inside OSC goes with it", true,
       "\x1b]0;J\xC3\xBCrgen\x07"
       "Ann"},
      {"ST alone (ESC \\ is a sequence of its own)", false, "A\x9cn\x1b\\n"},
      {"another 8-bit control alone", false, "A\x85nn"},
      {"CAN abandons a CSI: what follows is typed", false,
       "\x1b[1\x18"
       "Ann"},
      {"SUB abandons an OSC", false,
       "\x1b]0;t\x1a"
       "Ann"},
      {"ESC inside a CSI starts anew", false, "\x1b[1\x1b[2JAnn"},
      {"ESC ESC", false, "\x1b\x1b[2JAnn"},
      {"a control inside a CSI is ignored, the CSI goes on", false,
       "\x1b[1\x01"
       "2JAnn"},
      {"a byte with no place ends the CSI and goes with it", true,
       "\x1b[1\xC3\xA9"
       "Ann"},
      {"ESC inside a string starts a new sequence", false, "\x1b]0;t\x1b[2JAnn"},
      {"other controls alone", false, "A\x01n\tn\x00"s},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh line for every row, because the object remembers between bytes whether it is inside
    // a sequence.
    tools::NameLine line(row.utf8);
    std::string echo;
    // No row holds a CR or LF, so an ended line would mean that a byte of a sequence was taken for
    // Enter.
    EXPECT_EQ(typeInto(line, row.typed, echo), std::string::npos) << "the line ended";
    EXPECT_EQ(line.text(), row.text);
    EXPECT_EQ(echo, row.text) << "only the name's keys are echoed";
  }
}

// Enter ends the line wherever it comes, inside a sequence too: a caller
// who pressed ESC [ or ESC ] is never stuck.
TEST(NameLine, EnterEndsTheLineEvenInsideASequence) {
  const std::pair<const char*, std::string> rows[] = {
      {"plain", "Ann\rx"},          {"LF", "Ann\nx"},
      {"in a CSI", "Ann\x1b[1\rx"}, {"in an OSC", "Ann\x1b]0;t\rx"},
      {"after ESC", "Ann\x1b\rx"},  {"in a DCS, 8-bit", "Ann\x90q\rx"},
  };
  for (const auto& [name, typed] : rows) {
    SCOPED_TRACE(name);
    tools::NameLine line(false);
    std::string echo;
    // The x behind Enter is the one byte left. Had the unfinished sequence swallowed the CR, the
    // line would not have ended and the answer would be npos.
    EXPECT_EQ(typeInto(line, typed, echo), 1u);
    EXPECT_EQ(line.text(), "Ann");
  }
}

TEST(NameLine, TheKeysOfAName) {
  struct Row {
    const char* name;
    bool utf8;
    std::string typed;
    std::string text;  // CP437
    // What goes back to the caller's terminal, in the caller's own charset, so it differs from the
    // text for non-ASCII letters and for erasing.
    std::string echo;
  };
  const std::string ju = "J\xC3\xBC";  // "Jü"
  // In the erasing row the first BS finds nothing and sends nothing; DEL then takes the x and BS
  // the n, each sending BS, blank, BS, and "nn" completes "Ann". The limit of 30 counts from the
  // first character that is no blank, so three blanks and 31 k leave 33 characters. The limit of
  // 60 counts leading blanks too and cuts 65 of them to 60.
  const Row rows[] = {
      {"UTF-8 letters and signs the PC set has", true, ju + "rgen " + kShade, "J\x81rgen \xB0",
       ju + "rgen " + kShade},
      {"a character the PC set lacks is no key", true,
       "A\xE2\x82\xAC"
       "nn",
       "Ann", "Ann"},
      {"the picture of 7Fh is no key", true, "A\xE2\x8C\x82nn", "Ann", "Ann"},
      {"a cut sequence is no key; the byte after it is", true, "\xC3(Ann", "(Ann", "(Ann"},
      {"a surrogate, an overlong form, a byte of no sequence", true, "A\xED\xA0\x80n\xC0\xAFn\xF8",
       "Ann", "Ann"},
      {"CP437 takes ASCII only: 80h-9Fh are controls, the rest no keys", false,
       "J\x81rgen Caf\x82\xE9", "Jrgen Caf", "Jrgen Caf"},
      {"BS and DEL erase; erasing nothing sends nothing", false, "\bAnx\x7f\bnn", "Ann",
       "Anx\b \b\b \bnn"},
      {"a UTF-8 character is erased whole", true, ju + "\b" + "o", "Jo", ju + "\b \bo"},
      {"30 characters from the first that is no blank", false, "   " + std::string(31, 'k'),
       "   " + std::string(30, 'k'), "   " + std::string(30, 'k')},
      {"30 UTF-8 characters after a blank", true, " " + times(31, kShade),
       " " + std::string(30, '\xB0'), " " + times(30, kShade)},
      {"a blank after 30 characters is not taken either", false, std::string(30, 'k') + " ",
       std::string(30, 'k'), std::string(30, 'k')},
      {"60 in all", false, std::string(65, ' '), std::string(60, ' '), std::string(60, ' ')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tools::NameLine line(row.utf8);
    std::string echo;
    // No row ends its line, so the answer is not needed; only the text and the echo are compared.
    typeInto(line, row.typed, echo);
    EXPECT_EQ(line.text(), row.text);
    EXPECT_EQ(echo, row.echo);
  }
}

// The prompt on the rlogin line, for a client that sent no client user.
TEST(RawNameDialog, Scripts) {
  struct Row {
    const char* name;
    std::string from_client;
    std::string to_client;
    std::string name_given;  // "": still no name at the end
    // Bytes behind the name's line end, which the dialog must leave untaken so that the door gets
    // them as keys.
    std::size_t left_for_door = 0;
    bool utf8 = false;
  };
  const std::string prompt(tools::kNamePrompt);
  // Twelve bytes, FF FF 73 73 and eight more, some of them NUL. The s suffix keeps the full
  // length; as a C string the message would stop at the first NUL.
  const std::string size_message = "\xFF\xFF\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00"s;
  // The LF of the CR LF in the blank-lines row belongs to the same Enter, so the prompt comes back
  // once for it, not twice. With "Ann\r\n5" five of six bytes are taken and the 5 is left. In
  // "An", FF FF 73, "n", the two FF are dropped and 73h is typed as the letter s, giving "Ansn".
  const Row rows[] = {
      {"CR ends it", "Ann\r", prompt + "Ann\r\n", "Ann"},
      {"LF ends it (a client in cooked mode)", "Ann\n", prompt + "Ann\r\n", "Ann"},
      {"the LF of CR LF is the name's, a key after it the door's", "Ann\r\n5", prompt + "Ann\r\n",
       "Ann", 1},
      {"a key right after a bare CR is the door's", "Ann\r5", prompt + "Ann\r\n", "Ann", 1},
      {"CR NUL", "Ann\r\0"s, prompt + "Ann\r\n", "Ann"},
      {"an empty line and one of blanks ask again", "\r\n  \rBo\r",
       prompt + "\r\n" + prompt + "  \r\n" + prompt + "Bo\r\n", "Bo"},
      {"blanks at the ends left out", "  Bo Bo \r", prompt + "  Bo Bo \r\n", "Bo Bo"},
      {"a window-size message is taken out", "A" + size_message + "nn\r", prompt + "Ann\r\n",
       "Ann"},
      {"FF FF 73 and no second 73: its 73 is typed", "An\xFF\xFF\x73n\r", prompt + "Ansn\r\n",
       "Ansn"},
      {"FF FF before a message is no key", "A\xFF\xFF" + size_message + "nn\r", prompt + "Ann\r\n",
       "Ann"},
      {"escape sequences dropped whole",
       "\x1b[31mRed\x07\x9b"
       "2J\r",
       prompt + "Red\r\n", "Red"},
      {"a UTF-8 name on a UTF-8 line", "J\xC3\xBCrgen\r", prompt + "J\xC3\xBCrgen\r\n", "J\x81rgen",
       0, true},
      {"no line end yet", "Ann", prompt + "Ann", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    tools::RawNameDialog d(row.utf8);
    std::string out = d.start();
    // Adds the echo, and any repeated prompt, to out behind the first prompt, and answers how many
    // bytes it used; it stops where the name's line ends.
    const std::size_t taken = d.take(row.from_client, out);
    EXPECT_EQ(out, row.to_client);
    EXPECT_EQ(d.done(), !row.name_given.empty());
    // The name without blanks at its ends, although the echo above shows them as they were typed.
    EXPECT_EQ(d.name(), row.name_given);
    EXPECT_EQ(row.from_client.size() - taken, row.left_for_door);
  }
}

// Fed a byte at a time, as the server reads: a window-size message split
// across reads is still taken out, and the NUL behind the CR still belongs
// to the name.
TEST(RawNameDialog, ByteAtATimeIsTheSame) {
  const std::string script = "A\xFF\xFF\x73\x73\x00\x19\x00\x50\x00\x00\x00\x00nn\r\0"s;
  tools::RawNameDialog d(false);
  std::string out = d.start();
  std::size_t i = 0;
  // Stops right after the CR, when the name is complete but the next byte may still belong to its
  // line end. By then i is 16, the index of the closing NUL in the 17 bytes.
  for (; i < script.size() && !d.lineEndPending(); ++i) {
    // A byte inside the window-size message counts as taken too, even while the dialog cannot yet
    // tell how the message goes on.
    EXPECT_EQ(d.take(script.substr(i, 1), out), 1u) << "byte " << i;
  }
  // The line end is echoed at the CR, without waiting for the byte after it.
  EXPECT_EQ(out, std::string(tools::kNamePrompt) + "Ann\r\n");
  // The name is already done while the line end is pending, so a client that sends a bare CR and
  // then waits is not stuck.
  ASSERT_TRUE(d.done());
  EXPECT_EQ(d.name(), "Ann");
  // The rest of the script is the lone NUL, taken as the second half of CR NUL.
  EXPECT_EQ(d.take(script.substr(i), out), 1u);
  EXPECT_FALSE(d.lineEndPending());
  // With the line end complete, the dialog takes nothing more: the 5 is for the door.
  EXPECT_EQ(d.take("5", out), 0u);
}

}  // namespace
