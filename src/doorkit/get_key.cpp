#include "doorkit/get_key.h"

#include <cstddef>
#include <optional>
#include <string>

#include "doorkit/call_clock.h"
#include "doorkit/door_startup.h"
#include "doorkit/door_state.h"
#include "doorkit/status_bar.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/program.h"
#include "serial/port_ops.h"
#include "serial/port_routines.h"
#include "serial/tick_timer.h"
#include "term/output.h"

namespace kit {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// Scan codes of the local keyboard's hot keys (after a 0 byte).
namespace scan {
constexpr std::uint8_t kAltQ = 0x10;
constexpr std::uint8_t kAltA = 0x1E;
constexpr std::uint8_t kAltS = 0x1F;
constexpr std::uint8_t kAltF = 0x21;
constexpr std::uint8_t kAltH = 0x23;
constexpr std::uint8_t kAltX = 0x2D;
constexpr std::uint8_t kAltC = 0x2E;
constexpr std::uint8_t kF1 = 0x3B;
constexpr std::uint8_t kF10 = 0x44;
constexpr std::uint8_t kPgUp = 0x49;
constexpr std::uint8_t kPgDn = 0x51;
constexpr std::uint8_t kShiftF1 = 0x54;  // Shift-F1..F10, then Ctrl-F1..F10:
constexpr std::uint8_t kCtrlF10 = 0x67;  // one run of twenty macro keys
}  // namespace scan

void normalExit(CallEnd) { dos::exitProgram(0); }

CallExit callExit = &normalExit;

[[noreturn]] void endCall(CallEnd reason) {
  DoorState& s = doorState();
  if (reason == CallEnd::CarrierLost) s.doorInfo.setCarrierLost(true);
  endDoor(reason);
  callExit(reason);
  dos::exitProgram(0);
}

// The port is there in every remote call once start-up has brought it up;
// without one there is no line to look at.
serial::PortRecord* callersLine() {
  const DoorState& s = doorState();
  return s.doorInfo.localMode() ? nullptr : s.port;
}

// A caller's ESC usually starts a cursor-key sequence (ESC [ A): the two
// bytes after it are taken and dropped, each waited for about a second at
// most; once one has not come, the next is not waited for. A dropped
// carrier ends the wait too; the next poll's carrier test ends the call.
// Between its looks the wait sleeps in the keyboard test until the line
// moves or the timer runs out (timerExpired notes its tick for that test).
void dropEscapeTail(serial::PortRecord* port) {
  for (int i = 0; i < 2; ++i) {
    serial::TickTimer timer;
    serial::startTimer(timer, kEscapeTailWaitTicks);
    while (!serial::PortOps.charReady(port)) {
      if (!serial::carrierDetect(port) || serial::timerExpired(timer)) return;
      dos::waitForDevices();
    }
    std::uint8_t dropped = 0;
    serial::PortOps.getChar(port, dropped);
    dos::inputTaken();
  }
}

void redrawFlags() {
  if (doorState().doorInfo.statusBarShown()) drawStatusBar(BarKind::BarFlags);
}

void toggleCapture() {
  DoorState& s = doorState();
  s.doorInfo.setCaptureOn(!s.doorInfo.captureOn());
  if (s.doorInfo.captureOn()) {
    const std::string name = captureFileName();
    if (dos::fileExists(name)) {
      s.captureFile.append(name);
    } else {
      s.captureFile.create(name);
    }
  } else if (s.captureFile.isOpen()) {
    s.captureFile.close();
  }
}

// The bar comes and goes without moving the cursor on the screen: its
// window-relative row shifts by the bar's two rows.
void toggleStatusBar() {
  DoorState& s = doorState();
  const bool show = !s.doorInfo.statusBarShown();
  s.doorInfo.setStatusBarShown(show);
  const int x = dos::cursorColumn();
  const int y = dos::cursorRow();
  if (show) {
    setLocalWindow();
    drawStatusBar(BarKind::BarPaint);
    drawStatusBar(BarKind::BarFull);
    dos::moveCursor(x, y - 2);
  } else {
    dos::setWindow(1, 1, 80, s.bottomRow);
    drawStatusBar(BarKind::BarErase);
    dos::moveCursor(x, y + 2);
  }
}

void actOnHotKey(std::uint8_t code) {
  DoorState& s = doorState();
  DoorInfo& info = s.doorInfo;
  switch (code) {
    case scan::kAltQ:
      toggleCapture();
      redrawFlags();
      return;
    case scan::kAltA:
      s.graphicsMode.assign(s.graphicsMode == "ANS" ? "ASC" : "ANS");
      redrawFlags();
      return;
    case scan::kAltS:
      info.setFlagS(!info.flagS());
      redrawFlags();
      return;
    case scan::kAltF:
      info.setFlagF(!info.flagF());
      redrawFlags();
      return;
    case scan::kAltC:
      info.setFlagC(!info.flagC());
      redrawFlags();
      return;
    case scan::kAltH:
    case scan::kAltX:
      endCall(CallEnd::SysopExit);
    case scan::kF1:
      s.sysopInterrupted = true;
      s.chatActive = !s.chatActive;
      sysopChat();
      s.sysopInterrupted = true;
      return;
    case scan::kF10:
      toggleStatusBar();
      return;
    case scan::kPgUp:
      adjustTime(kTimeStepSeconds);
      return;
    case scan::kPgDn:
      adjustTime(-kTimeStepSeconds);
      return;
    default:
      break;
  }
  if (code >= scan::kShiftF1 && code <= scan::kCtrlF10) {
    sendColourText(s.nodeConfig.sysopMacro(static_cast<std::size_t>(code - scan::kShiftF1)).view());
    s.sysopInterrupted = true;
  }
  // Cursor keys and every other extended key are swallowed.
}

std::uint8_t readLocalKey() { return static_cast<std::uint8_t>(dos::readKey()); }

// F1 and the twenty macro keys send text to the caller, and the chat waits
// for keys: a wait leaves them to getKey and takes every other extended key.
bool actsWithoutText(std::uint8_t scan) {
  return scan != scan::kF1 && (scan < scan::kShiftF1 || scan > scan::kCtrlF10);
}

// Tells the idle wait when the watch has something to do next, so a door
// waiting for a key sleeps until then (or until a key) and no longer.
void wakeWhenDue(std::int32_t now) {
  const DoorState& s = doorState();
  const DueReadings readings{now,
                             s.startTicks,
                             s.doorInfo.secondsLeft(),
                             s.lastKeyTicks,
                             s.lastRefreshTicks,
                             s.warningGiven,
                             s.doorInfo.statusBarShown() && dos::sysopScreenWatched()};
  const std::int32_t ahead = ticksUntilDue(readings);
  if (ahead > 0)
    dos::wakeKeyboardTestAt(dos::microsecondsAtTicks((now + ahead) % dos::kTicksPerDay));
}

// What a poll does with the clock after its key, in getKey and in a wait
// alike. Inside a wait the counter is read once (a display watches every
// line, and each reading pumps the lines, which would cut the line's
// gathering of streamed output short), and the warning goes out only when
// the ring takes all of it at once, so sending it never waits for the line.
void actOnClock(bool in_wait) {
  DoorState& s = doorState();
  WatchReadings readings;
  std::int32_t now = 0;
  if (in_wait) {
    now = dos::biosTicks();
    readings = {timeLeftAt(now), idleTimeLeftAt(now), refreshTimeLeftAt(now), s.warningGiven};
  } else {
    // Three readings, as ever; the last one also times the next wake-up.
    readings.timeLeft = timeLeft();
    readings.idleTimeLeft = idleTimeLeft();
    now = dos::biosTicks();
    readings.refreshTimeLeft = refreshTimeLeftAt(now);
    readings.warningGiven = s.warningGiven;
  }
  const WatchDecision d = watchCall(readings);
  if (d.endForTime) endCall(CallEnd::TimeUsedUp);
  if (d.sendWarning) {
    serial::PortRecord* line = callersLine();
    if (!in_wait || line == nullptr || serial::txFree(line) >= kTwoMinuteWarning.size()) {
      s.warningGiven = true;
      sendColourText(kTwoMinuteWarning);
    }
  }
  if (d.rearmWarning) s.warningGiven = false;
  if (d.endForInactivity) endCall(CallEnd::Inactive);
  if (d.refreshClock) {
    if (s.doorInfo.statusBarShown()) {
      drawStatusBar(BarKind::BarClock);
      dos::outputWhileIdle();
    }
    if (!in_wait) now = dos::biosTicks();
    s.lastRefreshTicks = now;
  }
  wakeWhenDue(now);
}

// Marks the watch of a wait as running for its lifetime (a test's call exit
// throws out of it).
class WatchingWait {
 public:
  explicit WatchingWait(bool& flag) : flag_(flag) { flag_ = true; }
  ~WatchingWait() { flag_ = false; }
  WatchingWait(const WatchingWait&) = delete;
  WatchingWait& operator=(const WatchingWait&) = delete;

