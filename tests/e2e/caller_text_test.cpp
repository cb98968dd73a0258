// Callers' texts seen by other callers and by the sysop, end to end: the
// artdesk binary over an inherited socket, the sysop's screen on a pty.
// One caller, whose name in the node files holds colour codes and the
// clear token (the other caller's a pause byte), registers with such a group and quote and saves a
// request with such a title; the roster and the log also hold texts with pause bytes, escape
// sequences and an "@" where a column cuts them. A second caller then reads the artist list, the
// bulletin and the request screen. No code acts anywhere: every text shows as it is stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote_call.h"

namespace {

using namespace e2e_remote;

const std::string kZed = "Zed @CLS@ @X4F";
const std::string kZedGroup = "@X1EGrp@CLS@";
const std::string kZedQuote = "Less @X5E is @CLS@ more";
const std::string kZedTitle = "Title @CLS@ @X5E";
// The second caller's name, in the node files with a pause byte.
const std::string kReader = "Ada\x01 @X4F";

// What the door would send for the codes in the callers' texts (the door's
// own texts use neither a red or magenta background nor yellow), the clear
// sequence, and the pause byte as it is stored.
const std::vector<std::string> kForeign = {"\x1b[2J", "\x1b[0;34;41m", "\x1b[0;34;45m",
                                           "\x1b[1;33m", "\x01"};

testing::AssertionResult nothingForeignIn(const std::string& received) {
  for (const std::string& bytes : kForeign) {
    if (received.find(bytes) != std::string::npos) {
      return testing::AssertionFailure()
             << "the caller got the bytes of a caller's code (" << bytes.size() << " bytes from "
             << static_cast<int>(static_cast<unsigned char>(bytes[0])) << ")";
    }
  }
  return testing::AssertionSuccess();
}

class CallerTexts : public RemoteCall {
 protected:
  void callAs(const std::string& caller_name) {
    records::DoorInfo info = e2e::callDoorInfo(caller_name);
    info.setLocalMode(false);
    info.setBaudRate(19200);
    writeBytes(root_ / "DOOR/QVDOOR.1", e2e::recordBytes(info));
    start(Transport::kFd);
  }
};

TEST_F(CallerTexts, NoCodeInACallersTextActsOnAnotherCallersOrTheSysopsScreen) {
  // Texts left by callers before: a pause byte and an escape sequence in a
  // name and a quote, an "@" that the list's group column (15) and the
  // bulletin's requester (18), artist (18) and title (33) columns end on.
  Bytes roster = artistRecord("Hex Wright", "Byte Club", "Less is more");
  const Bytes paused =
      artistRecord("Pause\x01 \x1b[2J", std::string(14, 'a') + "@X4F", "Q\x01uote @X1E");
  roster.insert(roster.end(), paused.begin(), paused.end());
  writeBytes(root_ / "DOOR/Brackvel.Cnf", roster);
  writeBytes(
      root_ / "DOOR/Brackvel.Dat",
      requestRecord("Req\x01 @X4F", std::string(17, 'a') + "@X4F", std::string(32, 't') + "@CLS@"));

  // The first caller registers and saves a request to Hex Wright.
  callAs(kZed);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  EXPECT_TRUE(door().waitForScreen(kZed + std::string(29 - kZed.size(), ' ') + "SecLvl:"))
      << "the status bar shows the name as it is";
  caller().send("4\r");
  ASSERT_TRUE(caller().waitFor("Artist's Group(s) ...: "));
  EXPECT_TRUE(door().waitForScreen("Artist's Name .......: " + kZed));
  caller().send(kZedGroup + "\r");
  ASSERT_TRUE(caller().waitFor("Artist's Wise Quote .: "));
  caller().send(kZedQuote + "\r");
  ASSERT_TRUE(caller().waitFor("Adding new artist ... Done"));
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("1\r");
  ASSERT_TRUE(caller().waitFor("(1-4) >: "));
  caller().send("3\r");
  ASSERT_TRUE(caller().waitFor("Which ascii do you need (1 line)? ... : "));
  caller().send(kZedTitle + "\r");
  ASSERT_TRUE(caller().waitFor(": "));
  caller().send("\r");
  ASSERT_TRUE(caller().waitFor("(y/N)? "));
  caller().send("y\r");
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("5\r");
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
  {
    const std::string& got = caller().received();
    EXPECT_TRUE(nothingForeignIn(got));
    EXPECT_NE(got.find(".......: " + kZed + "\r\n"), std::string::npos) << "the name as it is";
    EXPECT_NE(got.find(kZedGroup + "\r\n"), std::string::npos) << "the group echoed as typed";
    EXPECT_NE(got.find(kZedTitle + "\r\n"), std::string::npos) << "the title echoed as typed";
  }
  // Stored as typed.
  const Bytes stored = readBytes(root_ / "DOOR/Brackvel.Cnf");
  ASSERT_EQ(stored.size(), 3 * 128u);
  EXPECT_EQ(Bytes(stored.begin() + 256, stored.end()), artistRecord(kZed, kZedGroup, kZedQuote));
  const Bytes log = readBytes(root_ / "DOOR/Brackvel.Dat");
  ASSERT_EQ(log.size(), 2 * 103u);
  EXPECT_EQ(Bytes(log.begin() + 103, log.end()), requestRecord(kZed, "Hex Wright", kZedTitle));

  // The second caller: the artist list, the bulletin, the request screen
  // of Zed and of the artist with the pause bytes. Each shows the texts as
  // stored, a control byte as \xNN, in their columns, to the caller and on
  // the sysop's screen.
  const std::string list_line = "  01. " + kZed + "  " + kZedGroup + "     02. Pause\\x01 \\x1B[ " +
                                std::string(14, 'a') + "@";
  const std::string old_row =
      "| Req\\x01 @X4F       | " + std::string(17, 'a') + "@ | " + std::string(32, 't') + "@ |";
  const std::string zed_row =
      "| " + kZed + "     | Hex Wright         | " + kZedTitle + std::string(17, ' ') + " |";
  const std::string zed_screen[] = {"Requesting an ascii from " + kZed + " " + kZedGroup + " .",
                                    kZed + " says: '" + kZedQuote + "'."};
  const std::string paused_screen[] = {
      "Requesting an ascii from Pause\\x01 \\x1B[2J " + std::string(14, 'a') + "@X4F .",
      "Pause\\x01 \\x1B[2J says: 'Q\\x01uote @X1E'."};

  callAs(kReader);
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  const std::string reader_shown = "Ada\\x01 @X4F";
  EXPECT_TRUE(
      door().waitForScreen(reader_shown + std::string(29 - reader_shown.size(), ' ') + "SecLvl:"))
      << "the status bar shows the pause byte as \\x01";
  caller().send("3\r");
  ASSERT_TRUE(caller().waitFor(list_line + "\r\n")) << "the artist list";
  ASSERT_TRUE(caller().waitFor("Space to Resume"));
  EXPECT_TRUE(door().waitForScreen(list_line));
  caller().send(" ");
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  caller().send("2\r");
  ASSERT_TRUE(caller().waitFor(old_row + "\r\n" + zed_row + "\r\n")) << "the bulletin";
  ASSERT_TRUE(caller().waitFor("Space to Resume"));
  EXPECT_TRUE(door().waitForScreen(old_row + "\n" + zed_row + "\n"));
  caller().send(" ");
  ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  for (const auto& [choice, lines] : {std::pair{"1\r", &zed_screen}, {"2\r", &paused_screen}}) {
    SCOPED_TRACE(choice);
    caller().send("1\r");
    ASSERT_TRUE(caller().waitFor("(1-4) >: "));
    caller().send(choice);
    for (const std::string& line : *lines) ASSERT_TRUE(caller().waitFor(line + "\r\n"));
    ASSERT_TRUE(caller().waitFor("Which ascii do you need (1 line)? ... : "));
    for (const std::string& line : *lines) EXPECT_TRUE(door().waitForScreen(line + "\n"));
    caller().send("\r");
    ASSERT_TRUE(caller().waitFor(": "));
    caller().send("\r");
    ASSERT_TRUE(caller().waitFor("(y/N)? "));
    caller().send("n\r");
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
  }
  EXPECT_TRUE(nothingForeignIn(caller().received()));
  caller().send("5\r");
  ASSERT_TRUE(door().waitForExit());
  EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
}

}  // namespace
