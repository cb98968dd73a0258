#include "doorkit/get_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/call_clock.h"
#include "doorkit/callers_port.h"
#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "records/node_files.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "serial/port_status.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "support/kit_call.h"
#include "support/machine_time.h"
#include "support/manual_ticks.h"
#include "term/display_file.h"
#include "term/output.h"

namespace kit {

// Printed names for the failure messages of the tables below.
void PrintTo(CallEnd reason, std::ostream* os) {
  static const char* const names[] = {"CarrierLost", "TimeUsedUp", "Inactive", "SysopExit"};
  *os << names[static_cast<int>(reason)];
}

namespace {

using test_support::cell;
using test_support::screenText;

namespace fs = std::filesystem;

TEST(WatchCallTest, DecidesFromTheClockReadings) {
  struct Case {
    const char* name;
    WatchReadings readings;  // time left, idle left, refresh left, warned
    WatchDecision expected;  // time end, warning, re-arm, idle end, refresh
  } cases[] = {
      {"plenty of time, nothing due", {3600, 300, 1, false}, {}},
      {"time used up ends before anything else",
       {0, 0, 0, false},
       {true, false, false, false, false}},
      {"time overdrawn", {-40, 200, 1, true}, {true, false, false, false, false}},
      {"121 s left: no warning yet", {121, 300, 1, false}, {}},
      {"120 s left: the warning", {120, 300, 1, false}, {false, true, false, false, false}},
      {"warned already", {60, 300, 1, true}, {}},
      {"time added above 120 s re-arms", {121, 300, 1, true}, {false, false, true, false, false}},
      {"idle limit reached", {3600, 0, 1, false}, {false, false, false, true, false}},
      {"the warning still goes out before the idle end",
       {90, -1, 0, false},
       {false, true, false, true, false}},
      {"a second since the last refresh",
       {3600, 300, 0, false},
       {false, false, false, false, true}},
      {"refresh overdue", {3600, 300, -5, false}, {false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    const WatchDecision d = watchCall(c.readings);
    EXPECT_EQ(d.endForTime, c.expected.endForTime) << c.name;
    EXPECT_EQ(d.sendWarning, c.expected.sendWarning) << c.name;
    EXPECT_EQ(d.rearmWarning, c.expected.rearmWarning) << c.name;
    EXPECT_EQ(d.endForInactivity, c.expected.endForInactivity) << c.name;
    EXPECT_EQ(d.refreshClock, c.expected.refreshClock) << c.name;
  }
}

// What the watch would act on at `now` for these stamps.
bool watchActsAt(const DueReadings& r, std::int32_t now) {
  const WatchReadings w{r.secondsLeft - secondsBetween(r.startTicks, now),
                        kIdleLimitSeconds - secondsBetween(r.lastKeyTicks, now),
                        kRefreshPeriodSeconds - secondsBetween(r.lastRefreshTicks, now),
                        r.warningGiven};
  const WatchDecision d = watchCall(w);
  return d.endForTime || d.sendWarning || d.endForInactivity || (d.refreshClock && r.barClockSeen);
}

// The idle wait sleeps for ticksUntilDue: one tick early is a wasted
// wake-up, one late is a limit or a clock missed, so the answer must be
// the first tick at which the watch acts.
TEST(WatchCallTest, TheNextDueTickIsTheFirstAtWhichTheWatchActs) {
  constexpr std::int32_t kDay = dos::kTicksPerDay;
  struct Case {
    const char* name;
    DueReadings readings;  // now, start, allowance, last key, last refresh, warned, bar seen
    std::int32_t ahead;
  } cases[] = {
      {"no bar seen: the inactivity limit", {1000, 1000, 3600, 1000, 1000, false, false}, 5460},
      {"a bar seen: its clock each second", {1000, 1000, 3600, 1000, 1000, false, true}, 19},
      {"the clock drawn 5 ticks ago", {1005, 1000, 3600, 1000, 1000, false, true}, 14},
      {"the warning before the inactivity", {1000, 1000, 200, 1000, 1000, false, false}, 1456},
      {"warned: the time limit", {1000, 1000, 200, 1000, 1000, true, false}, 3640},
      {"a warning due already is not waited for",
       {1000, 1000, 100, 1000, 1000, false, false},
       1820},
      {"a key typed later moves the inactivity limit",
       {3000, 1000, 3600, 2900, 1000, false, false},
       5360},
      {"everything due already", {9000, 1000, 10, 1000, 1000, false, true}, 0},
      {"stamps before midnight", {5, kDay - 10, 3600, kDay - 10, kDay - 10, false, true}, 4},
      {"a clock stamp a tick after the reading", {1000, 1000, 3600, 1000, 1001, false, true}, 20},
      {"an allowance beyond a day", {1000, 1000, 0x7FFFFFFF, 1000, 1000, false, false}, 5460},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t ahead = ticksUntilDue(c.readings);
    EXPECT_EQ(ahead, c.ahead);
    if (ahead == 0) continue;
    const std::int32_t due = (c.readings.nowTicks + ahead) % kDay;
    // (With something due already the watch acts at every tick until then.)
    if (!watchActsAt(c.readings, c.readings.nowTicks)) {
      EXPECT_FALSE(watchActsAt(c.readings, (due + kDay - 1) % kDay)) << "a tick before";
    }
    EXPECT_TRUE(watchActsAt(c.readings, due)) << "at the tick";
  }
}

// In a local call the line must not be looked at at all.
bool failingCharReady(serial::PortRecord*) {
  ADD_FAILURE() << "charReady in a local call";
  return false;
}
void failingGetChar(serial::PortRecord*, std::uint8_t&) {
  ADD_FAILURE() << "getChar in a local call";
}
std::uint8_t failingModemStatus(serial::PortRecord*) {
  ADD_FAILURE() << "carrier test in a local call";
  return 0;
}

// A tick counter that moves at every reading (one tick, or `step`), for
// the bounded waits.
class SteppingTicks final : public test_support::TickSource {
 public:
  explicit SteppingTicks(std::int32_t start, std::int32_t step = 1) : now_(start), step_(step) {}
  std::int32_t ticks() override {
    const std::int32_t now = now_;
    now_ += step_;
    return now;
  }

 private:
  std::int32_t now_;
  std::int32_t step_;
};

using test_support::extendedKey;

constexpr std::uint8_t kAltQ = 0x10, kAltA = 0x1E, kAltS = 0x1F, kAltF = 0x21, kAltH = 0x23,
                       kAltX = 0x2D, kAltC = 0x2E, kF1 = 0x3B, kF10 = 0x44, kPgUp = 0x49,
                       kPgDn = 0x51, kUp = 0x48;

constexpr std::int32_t kStart = test_support::kCallStartTicks;
constexpr std::int32_t kSecond = 19;        // ticks just over one second
constexpr std::int32_t k299Seconds = 5450;  // 299.45 s
constexpr std::int32_t k300Seconds = 5461;  // 300.05 s

// A remote call on node 3 in progress (RemoteCallTest) in ANSI mode, with
// an hour left, the bar off over the whole screen and the capture file in
// the door's directory.
class GetKeyTest : public test_support::RemoteCallTest<> {
 protected:
  void SetUp() override {
    RemoteCallTest::SetUp();
    DoorState& s = doorState();
    s.nodeConfig.setCaptureDirectory("C:\\DOOR");
    s.graphicsMode.assign("ANS");
  }

  // Runs one getKey; the reason when the call ended in it.
  static std::optional<CallEnd> endOfGetKey(char* key = nullptr) {
    return callEndOf([key] {
      const char k = getKey();
      if (key != nullptr) *key = k;
    });
  }
};

TEST_F(GetKeyTest, CallerCursorKeyArrivesAsOneEsc) {
  line_.type("\x1b[Ax");
  EXPECT_EQ(getKey(), '\x1b');
  EXPECT_FALSE(doorState().lastKeyLocal);
  EXPECT_EQ(getKey(), 'x') << "the [ and A never reach the application";
  EXPECT_EQ(getKey(), 0);
}

TEST_F(GetKeyTest, WaitAfterCallersEscIsBounded) {
  // A follower that does not come is waited for about a second, and then
  // the next one is not waited for at all.
  for (const char* bytes : {"\x1b", "\x1b["}) {
    SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
    SteppingTicks stepping(kStart);
    test_support::useTime(&stepping);
    line_.type(bytes);
    EXPECT_EQ(getKey(), '\x1b');
    EXPECT_TRUE(line_.typed.empty());
    const std::int32_t waited = stepping.ticks() - kStart;
    EXPECT_GT(waited, kEscapeTailWaitTicks);
    EXPECT_LT(waited, 2 * kEscapeTailWaitTicks) << "one wait only";
    test_support::useTime(&ticks_);
  }

  // The carrier drops during the wait (the clock standing still): the wait
  // ends at once, and the next poll ends the call as a carrier loss.
  line_.type("\x1b[");
  line_.carrierReadsLeft = 2;  // the poll's own test and one look during the wait
  EXPECT_EQ(getKey(), '\x1b');
  EXPECT_EQ(endOfGetKey(), CallEnd::CarrierLost);
}

TEST_F(GetKeyTest, LocalKeyWinsOverCallerKeyInTheSamePoll) {
  line_.type("c");
  test_support::pushLocalKeys("L");
  EXPECT_EQ(getKey(), 'L');
  EXPECT_TRUE(doorState().lastKeyLocal);
  EXPECT_TRUE(line_.typed.empty());
  EXPECT_EQ(getKey(), 0) << "the caller's character is gone";
}

TEST_F(GetKeyTest, EndsOfTheCallRunShutdown) {
  struct Case {
    const char* name;
    std::string local_keys;
    bool drop_carrier;
    CallEnd reason;
  } cases[] = {
      {"carrier lost", "", true, CallEnd::CarrierLost},
      {"Alt-H", extendedKey(kAltH), false, CallEnd::SysopExit},
      {"Alt-X", extendedKey(kAltX), false, CallEnd::SysopExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "door" / "QVDOOR.3");
    doorState().doorInfo.setCarrierLost(false);
    doorState().doorInfo.setSecondsLeft(3600);
    line_.carrierReadsLeft = c.drop_carrier ? 0 : -1;
    test_support::pushLocalKeys(c.local_keys);
    ticks_.set(kStart + 10 * kSecond);  // 10.4 s into the call

    EXPECT_EQ(endOfGetKey(), c.reason);
    const std::optional<DoorInfo> info = writtenDoorInfo();
    ASSERT_TRUE(info.has_value()) << "QVDOOR.3 written";
    EXPECT_EQ(info->secondsLeft(), 3590);
    EXPECT_EQ(info->carrierLost(), c.drop_carrier);
    EXPECT_EQ(info->callerName().view(), "Ada Lovelace");
  }
}

TEST_F(GetKeyTest, PgUpAndPgDnMoveTheTimeAndPgDnToZeroEndsAtOnce) {
  doorState().doorInfo.setSecondsLeft(300);
  char key = 'x';
  test_support::pushLocalKeys(extendedKey(kPgUp));
  ASSERT_EQ(endOfGetKey(&key), std::nullopt);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(doorState().doorInfo.secondsLeft(), 600);

  test_support::pushLocalKeys(extendedKey(kPgDn) + extendedKey(kPgDn));
  ASSERT_EQ(endOfGetKey(), std::nullopt);
  EXPECT_EQ(doorState().doorInfo.secondsLeft(), 300);
  EXPECT_EQ(endOfGetKey(), CallEnd::TimeUsedUp) << "the same call ends the door";
  const std::optional<DoorInfo> info = writtenDoorInfo();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->secondsLeft(), 0);
}

TEST_F(GetKeyTest, TwoMinuteWarningComesOnceAndReArmsWhenTimeIsAdded) {
  doorState().doorInfo.setSecondsLeft(121);
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(line_.sent, "") << "121 s left";

  ticks_.advance(kSecond);  // 120 s left
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(line_.sent, kTwoMinuteWarning);
  line_.sent.clear();
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(line_.sent, "") << "only once";

  test_support::pushLocalKeys(extendedKey(kPgUp));  // 420 s left
  EXPECT_EQ(getKey(), 0);
  EXPECT_FALSE(doorState().warningGiven);
  EXPECT_EQ(line_.sent, "");

  ticks_.advance(k300Seconds);  // 119 s left; a key keeps the caller active
  test_support::pushLocalKeys("k");
  EXPECT_EQ(getKey(), 'k');
  EXPECT_EQ(line_.sent, kTwoMinuteWarning) << "again after the sysop added time";
}

TEST_F(GetKeyTest, InactivityEndsAfter300SecondsWithoutAnOrdinaryKey) {
  struct Case {
    const char* name;
    std::string local_keys;  // at 299 s
    std::string caller_bytes;
    bool ends_at_300_seconds;
  } cases[] = {
      {"only hot keys", extendedKey(kAltS), "", true},
      {"a cursor key (swallowed)", extendedKey(kUp), "", true},
      {"an ordinary local key", "a", "", false},
      {"a caller's character", "", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doorState().lastKeyTicks = kStart;
    ticks_.set(kStart + k299Seconds);
    test_support::pushLocalKeys(c.local_keys);
    line_.type(c.caller_bytes);
    ASSERT_EQ(endOfGetKey(), std::nullopt);

    ticks_.set(kStart + k300Seconds);
    test_support::pushLocalKeys(extendedKey(kAltS));
    const std::optional<CallEnd> end = endOfGetKey();
    if (c.ends_at_300_seconds) {
      EXPECT_EQ(end, CallEnd::Inactive);
      EXPECT_TRUE(writtenDoorInfo().has_value());
    } else {
      EXPECT_EQ(end, std::nullopt);
    }
  }
}

// getKey tells the idle wait when its watch is due next. Headless, nobody
// sees the bar's clock, so a waiting door does not wake for it each second.
TEST_F(GetKeyTest, TheWaitIsToldWhenTheWatchIsDueNext) {
  struct Case {
    const char* name;
    bool bar;
    std::int32_t seconds_left;
    std::int32_t ahead;  // ticks to the wake-up
  } cases[] = {
      {"headless with the bar: the inactivity limit", true, 3600, 5460},
      {"the two-minute warning in 10 s", false, 130, 182},
  };
  test_support::ManualTime clock{7'000'000};
  test_support::useTime(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState& s = doorState();
    const std::int32_t now = dos::biosTicks();
    s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = now;
    s.doorInfo.setSecondsLeft(c.seconds_left);
    s.doorInfo.setStatusBarShown(c.bar);
    ASSERT_EQ(endOfGetKey(), std::nullopt);
    EXPECT_EQ(test_support::keyboardWakeAtUs(),
              dos::microsecondsAtTicks((now + c.ahead) % dos::kTicksPerDay));
  }
  test_support::useTime(&ticks_);
}

TEST_F(GetKeyTest, AltATogglesTheGraphicsMode) {
  test_support::pushLocalKeys(extendedKey(kAltA));
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(doorState().graphicsMode.view(), "ASC");
  test_support::pushLocalKeys(extendedKey(kAltA));
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(doorState().graphicsMode.view(), "ANS");
}

TEST_F(GetKeyTest, WithTheBarOffNothingIsDrawnUntilF10ShowsCurrentValues) {
  // Rows 1 and 2 carry the door's own text while the bar is off.
  for (int x = 1; x <= 80; ++x) {
    pc::pokeVideo(pc::kColourSegment, static_cast<std::uint32_t>((x - 1) * 2), 0x077A);
    pc::pokeVideo(pc::kColourSegment, static_cast<std::uint32_t>(160 + (x - 1) * 2), 0x077A);
  }
  const std::vector<std::uint16_t> before(pc::textCells().begin(), pc::textCells().begin() + 160);

  for (std::uint8_t scan : {kAltS, kAltC, kAltF, kAltA, kPgDn}) {
    test_support::pushLocalKeys(extendedKey(scan));
    EXPECT_EQ(getKey(), 0);
  }
  ticks_.advance(kSecond);  // the clock refresh falls due
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(doorState().lastRefreshTicks, kStart + kSecond) << "the stamp moves with the bar off";
  const std::vector<std::uint16_t> after(pc::textCells().begin(), pc::textCells().begin() + 160);
  EXPECT_EQ(after, before) << "nothing of the bar drawn";

  test_support::pushLocalKeys(extendedKey(kF10));
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(screenText(1, 61, 14), "Flags:[aSCqF-]");
  EXPECT_EQ(screenText(1, 43, 8), "Left: 54") << "3300 s less the second gone";

  // With the bar shown, the keys redraw their fields.
  test_support::pushLocalKeys(extendedKey(kAltS));
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(screenText(1, 61, 14), "Flags:[asCqF-]");
  test_support::pushLocalKeys(extendedKey(kPgDn));
  EXPECT_EQ(getKey(), 0);
  EXPECT_EQ(screenText(1, 43, 8), "Left: 49");
}

TEST_F(GetKeyTest, F10TwiceRestoresWindowAndCursor) {
  dos::moveCursor(10, 12);
  const std::uint8_t bar_attribute = 15 + 16 * 1;

  test_support::pushLocalKeys(extendedKey(kF10));
  EXPECT_EQ(getKey(), 0);
  EXPECT_TRUE(doorState().doorInfo.statusBarShown());
  EXPECT_EQ(dos::currentWindow().top, 3);
  EXPECT_EQ(dos::cursorColumn(), 10);
  EXPECT_EQ(dos::cursorRow(), 10) << "the same screen row";
  EXPECT_EQ(cell(29, 1) >> 8, bar_attribute) << "rows 1 and 2 painted";

  test_support::pushLocalKeys(extendedKey(kF10));
  EXPECT_EQ(getKey(), 0);
  EXPECT_FALSE(doorState().doorInfo.statusBarShown());
  EXPECT_EQ(dos::currentWindow().top, 1);
  EXPECT_EQ(dos::currentWindow().bottom, dos::screenRows());
  EXPECT_EQ(dos::cursorColumn(), 10);
  EXPECT_EQ(dos::cursorRow(), 12);
  EXPECT_EQ(cell(29, 1), 0x0020) << "erased black on black";
  EXPECT_EQ(cell(1, 2), 0x0020);
}

TEST_F(GetKeyTest, AltQCapturesBetweenOnAndOffAndAppends) {
  const fs::path capture = root_ / "door" / "QVCAP3.CAP";
  { std::ofstream(capture, std::ios::binary) << "old "; }

  test_support::pushLocalKeys(extendedKey(kAltQ));
  EXPECT_EQ(getKey(), 0);
  EXPECT_TRUE(doorState().doorInfo.captureOn());
  sendRaw("first ");
  test_support::pushLocalKeys(extendedKey(kAltQ));
  EXPECT_EQ(getKey(), 0);
  EXPECT_FALSE(doorState().doorInfo.captureOn());
  EXPECT_FALSE(doorState().captureFile.isOpen());
  sendRaw("not captured ");
  test_support::pushLocalKeys(extendedKey(kAltQ));
  EXPECT_EQ(getKey(), 0);
  sendRaw("second");
  test_support::pushLocalKeys(extendedKey(kAltQ));
  EXPECT_EQ(getKey(), 0);

  std::ifstream in(capture, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(text, "old first second");
}

TEST_F(GetKeyTest, MacroKeysSendTheirMacroAndInterrupt) {
  struct Case {
    const char* name;
    std::uint8_t scan;
    std::size_t macro;
  } cases[] = {
      {"Shift-F1", 84, 0}, {"Shift-F10", 93, 9}, {"Ctrl-F1", 94, 10}, {"Ctrl-F10", 103, 19}};
  for (std::size_t i = 0; i < 20; ++i) {
    doorState().nodeConfig.setSysopMacro(i, "<macro " + std::to_string(i) + ">");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_.sent.clear();
    test_support::pushLocalKeys(extendedKey(c.scan));
    EXPECT_EQ(getKey(), 0);
    EXPECT_EQ(line_.sent, "<macro " + std::to_string(c.macro) + ">");
    EXPECT_TRUE(doorState().sysopInterrupted);
    EXPECT_EQ(getKey(), 0);
    EXPECT_FALSE(doorState().sysopInterrupted) << "cleared by the next call";
  }
}

// F1 runs a whole chat inside the getKey call that read it; a second F1
// or a local ESC, read by the chat's own getKey, ends it with the plain
// end text. (The chat itself is tested in sysop_chat_test.cpp.)
TEST_F(GetKeyTest, F1AndLocalEscToggleTheChat) {
  const DoorState& s = doorState();
  for (const std::string& end : {extendedKey(kF1), std::string("\x1b")}) {
    SCOPED_TRACE(end == "\x1b" ? "ended by ESC" : "ended by F1");
    line_.sent.clear();
    test_support::pushLocalKeys(extendedKey(kF1) + end);
    EXPECT_EQ(getKey(), 0);
    EXPECT_FALSE(s.chatActive);
    EXPECT_TRUE(s.sysopInterrupted);
    EXPECT_EQ(line_.sent.find("\r\n\nThis is Sysop, How can I help you?"), 0u) << line_.sent;
    EXPECT_NE(line_.sent.find(kChatEndedText), std::string::npos) << line_.sent;
  }
  // Without a chat, a local ESC is an ordinary key.
  test_support::pushLocalKeys("\x1b");
  EXPECT_EQ(getKey(), '\x1b');
  EXPECT_FALSE(s.sysopInterrupted);
}

TEST_F(GetKeyTest, LocalCallNeverLooksAtThePort) {
  doorState().doorInfo.setLocalMode(true);
  serial::PortOps.charReady = &failingCharReady;
  serial::PortOps.getChar = &failingGetChar;
  serial::PortOps.modemStatusByte = &failingModemStatus;
  line_.type("x");

  test_support::pushLocalKeys("a");
  EXPECT_EQ(getKey(), 'a');
  EXPECT_EQ(getKey(), 0);
  ticks_.advance(k300Seconds);
  EXPECT_EQ(endOfGetKey(), CallEnd::Inactive);
}

// ---- The watch of a wait: watchWait, and the port's abort check ----

constexpr std::uint8_t kShiftF1 = 0x54;

// A drain that times out reports through entry 19, which no driver fills
// in these tests.
void recordStatus(serial::PortRecord*, std::uint16_t code) { serial::PortStatus = code; }

// GetKeyTest's call, started: the watch of waits is on.
class WaitWatchTest : public GetKeyTest {
 protected:
  void SetUp() override {
    GetKeyTest::SetUp();
    doorState().callStarted = true;
  }

  // Runs one watch; the reason when the call ended in it.
  static std::optional<CallEnd> endOfWatch() { return callEndOf(&watchWait); }
};

TEST_F(WaitWatchTest, EndsTheCallAsGetKeyDoes) {
  struct Case {
    const char* name;
    std::string local_keys;
    bool drop_carrier;
    std::int32_t seconds_left;  // the allowance
    std::int32_t ticks_in;      // since the start and since the last key
    std::optional<CallEnd> end;
    std::int32_t written_seconds_left;  // QVDOOR.3 after the end
  } cases[] = {
      {"nothing due", "", false, 3600, 10 * kSecond, std::nullopt, 0},
      {"carrier lost", "", true, 3600, 10 * kSecond, CallEnd::CarrierLost, 3590},
      {"Alt-H", extendedKey(kAltH), false, 3600, 10 * kSecond, CallEnd::SysopExit, 3590},
      {"Alt-X", extendedKey(kAltX), false, 3600, 10 * kSecond, CallEnd::SysopExit, 3590},
      {"Alt-H behind typed keys, which stay", "ab" + extendedKey(kF1) + extendedKey(kAltH), false,
       3600, 10 * kSecond, CallEnd::SysopExit, 3590},
      {"time used up", "", false, 10, 10 * kSecond, CallEnd::TimeUsedUp, 0},
      {"time overdrawn: written back as 0", "", false, 10, 50 * kSecond, CallEnd::TimeUsedUp, 0},
      {"299 s without a key", "", false, 3600, k299Seconds, std::nullopt, 0},
      {"300 s without a key", "", false, 3600, k300Seconds, CallEnd::Inactive, 3300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState& s = doorState();
    fs::remove(root_ / "door" / "QVDOOR.3");
    s.shuttingDown = false;
    s.doorInfo.setCarrierLost(false);
    s.doorInfo.setSecondsLeft(c.seconds_left);
    s.lastKeyTicks = kStart;
    line_.carrierReadsLeft = c.drop_carrier ? 0 : -1;
    test_support::pushLocalKeys(c.local_keys);
    ticks_.set(kStart + c.ticks_in);

    EXPECT_EQ(endOfWatch(), c.end);
    const std::optional<DoorInfo> info = writtenDoorInfo();
    ASSERT_EQ(info.has_value(), c.end.has_value()) << "QVDOOR.3 written exactly at an end";
    if (info) {
      EXPECT_EQ(info->secondsLeft(), c.written_seconds_left);
      EXPECT_EQ(info->carrierLost(), c.drop_carrier);
    }
    const std::string left = localKeysLeft();
    if (!c.local_keys.empty() && c.local_keys.back() == kAltH) {
      EXPECT_EQ(left, c.local_keys.substr(0, c.local_keys.size() - 2)) << "the keys before it";
    }
  }
}

// The watch takes no key that getKey's caller is waiting for: the caller's
// line is not read, and of the local keyboard only an extended key that
// acts without sending text, wherever it waits in the buffer (a wait that
// stalls would hold a hot key behind a letter as long as it stalls); the
// keys around it stay in order. Nothing of it counts as activity.
TEST_F(WaitWatchTest, LeavesKeysForGetKey) {
  struct Case {
    const char* name;
    std::string local_keys;
    std::string local_left;  // still queued after the watch
    bool flag_s;             // Alt-S acted on
  } cases[] = {
      {"a letter, and a hot key behind it", "x" + extendedKey(kAltS) + "y", "xy", true},
      {"F1 and a macro key, and a hot key behind them",
       extendedKey(kF1) + extendedKey(kShiftF1) + extendedKey(kAltS) + "z",
       extendedKey(kF1) + extendedKey(kShiftF1) + "z", true},
      {"only the first hot key of two", extendedKey(kAltS) + "x" + extendedKey(kAltS),
       "x" + extendedKey(kAltS), true},
      // (An ESC after it would end a chat run here at once.)
      {"F1: the chat waits for keys", extendedKey(kF1) + "\x1b", extendedKey(kF1) + "\x1b", false},
      {"a macro key", extendedKey(kShiftF1), extendedKey(kShiftF1), false},
      {"Alt-S is acted on", extendedKey(kAltS), "", true},
      {"a cursor key is swallowed", extendedKey(kUp), "", false},
  };
  DoorState& s = doorState();
  s.nodeConfig.setSysopMacro(0, "<macro>");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.doorInfo.setFlagS(false);
    line_.sent.clear();
    line_.typed = "abc";
    test_support::pushLocalKeys(c.local_keys);
    ticks_.set(kStart + kSecond / 2);

    EXPECT_EQ(endOfWatch(), std::nullopt);
    EXPECT_EQ(line_.typed, "abc") << "the caller's keys wait for getKey";
    EXPECT_EQ(line_.sent, "") << "no chat, no macro";
    EXPECT_EQ(localKeysLeft(), c.local_left);
    EXPECT_EQ(s.doorInfo.flagS(), c.flag_s);
    EXPECT_EQ(s.lastKeyTicks, kStart) << "not activity";
  }
}

// Inside a wait the line may be full: the warning goes out only when the
// transmit ring takes all of it, so sending it never waits itself.
TEST_F(WaitWatchTest, TheWarningWaitsForRoomForAllOfIt) {
  test_support::FakeCallerLine ring(test_support::FakeCallerLine::Room::PortRing);
  serial::PortOps.reportError = &recordStatus;
  // A send that waited for room would time out on this clock, not hang.
  SteppingTicks stepping(kStart);
  test_support::useTime(&stepping);
  DoorState& s = doorState();
  s.port = &ring.port;
  ring.port.txSize = 1000;
  ring.port.txCount = static_cast<std::uint16_t>(1000 - kTwoMinuteWarning.size() + 1);
  s.doorInfo.setSecondsLeft(120);

  EXPECT_EQ(endOfWatch(), std::nullopt);
  EXPECT_EQ(ring.sent, "") << "one byte short of room";
  EXPECT_FALSE(s.warningGiven) << "still due";

  --ring.port.txCount;
  EXPECT_EQ(endOfWatch(), std::nullopt);
  EXPECT_EQ(ring.sent, kTwoMinuteWarning);
  EXPECT_TRUE(s.warningGiven);

  ring.sent.clear();
  ring.port.txCount = 0;
  EXPECT_EQ(endOfWatch(), std::nullopt);
  EXPECT_EQ(ring.sent, "") << "once";
  test_support::useTime(&ticks_);
}

// Output for a caller who reads nothing: the ring is full and stays full,
// so a character waits in drainOutput, whose abort check is the kit's. The
// end found there runs one shutdown; the shutdown's own drain (which must
// not end the call again) gives up at once when the caller is gone, and
// otherwise waits its 100 ticks for a caller who may still read.
TEST_F(WaitWatchTest, DrainsWatchTheCall) {
  struct Case {
    const char* name;
    bool drop_carrier;
    std::int32_t seconds_left;
    CallEnd end;
    std::int32_t written_seconds_left;
    bool shutdown_drain_waits;
  } cases[] = {
      {"the time runs out", false, 0, CallEnd::TimeUsedUp, 0, true},
      {"the caller hangs up", true, 3600, CallEnd::CarrierLost, 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeCallerLine ring(test_support::FakeCallerLine::Room::PortRing);
    serial::PortOps.reportError = &recordStatus;
    ring.port.txSize = ring.port.txCount = 100;
    ring.port.abortCheck = &drainAbortCheck;
    ring.carrierReadsLeft = c.drop_carrier ? 0 : -1;
    DoorState& s = doorState();
    s.port = &ring.port;
    s.shuttingDown = false;
    s.doorInfo.setSecondsLeft(c.seconds_left);
    fs::remove(root_ / "door" / "QVDOOR.3");
    // A key just now: the idle wait counts its quiet polls afresh, so the
    // drains below poll without sleeping.
    test_support::pushLocalKeys("r");
    localKeysLeft();
    SteppingTicks stepping(kStart, 5);
    test_support::useTime(&stepping);

    const std::optional<CallEnd> end = callEndOf([] { sendRaw("x"); });
    const std::int32_t waited = stepping.ticks() - kStart;
    test_support::useTime(&ticks_);

    EXPECT_EQ(end, c.end);
    const std::optional<DoorInfo> info = writtenDoorInfo();
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->secondsLeft(), c.written_seconds_left);
    EXPECT_EQ(info->carrierLost(), c.drop_carrier);
    if (c.shutdown_drain_waits) {
      EXPECT_GE(waited, kReleaseDrainTicks);
    } else {
      EXPECT_LT(waited, kReleaseDrainTicks);
    }
  }
}

// A display watches the call at every line, in a local call too (which has
// no drain): the end comes right after the first line.
TEST_F(WaitWatchTest, ADisplayIsWatchedAtEveryLine) {
  {
    std::ofstream out(root_ / "door" / "LONG.TXT", std::ios::binary);
    for (int i = 1; i <= 40; ++i) out << "line " << (i < 10 ? "0" : "") << i << "\r\n";
  }
  struct Case {
    const char* name;
    bool local_call;
    std::int32_t seconds_left;
    std::string local_keys;
    CallEnd end;
  } cases[] = {
      {"time used up in a local call", true, 0, "", CallEnd::TimeUsedUp},
      {"Alt-H in a remote call", false, 3600, extendedKey(kAltH), CallEnd::SysopExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DoorState& s = doorState();
    pc::resetVideoMemory(dos::screenRows());
    s.localColumn = 1;
    s.localRow = 1;
    s.shuttingDown = false;
    s.doorInfo.setLocalMode(c.local_call);
    s.doorInfo.setPageLength(200);
    s.doorInfo.setSecondsLeft(c.seconds_left);
    test_support::pushLocalKeys(c.local_keys);

    const std::optional<CallEnd> end = callEndOf([] { showDisplayFile("C:\\DOOR\\LONG.TXT"); });
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(screenText(1, 1, 7), "line 01");
    EXPECT_EQ(screenText(2, 1, 7), "       ") << "no second line";
  }

  // Hot keys typed during a display: the watch acts on Alt-S, and the
  // break poll (from the tenth line on) leaves the F1 behind it for getKey.
  DoorState& s = doorState();
  s.shuttingDown = false;
  s.doorInfo.setSecondsLeft(3600);
  s.doorInfo.setFlagS(false);
  test_support::pushLocalKeys(extendedKey(kAltS) + extendedKey(kF1));
  showDisplayFile("C:\\DOOR\\LONG.TXT");
  EXPECT_TRUE(s.doorInfo.flagS());
  EXPECT_EQ(localKeysLeft(), extendedKey(kF1));
}

}  // namespace
}  // namespace kit