 private:
  bool& flag_;
};

}  // namespace

WatchDecision watchCall(const WatchReadings& r) {
  WatchDecision d;
  if (r.timeLeft <= 0) {
    d.endForTime = true;
    return d;
  }
  d.sendWarning = r.timeLeft <= kWarningSeconds && !r.warningGiven;
  d.rearmWarning = r.timeLeft > kWarningSeconds && r.warningGiven;
  d.endForInactivity = r.idleTimeLeft <= 0;
  d.refreshClock = !d.endForInactivity && r.refreshTimeLeft <= 0;
  return d;
}

std::int32_t ticksUntilDue(const DueReadings& r) {
  std::int64_t earliest = 0;
  // `seconds` after `stamp`, as many ticks ahead of now (none when due).
  auto consider = [&](std::int32_t stamp, std::int64_t seconds) {
    if (seconds <= 0 || seconds > dos::kTicksPerDay) return;
    std::int64_t elapsed = static_cast<std::int64_t>(r.nowTicks) - stamp;
    // A stamp far ahead was taken before midnight; one just ahead was taken
    // after the reading, and counts from itself.
    if (elapsed < -dos::kTicksPerDay / 2) elapsed += dos::kTicksPerDay;
    const std::int64_t ahead = ticksForSeconds(static_cast<std::int32_t>(seconds)) - elapsed;
    if (ahead > 0 && (earliest == 0 || ahead < earliest)) earliest = ahead;
  };
  consider(r.startTicks, r.secondsLeft);
  if (!r.warningGiven) consider(r.startTicks, std::int64_t{r.secondsLeft} - kWarningSeconds);
  consider(r.lastKeyTicks, kIdleLimitSeconds);
  if (r.barClockSeen) consider(r.lastRefreshTicks, kRefreshPeriodSeconds);
  return static_cast<std::int32_t>(earliest);
}

