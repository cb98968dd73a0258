#include "doorkit/sysop_chat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "doorkit/status_bar.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "records/node_files.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "support/kit_call.h"
#include "support/manual_ticks.h"
#include "term/line_input.h"

namespace kit {
namespace {

using test_support::cell;
using test_support::screenText;

using test_support::extendedKey;

constexpr std::uint8_t kF1 = 0x3B, kAltS = 0x1F;

constexpr std::int32_t kStart = test_support::kCallStartTicks;
constexpr std::int32_t k310Seconds = 5642;

// What the door sends, written out byte by byte.
const std::string kGreeting = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kFirstSysopColour = "\x1b[0m\x1b[32m";  // background 0 goes out once
const std::string kSysopColour = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";
const std::string kExitEndAnsi = "\r\n\n\x1b[37mEnding Chat.\r\n";
const std::string kExitEndAscii = "\r\n\nEnding Chat.\r\n";
const std::string kPlainEnd(kChatEndedText);  // F1 or ESC
const std::string kWarning(kTwoMinuteWarning);

// What the caller receives for n characters rubbed out: BS blank BS, with
// every BS expanded again on the line.
std::string erased(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\b \b \b \b";
  return s;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

// A tick counter that moves by a fixed step at every reading (0: stands
// still), so a chat can wait for a caller who takes minutes to type.
class ChatClock final : public test_support::TickSource {
 public:
  std::int32_t ticks() override {
    const std::int32_t now = now_;
    now_ += step_;
    return now;
  }
  std::int32_t now() const { return now_; }
  void start(std::int32_t at, std::int32_t step) {
    now_ = at;
    step_ = step;
  }

 private:
  std::int32_t now_ = 0;
  std::int32_t step_ = 0;
};

// One step of a script: keys of one side, typed once the clock has come to
// at_ticks and what was typed before has been read.
struct Keystroke {
  bool local = false;
  std::string keys;
  std::int32_t at_ticks = 0;
};

// The caller types a whole text in one step; the door reads it a key a poll.
Keystroke caller(std::string keys, std::int32_t at_ticks = 0) {
  return {false, std::move(keys), at_ticks};
}
// A poll in which nobody types.
Keystroke nothing() { return {false, "", 0}; }
// One local key (an extended key is its two bytes) in one step.
Keystroke sysopKey(std::string key) { return {true, std::move(key), 0}; }
// The sysop types a text: one key a step, since local keys waiting in a
// poll with a caller's key would take the caller's key's place.
std::vector<Keystroke> sysop(std::string_view keys) {
  std::vector<Keystroke> steps;
  for (char c : keys) steps.push_back(sysopKey(std::string(1, c)));
  return steps;
}

using Script = std::vector<Keystroke>;
Script operator+(Script a, const Script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both sides typing in turn: each poll of getKey asks the caller's line
// first, and that is where the next step of the script is typed, the
// caller's keys onto the fake line, the sysop's onto the local keyboard
// (read later in the same poll). Every poll thus sees at most one side's
// fresh key, and a poll while a step's time has not come sees none. Polls
// going on long after the script has run out fail the test.
class ScriptedTypist {
 public:
  ScriptedTypist(test_support::FakeCallerLine& line, const ChatClock& clock, Script script)
      : line_(line), clock_(clock), script_(std::move(script)) {
    line_char_ready_ = serial::PortOps.charReady;
    serial::PortOps.charReady = &charReady;
    current() = this;
  }
  ~ScriptedTypist() {
    serial::PortOps.charReady = line_char_ready_;
    current() = nullptr;
  }
  ScriptedTypist(const ScriptedTypist&) = delete;
  ScriptedTypist& operator=(const ScriptedTypist&) = delete;

 private:
  static constexpr int kPollsAfterScript = 200;

  static ScriptedTypist*& current() {
    static ScriptedTypist* typist = nullptr;
    return typist;
  }

  static bool charReady(serial::PortRecord* port) {
    ScriptedTypist& t = *current();
    if (t.line_.typed.empty()) t.typeNext();
    return t.line_char_ready_(port);
  }

  void typeNext() {
    if (next_ == script_.size()) {
      if (++polls_after_script_ > kPollsAfterScript) {
        throw std::runtime_error("still polling long after the last key");
      }
      return;
    }
    const Keystroke& k = script_[next_];
    if (clock_.now() < k.at_ticks) return;
    ++next_;
    if (k.local) {
      test_support::pushLocalKeys(k.keys);
    } else {
      line_.type(k.keys);
    }
  }

  test_support::FakeCallerLine& line_;
  const ChatClock& clock_;
  Script script_;
  std::size_t next_ = 0;
  int polls_after_script_ = 0;
  bool (*line_char_ready_)(serial::PortRecord*) = nullptr;
};

// A remote call on node 3 (RemoteCallTest) in ASCII mode, the bar off over
// the whole screen with its alert colour, and a clock that stands still
// unless a test makes it step.
class SysopChatTest : public test_support::RemoteCallTest<> {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    DoorState& s = doorState();
    s.nodeConfig.setBarAlertForeground(12);
    s.graphicsMode.assign("ASC");
    dos::moveCursor(1, 1);
    clock_.start(kStart, 0);
    test_support::useTime(&clock_);
  }

  // A chat in progress, as F1 leaves it (chatActive, the last key local),
  // run with the script until it ends; what the caller was sent.
  std::string chat(Script script) {
    DoorState& s = doorState();
    line_.sent.clear();
    s.lastBackground.clear();
    s.chatActive = true;
    s.lastKeyLocal = true;
    ScriptedTypist typist(line_, clock_, std::move(script));
    sysopChat();
    EXPECT_FALSE(s.chatActive);
    return line_.sent;
  }

  // One getKey with the script typed; the reason when the call ended in it.
  std::optional<CallEnd> getKeyEnds(Script script) {
    ScriptedTypist typist(line_, clock_, std::move(script));
    return callEndOf(&getKey);
  }

  ChatClock clock_;
};

TEST_F(SysopChatTest, EndsOnAnExitLineOrOnTheSysopsKeys) {
  doorState().graphicsMode.assign("ANS");
  struct Case {
    const char* name;
    Script script;
    std::string after_greeting;
  } cases[] = {
      {"the caller types exit and Enter",
       {caller("exit\r")},
       kFirstSysopColour + kCallerColour + "exit\r\n" + kExitEndAnsi},
      {"the sysop types EXIT and Enter", sysop("EXIT\r"),
       kFirstSysopColour + "EXIT\r\n" + kExitEndAnsi},
      {"any letter case",
       {caller("eXiT\r")},
       kFirstSysopColour + kCallerColour + "eXiT\r\n" + kExitEndAnsi},
      {"a blank before EXIT does not end it",
       {caller(" EXIT\rexit\r")},
       kFirstSysopColour + kCallerColour + " EXIT\r\nexit\r\n" + kExitEndAnsi},
      {"a blank after EXIT does not end it",
       {caller("EXIT \rexit\r")},
       kFirstSysopColour + kCallerColour + "EXIT \r\nexit\r\n" + kExitEndAnsi},
      {"the caller's ESC (a cursor key) is ignored",
       {caller("\x1b[Aexit\r")},
       kFirstSysopColour + kCallerColour + "exit\r\n" + kExitEndAnsi},
      {"a local ESC ends it with the plain text",
       {sysopKey("\x1b")},
       kFirstSysopColour + kPlainEnd},
      {"F1 ends it with the plain text",
       {sysopKey(extendedKey(kF1))},
       kFirstSysopColour + kPlainEnd},
      // The poll that ended the chat still follows the side.
      {"ESC after the caller's keys: the sysop's colour after the end",
       {caller("hi"), sysopKey("\x1b")},
       kFirstSysopColour + kCallerColour + "hi" + kPlainEnd + kSysopColour},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat(std::move(c.script)), kGreeting + c.after_greeting);
  }
}

TEST_F(SysopChatTest, ColourCodeOncePerChangeOfSideAndOnlyToAnAnsiCaller) {
  // A hot key reads as 0 but is the sysop's: the side changes with it.
  const Script script =
      sysop("ab") + Script{caller("cd"), nothing()} + sysop("e") +
      Script{caller("f"), sysopKey(extendedKey(kAltS)), caller("g"), sysopKey(extendedKey(kF1))};
  struct Case {
    const char* name;
    const char* mode;
    std::string after_greeting;
  } cases[] = {
      {"ANSI", "ANS",
       kFirstSysopColour + "ab" + kCallerColour + "cd" + kSysopColour + "e" + kCallerColour + "f" +
           kSysopColour + kCallerColour + "g" + kPlainEnd + kSysopColour},
      {"ASCII", "ASC", "abcdefg" + kPlainEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doorState().graphicsMode.assign(c.mode);
    EXPECT_EQ(chat(script), kGreeting + c.after_greeting);
  }
}

TEST_F(SysopChatTest, LineEditing) {
  // Ctrl-X rubs out the line's length, which shows what the line holds.
  struct Case {
    const char* name;
    Script script;
    std::string after_greeting;
  } cases[] = {
      {"BS on an empty line still erases",
       {sysopKey("\b"), sysopKey(extendedKey(kF1))},
       erased(1) + kPlainEnd},
      {"BS takes back the last character",
       {caller("exitx\b\r")},
       "exitx" + erased(1) + "\r\n" + kExitEndAscii},
      {"TAB at length 0: 8 blanks",
       {caller("\t\x18"), sysopKey(extendedKey(kF1))},
       repeated(' ', 8) + erased(8) + kPlainEnd},
      {"TAB at length 5: to column 8",
       {caller("abcde\t\x18"), sysopKey(extendedKey(kF1))},
       "abcde   " + erased(8) + kPlainEnd},
      {"TAB at length 77: 3 blanks",
       {caller(repeated('a', 77) + "\t\x18"), sysopKey(extendedKey(kF1))},
       repeated('a', 77) + "   " + erased(80) + kPlainEnd},
      {"TAB at length 79: nothing",
       {caller(repeated('a', 79) + "\t\x18"), sysopKey(extendedKey(kF1))},
       repeated('a', 79) + erased(79) + kPlainEnd},
      {"Ctrl-X empties the line",
       {caller("abc\x18"
               "exit\r")},
       "abc" + erased(3) + "exit\r\n" + kExitEndAscii},
      {"control keys are neither shown nor kept",
       {caller("\x01"
               "ex\x02it\x1f\r")},
       "exit\r\n" + kExitEndAscii},
      {"DEL and 128..255 are kept",
       {caller("\x7f\xb0\xff\x18"), sysopKey(extendedKey(kF1))},
       "\x7f\xb0\xff" + erased(3) + kPlainEnd},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat(std::move(c.script)), kGreeting + c.after_greeting);
  }
}

// What the caller types in the chat is characters on both screens: the
// door's colour codes and clear token in it do nothing (the pause byte,
// a control key, is not taken), and the sysop sees the text in the
// caller's colour.
TEST_F(SysopChatTest, CodesTypedInTheChatAreCharacters) {
  doorState().graphicsMode.assign("ANS");
  for (std::uint16_t& c : pc::mutableTextCells()) c = 0x0700 | '.';
  const std::string typed = "@CLS@ @X4F @x1e@";
  EXPECT_EQ(chat({caller(typed + "\x01!"), sysopKey(extendedKey(kF1))}),
            kGreeting + kFirstSysopColour + kCallerColour + typed + "!" + kPlainEnd + kSysopColour);
  int row = 1;
  while (row < 25 && screenText(row, 1, 17) != typed + "!") ++row;
  ASSERT_EQ(screenText(row, 1, 17), typed + "!") << "the sysop sees the line as typed";
  for (int column = 1; column <= 17; ++column) {
    EXPECT_EQ(cell(column, row) >> 8, 0x05) << "column " << column;
  }
  EXPECT_EQ(screenText(25, 1, 80), std::string(80, '.')) << "nothing cleared";
}

TEST_F(SysopChatTest, WrapChatLine) {
  struct Case {
    const char* name;
    std::string line;
    bool wraps;
    std::string line_after;
    std::size_t rub_outs;
  } cases[] = {
      {"79 characters stay", repeated('a', 79), false, repeated('a', 79), 0},
      {"80 without a blank: emptied", repeated('a', 80), false, "", 0},
      {"80 ending in a blank: emptied", repeated('a', 79) + " ", false, "", 0},
      {"a word after a blank at 3", "ab " + repeated('c', 77), true, repeated('c', 77), 77},
      {"the last of several blanks", "one two " + repeated('x', 72), true, repeated('x', 72), 72},
      {"a blank at 79", repeated('a', 78) + " b", true, "b", 1},
      {"a blank at 80, one character after it", repeated('a', 78) + "  z", true, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.sent.clear();
    base::String255 line(c.line);
    EXPECT_EQ(wrapChatLine(line), c.wraps);
    EXPECT_EQ(line.view(), c.line_after);
    EXPECT_EQ(line_.sent, erased(c.rub_outs));
  }
}

TEST_F(SysopChatTest, WordWrapInTheChat) {
  struct Case {
    const char* name;
    Script script;
    std::string after_greeting;
  } cases[] = {
      {"the second word moves whole to the next line",
       {caller("ab " + repeated('c', 77) + "d"), sysopKey(extendedKey(kF1))},
       "ab " + repeated('c', 76) + erased(77) + "\r\n" + repeated('c', 77) + "d" + kPlainEnd},
      {"no blank in 80 characters: the text runs on",
       {caller(repeated('x', 80) + "exit\r")},
       repeated('x', 80) + "exit\r\n" + kExitEndAscii},
      {"a TAB fills the line to 80 and a character follows",
       {caller(repeated('a', 78) + "\tzexit\r")},
       repeated('a', 78) + "  \r\nexit\r\n" + kExitEndAscii},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat(std::move(c.script)), kGreeting + c.after_greeting);
  }
}

TEST_F(SysopChatTest, WrappedWordStartsTheNextRowOnTheLocalScreen) {
  chat({caller("ab " + repeated('c', 77) + "d"), sysopKey(extendedKey(kF1))});
  int row = 1;
  while (row < dos::screenRows() && screenText(row, 1, 3) != "ab ") ++row;
  ASSERT_LT(row, dos::screenRows()) << "the first line is on the screen";
  EXPECT_EQ(screenText(row, 1, 80), "ab" + repeated(' ', 78));
  EXPECT_EQ(screenText(row + 1, 1, 79), repeated('c', 77) + "d ");
}

TEST_F(SysopChatTest, StartMarksTheCallAndRedrawsTheBarWhenShown) {
  struct Case {
    const char* name;
    bool bar_shown;
    const char* caller_name;
    bool redrawn;
  } cases[] = {
      {"bar shown, a caller", true, "Ada Lovelace", true},
      {"bar shown, no caller name", true, "", false},
      {"bar off", false, "Ada Lovelace", false},
  };
  constexpr std::uint16_t kBarAttribute = 15 + 16 * 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState& s = doorState();
    s.doorInfo.setCallerName(c.caller_name);
    s.doorInfo.setPageAlert(true);
    s.doorInfo.setSysopChatted(false);
    s.doorInfo.setStatusBarShown(c.bar_shown);
    drawStatusBar(BarKind::BarFull);  // the name blinks: the caller paged
    if (c.bar_shown) {
      dos::setWindow(1, 3, 80, dos::screenRows());
      dos::moveCursor(1, 1);
      s.localRow = 3;
    } else {
      dos::setWindow(1, 1, 80, dos::screenRows());
      dos::moveCursor(1, 10);
      s.localRow = 10;
    }
    s.localColumn = 1;
    const std::vector<std::uint16_t> name_before(pc::textCells().begin(),
                                                 pc::textCells().begin() + 28);
    line_.sent.clear();

    const Script f1_twice = {sysopKey(extendedKey(kF1)), sysopKey(extendedKey(kF1))};
    ASSERT_EQ(getKeyEnds(f1_twice), std::nullopt);
    EXPECT_TRUE(s.sysopInterrupted);
    EXPECT_EQ(line_.sent, kGreeting + kPlainEnd);
    EXPECT_EQ(s.doorInfo.bytes[DoorInfo::kSysopChatted], 1);
    EXPECT_EQ(s.doorInfo.bytes[DoorInfo::kPageAlert], 0);
    const std::vector<std::uint16_t> name_after(pc::textCells().begin(),
                                                pc::textCells().begin() + 28);
    if (c.redrawn) {
      EXPECT_EQ(screenText(1, 1, 12), "Ada Lovelace");
      EXPECT_EQ(cell(1, 1) >> 8, kBarAttribute) << "the name no longer blinks";
    } else {
      EXPECT_EQ(name_after, name_before) << "not redrawn";
    }
  }
}

TEST_F(SysopChatTest, NoInactivityEndDuringAChatButTheTimeLimitStillEndsIt) {
  // 50 ticks (2.7 s) at every reading of the clock: the chat polls while
  // the caller takes 310 s over each key.
  clock_.start(kStart, 50);
  const std::optional<CallEnd> end = getKeyEnds(
      {sysopKey(extendedKey(kF1)), caller("h", kStart + k310Seconds),
       caller("i\r", kStart + 2 * k310Seconds), caller("exit\r", kStart + 3 * k310Seconds)});
  EXPECT_EQ(end, std::nullopt);
  EXPECT_FALSE(doorState().chatActive);
  EXPECT_EQ(line_.sent, kGreeting + "hi\r\nexit\r\n" + kExitEndAscii);
}

TEST_F(SysopChatTest, TimeLimitEndsTheCallInsideAChat) {
  doorState().doorInfo.setSecondsLeft(400);
  clock_.start(kStart, 50);
  const std::optional<CallEnd> end =
      getKeyEnds({sysopKey(extendedKey(kF1)), caller("h", kStart + k310Seconds)});
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(*end, CallEnd::TimeUsedUp);
  const std::string expected = kGreeting + kWarning + "h";
  EXPECT_EQ(line_.sent.substr(0, expected.size()), expected) << "the warning came at 120 s";
  const std::optional<DoorInfo> info = writtenDoorInfo();
  ASSERT_TRUE(info.has_value()) << "QVDOOR.3 written";
  EXPECT_LE(info->secondsLeft(), 0);
  EXPECT_TRUE(info->sysopChatted());
}

TEST_F(SysopChatTest, ChatDuringAMenuReadEndsTheReadWithWhatWasTyped) {
  ScriptedTypist typist(line_, clock_,
                        Script{caller("ab"), sysopKey(extendedKey(kF1))} + sysop("hi\r") +
                            Script{sysopKey(extendedKey(kF1))});
  EXPECT_EQ(readLine(40).view(), "ab");
  EXPECT_EQ(line_.sent, "ab" + kGreeting + "hi\r\n" + kPlainEnd) << "no line end after the chat";
}

}  // namespace
}  // namespace kit
