/*
 * Reads lines and answers typed on the local keyboard and checks the exact bytes the caller
 * receives for them, then does the same for the More and Pause prompts, which erase themselves.
 * The fixture binds a fake caller line to the door state; a test queues its keys first, calls one
 * routine, and compares the returned text, line_.sent and the cursor. The rows of a table share
 * one door state and one keyboard queue, so a row has to use up its keys and clear line_.sent, or
 * the next row would see its leftovers.
 */
#include "term/line_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "support/kit_call.h"
#include "term/output.h"

namespace kit {
namespace {

// What the caller receives for n erased characters: BS blank BS, with
// every BS expanded again on the line.
std::string erased(std::size_t n) {
  std::string s;
  // Seven bytes a round: three for the first BS, the blank, three for the last BS, so erased(3) is
  // 21 bytes.
  for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

using test_support::extendedKey;
constexpr std::uint8_t kShiftF1 = 0x54;

// A remote call in ASCII mode, so the prompts reach the caller as their
// plain characters; keys are typed on the local keyboard (the caller's line
// has none), with an hour left and a clock that stands still.
class LineInputTest : public test_support::KitCallTest<> {
 protected:
  void SetUp() override {
    KitCallTest::SetUp();
    // The console cursor and the door's localColumn and localRow must start on the same cell,
    // since tests below compare both after the output.
    dos::moveCursor(1, 5);
    DoorState& s = doorState();
    s.port = &line_.port;
    s.graphicsMode.assign("ASC");
    s.localColumn = 1;
    s.localRow = 5;
  }

  test_support::FakeCallerLine line_;
};

TEST_F(LineInputTest, ReadLineEditsAndEchoes) {
  // max_length limits the characters held, not the keys typed. In the first row "a" fills the
  // line, "b" is dropped without echo, BS frees the place and "c" takes it.
  struct Case {
    const char* name;
    std::string keys;
    std::uint8_t max_length;
    std::string line;
    std::string caller_receives;
  } cases[] = {
      {"max 1: further keys ignored, BS erases", "ab\bc\r", 1, "c", "a" + erased(1) + "c\r\n"},
      {"Enter alone", "\r", 40, "", "\r\n"},
      {"Ctrl-X on three characters",
       "abc\x18"
       "d\r",
       40, "d", "abc" + erased(3) + "d\r\n"},
      {"Ctrl-X and BS on an empty line", "\x18\b\r", 40, "", "\r\n"},
      {"ESC, TAB and other control keys ignored", "\x1b\t\x01\x1f\x02?\r", 40, "?", "?\r\n"},
      {"DEL and 128..255 accepted", "\x7f\x80\xb0\xff\r", 40, "\x7f\x80\xb0\xff",
       "\x7f\x80\xb0\xff\r\n"},
      {"the line stops at its maximum", "abcdef\r", 4, "abcd", "abcd\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.sent.clear();
    test_support::pushLocalKeys(c.keys);
    EXPECT_EQ(readLine(c.max_length).view(), c.line);
    EXPECT_EQ(line_.sent, c.caller_receives);
  }
}

TEST_F(LineInputTest, ReadAnswerDoesNotEchoEnter) {
  test_support::pushLocalKeys("ok\r");
  EXPECT_EQ(readAnswer(10).view(), "ok");
  EXPECT_EQ(line_.sent, "ok");
}

TEST_F(LineInputTest, SysopMacroEndsTheReadWithWhatWasTyped) {
  doorState().nodeConfig.setSysopMacro(0, "[macro]");
  test_support::pushLocalKeys("ab" + extendedKey(kShiftF1) + "c\r");
  EXPECT_EQ(readLine(40).view(), "ab");
  EXPECT_EQ(line_.sent, "ab[macro]") << "no line end";
  // Enter is still queued behind the "c".
  EXPECT_EQ(getKey(), 'c') << "the keys after it are left for the next read";
}

// "hello" leaves the cursor in column 6, so erasing 3 ends in column 3. The second call asks for 5
// with two columns left, and both cursors stop at 1.
TEST_F(LineInputTest, EraseCharsSendsSevenBytesEachAndMovesTheCursorBack) {
  sendText("hello");
  line_.sent.clear();
  eraseChars(3);
  EXPECT_EQ(line_.sent, erased(3));
  EXPECT_EQ(dos::cursorColumn(), 3);
  EXPECT_EQ(doorState().localColumn, 3);
  // The local screen stops at the window's left edge.
  eraseChars(5);
  EXPECT_EQ(dos::cursorColumn(), 1);
  EXPECT_EQ(doorState().localColumn, 1);
}

// One blank before or after the N does not matter, nor does letter case, while "nx" counts as
// neither answer. At most two characters are taken: the q of "nsq" is neither echoed nor erased,
// so that row erases 24 + 2 characters.
TEST_F(LineInputTest, MorePromptAnswers) {
  const std::string prompt = "(Pause)...More(Y/n/ns)? ";
  struct Case {
    const char* name;
    std::string keys;
    std::string echoed;  // the answer as it stands on the screen
    bool stop, non_stop;
  } cases[] = {
      {"n", "n\r", "n", true, false},         {"N", "N\r", "N", true, false},
      {"blank n", " n\r", " n", true, false}, {"n blank", "n \r", "n ", true, false},
      {"y", "y\r", "y", false, false},        {"empty", "\r", "", false, false},
      {"ns", "ns\r", "ns", false, true},      {"NS", "NS\r", "NS", false, true},
      {"nx", "nx\r", "nx", false, false},     {"cut at 2", "nsq\r", "ns", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.sent.clear();
    DoorState& s = doorState();
    s.stopRequested = 1;  // both flags start each prompt cleared
    s.nonStopRequested = 1;
    s.linesShown = 20;
    test_support::pushLocalKeys(c.keys);
    morePrompt();
    EXPECT_EQ(s.stopRequested, c.stop ? 1 : 0);
    EXPECT_EQ(s.nonStopRequested, c.non_stop ? 1 : 0);
    EXPECT_EQ(s.linesShown, 0);
    EXPECT_EQ(line_.sent, prompt + c.echoed + erased(prompt.size() + c.echoed.size()));
  }
}

TEST_F(LineInputTest, MorePromptLeavesTheCursorWhereItBegan) {
  sendText("abc");
  test_support::pushLocalKeys("n\r");
  line_.sent.clear();
  morePrompt();
  // The prompt's 24 characters, the answer and 25 erasures of seven bytes make 200. The erase
  // stops in column 4, behind "abc", and not at the left edge.
  EXPECT_EQ(line_.sent.size(), 24 + 1 + 7 * 25) << "25 characters erased";
  EXPECT_EQ(doorState().localColumn, 4);
  EXPECT_EQ(dos::cursorColumn(), 4);
  EXPECT_EQ(dos::cursorRow(), 5);
}

TEST_F(LineInputTest, PausePromptWaitsForEnterOrSpace) {
  const std::string prompt = "(Pause)...Space to Resume: ";
  doorState().nodeConfig.setSysopMacro(0, "[macro]");
  struct Case {
    const char* name;
    std::string keys;
    std::string caller_receives_between;  // after the prompt, before its erase
  } cases[] = {
      {"space, other keys ignored", "xq\x1b\b Z", ""},
      {"Enter", "a\rZ", ""},
      {"a sysop macro ends it early", "a" + extendedKey(kShiftF1) + "Z", "[macro]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.sent.clear();
    doorState().linesShown = 20;
    test_support::pushLocalKeys(c.keys);
    pausePrompt();
    // Ignored keys are not echoed, so the erase count is the prompt's own 27 characters.
    EXPECT_EQ(line_.sent, prompt + c.caller_receives_between + erased(27));
    EXPECT_EQ(doorState().linesShown, 0);
    // Taking the Z also empties the keyboard for the next row.
    EXPECT_EQ(getKey(), 'Z') << "the key after the answer is not taken";
  }
}

}  // namespace
}  // namespace kit