void setCallExit(CallExit exit) { callExit = exit != nullptr ? exit : &normalExit; }

void adjustTime(std::int16_t seconds) {
  DoorInfo& info = doorState().doorInfo;
  info.setSecondsLeft(static_cast<std::int32_t>(static_cast<std::uint32_t>(info.secondsLeft()) +
                                                static_cast<std::uint32_t>(seconds)));
  if (info.statusBarShown()) drawStatusBar(BarKind::BarClock);
}

char getKey() {
  DoorState& s = doorState();
  s.sysopInterrupted = false;
  std::uint8_t key = 0;

  serial::PortRecord* line = callersLine();
  if (line != nullptr && !serial::carrierDetect(line)) endCall(CallEnd::CarrierLost);
  // A local call has no carrier to lose: the BBS's hang-up ends it as the
  // sysop's Alt-H does (a remote call sees the hang-up as carrier loss).
  if (s.doorInfo.localMode() && dos::hangUpRequested()) endCall(CallEnd::HangUp);

  if (line != nullptr && serial::PortOps.charReady(line)) {
    serial::PortOps.getChar(line, key);
    dos::inputTaken();
    s.lastKeyLocal = false;
    if (key == kEsc) dropEscapeTail(line);
  }

  // The local keyboard wins: a caller's character taken above is lost.
  if (dos::keyPressed()) {
    key = readLocalKey();
    s.lastKeyLocal = true;
    if (key == kEsc && s.chatActive) {
      s.sysopInterrupted = true;
      s.chatActive = false;
      sysopChat();
    } else if (key == 0 && dos::keyPressed()) {
      actOnHotKey(readLocalKey());
    }
  }

  // Hot keys and other extended keys are not activity.
  if (key != 0) s.lastKeyTicks = dos::biosTicks();

  actOnClock(false);
  return static_cast<char>(key);
}

void watchWait() {
  DoorState& s = doorState();
  if (!s.callStarted || s.shuttingDown || s.watchingWait) return;
  const WatchingWait running(s.watchingWait);

  serial::PortRecord* line = callersLine();
  if (line != nullptr && !serial::carrierDetect(line)) endCall(CallEnd::CarrierLost);
  if (s.doorInfo.localMode() && dos::hangUpRequested()) endCall(CallEnd::HangUp);

  // A hot key is taken wherever it waits in the buffer: the keys before it
  // belong to whoever reads keys next, and a wait that stalls (a caller who
  // stopped reading) may not reach that reader for a long while, so a hot
  // key behind a typed letter, F1 or a macro key would wait with them.
  // Those stay queued, in order.
  if (const std::optional<std::uint8_t> hot = dos::takeExtendedKey(&actsWithoutText)) {
    s.lastKeyLocal = true;
    actOnHotKey(*hot);
  }

  actOnClock(true);
}

bool drainAbortCheck() {
  dos::waitForDevices();
  if (doorState().shuttingDown) {
    serial::PortRecord* line = callersLine();
    return line != nullptr && !serial::carrierDetect(line);
  }
  watchWait();
  return false;
}

}  // namespace kit
