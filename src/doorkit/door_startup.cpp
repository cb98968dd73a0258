#include "doorkit/door_startup.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "doorkit/call_clock.h"
#include "doorkit/callers_port.h"
#include "doorkit/door_state.h"
#include "doorkit/status_bar.h"
#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/log.h"
#include "dos/program.h"
#include "term/display_file.h"

namespace kit {

namespace {

constexpr std::size_t kArgumentCut = 80;
constexpr std::string_view kCrLf = "\r\n";

// The kit's messages start with a small square (code page 437 byte FEh) and a blank.
constexpr std::string_view kMark = "\xFE ";

// fileAccessMode while CONFIG.<node> is opened, and its default.
constexpr std::uint8_t kDenyNoneAccessMode = 0x42;
constexpr std::uint8_t kDefaultAccessMode = 0x02;

// Start-up only reads the node files, so it opens them for reading: a
// CONFIG the BBS keeps read-only does not end the door.
constexpr std::uint8_t kConfigOpen = dos::access::kRead | dos::access::kDenyNone;
constexpr std::uint8_t kDoorInfoOpen = dos::access::kRead;

std::string nodeText() { return base::numberText(doorState().nodeNumber); }

// Rows 1 and 2: painted in the bar's colours, then every field.
void drawStartupStatusBar() {
  drawStatusBar(BarKind::BarPaint);
  drawStatusBar(BarKind::BarFull);
}

// The node number of the argument (its first 80 characters), 1..255.
std::optional<std::uint8_t> nodeNumberOf(std::string_view argument) {
  const std::optional<std::int32_t> value = base::textToNumber(argument.substr(0, kArgumentCut));
  if (!value || *value < 1 || *value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(*value);
}

// SYSTEM cut to 80 characters, ending with a backslash unless empty.
base::CountedString<80> bbsDirectoryOfEnvironment() {
  base::CountedString<80> dir;
  dir = dos::environment("SYSTEM");
  if (!dir.empty() && dir[dir.length() - 1] != '\\') dir.push_back('\\');
  return dir;
}

std::string configFileNameOf(const base::CountedString<80>& bbs_directory, std::uint8_t node) {
  return bbs_directory.str() + "CONFIG." + base::numberText(node);
}

std::string doorInfoFileNameOf(const NodeConfig& config, std::uint8_t node) {
  return config.doorDirectory().str() + "\\QVDOOR." + base::numberText(node);
}

std::uint8_t readNodeNumber() {
  const std::optional<std::string> argument = dos::firstArgument();
  if (!argument) fatalError("Usage  : DOORNAME <Node Number>");
  const std::optional<std::uint8_t> node = nodeNumberOf(*argument);
  if (!node) fatalError(base::String255(std::string(kMark) + "Invalid Node Number!"));
  return *node;
}

void readBbsDirectory() {
  base::CountedString<80>& dir = doorState().bbsDirectory;
  dir = bbsDirectoryOfEnvironment();
  if (dir.empty()) {
    // The DOS example does not say how a Linux shell gives it, nor that
    // the drive needs a mapping.
    dos::writeExitNote(dos::hostSetExample("SYSTEM", "C:\\BBS", nodeText()));
    fatalError(base::String255(
        std::string(kMark) + "You Must have enviroment SYSTEM set to point to your bbs path!" +
        std::string(kCrLf) + std::string(kMark) + "Example: SET SYSTEM=C:\\BBS\\"));
  }
}

// One whole record of a node file, or false: nothing is shown and nothing
// ends the program.
bool readRecordQuietly(const std::string& name, std::uint8_t access, base::Bytes record) {
  dos::Handle handle{};
  if (dos::openFile(name, access, handle) != 0) return false;
  std::size_t got = 0;
  const std::uint16_t error = dos::readFile(handle, record.data(), record.size(), got);
  dos::closeFile(handle);
  return error == 0 && got == record.size();
}

void readNodeConfig() {
  DoorState& s = doorState();
  const std::string name = configFileName();
  if (!dos::fileExists(name)) {
    // The screen shows the DOS name; the sysop also needs the Linux path.
    dos::writeExitNote(dos::describeLookup(name));
    fatalError(base::String255(std::string(kMark) + "File Not Found: " +
                               base::upperCase(s.bbsDirectory) + "CONFIG." + nodeText()));
  }
  s.nodeConfig = NodeConfig{};
  dos::File file;
  dos::setFileAccessMode(kDenyNoneAccessMode);
  file.open(name, kConfigOpen);
  dos::setFileAccessMode(kDefaultAccessMode);
  file.readRecord(s.nodeConfig.span());
  file.close();
}

void readDoorInfo() {
  DoorState& s = doorState();
  const std::string name = doorInfoFileName();
  if (!dos::fileExists(name)) {
    dos::writeExitNote(dos::describeLookup(name));
    fatalError(base::String255(std::string(kMark) +
                               "File Not Found: " + base::upperCase(s.nodeConfig.doorDirectory()) +
                               "\\QVDOOR." + nodeText()));
  }
  dos::File file;
  dos::setFileAccessMode(kDefaultAccessMode);
  file.open(name, kDoorInfoOpen);
  file.readRecord(s.doorInfo.span());
  file.close();
}

void openCaptureFile() {
  const std::string name = captureFileName();
  dos::TextWriter& capture = doorState().captureFile;
  if (dos::fileExists(name)) {
    capture.append(name);
  } else {
    capture.create(name);
  }
}

// The door's window lies below the status bar when the bar is shown. The
// cursor goes back to the screen row where the BBS left it.
void setUpLocalWindow() {
  DoorState& s = doorState();
  s.localColumn = static_cast<std::uint8_t>(dos::cursorColumn());
  s.localRow = static_cast<std::uint8_t>(dos::cursorRow());
  s.bottomRow = static_cast<std::uint8_t>(dos::screenRows());

  const bool bar = s.doorInfo.statusBarShown();
  dos::setWindow(1, bar ? 3 : 1, 80, s.bottomRow);

  s.lastRefreshTicks = s.lastKeyTicks = dos::biosTicks();
  s.warningGiven = false;

  if (bar) {
    drawStartupStatusBar();
    dos::moveCursor(s.localColumn, s.localRow - 2);
  } else {
    // One row up, then a line end: column 1 of the recorded row.
    dos::moveCursor(s.localColumn, s.localRow - 1);
    dos::writeText(kCrLf);
  }
}

// A node file's text in quotes for the log: a '"' or '\' in it is shown as
// its escape, so the text cannot end the quotes or fake an escape of the
// log's safe display.
std::string logQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') {
      out += "\\x22";
    } else if (c == '\\') {
      out += "\\x5C";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void logCallStart() {
  const DoorState& s = doorState();
  const std::string node = "node " + nodeText() + ": ";
  std::string line = node + "call from " + logQuoted(s.doorInfo.callerName().view());
  std::string about;
  // The caller detail is a board's name only when a door server says the
  // caller came through one; a BBS's own detail (a real name, a place) is
  // no board's.
  const auto detail = s.doorInfo.callerDetail();
  if (!detail.empty() && !dos::environment("ARTDESK_BOARD").empty()) {
    about = "board " + logQuoted(detail.view());
  }
  const std::string peer =
      s.doorInfo.localMode() ? std::string() : dos::comPeerAddress(s.portIndex + 1);
  if (!peer.empty()) about += (about.empty() ? "peer " : ", peer ") + peer;
  if (!about.empty()) line += " (" + about + ")";
  dos::writeLog(line);
  dos::setEndingLogLine(node + "call ended: ");
}

const char* logReason(CallEnd reason) {
  switch (reason) {
    case CallEnd::CarrierLost:
    case CallEnd::HangUp:
      return "carrier";
    case CallEnd::TimeUsedUp:
      return "time";
    case CallEnd::Inactive:
      return "inactivity";
    case CallEnd::SysopExit:
      return "sysop";
    case CallEnd::Quit:
      return "quit";
  }
  return "quit";
}

}  // namespace

std::string configFileName() {
  return configFileNameOf(doorState().bbsDirectory, doorState().nodeNumber);
}

std::string doorInfoFileName() {
  return doorInfoFileNameOf(doorState().nodeConfig, doorState().nodeNumber);
}

std::optional<int> comPortOfTheCall() {
  const std::optional<std::string> argument = dos::firstArgument();
  if (!argument) return std::nullopt;
  const std::optional<std::uint8_t> node = nodeNumberOf(*argument);
  if (!node) return std::nullopt;
  const base::CountedString<80> bbs_directory = bbsDirectoryOfEnvironment();
  if (bbs_directory.empty()) return std::nullopt;
  NodeConfig config;
  if (!readRecordQuietly(configFileNameOf(bbs_directory, *node), kConfigOpen, config.span())) {
    return std::nullopt;
  }
  DoorInfo info;
  if (!readRecordQuietly(doorInfoFileNameOf(config, *node), kDoorInfoOpen, info.span())) {
    return std::nullopt;
  }
  if (info.localMode()) return 0;
  return config.comPort();
}

std::string captureFileName() {
  return doorState().nodeConfig.captureDirectory().str() + "\\QVCAP" + nodeText() + ".CAP";
}

void fatalError(const base::String255& reason) {
  dos::writeExitMessage(kKitBanner);
  std::string_view rest = reason.view();
  for (;;) {
    const std::size_t end = rest.find(kCrLf);
    dos::writeExitMessage(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + kCrLf.size());
  }
  dos::exitProgram(0);
}

void startDoor() {
  // Before anything can show a display file.
  bindSharedTextDevice();
  DoorState& s = doorState();
  s.startTicks = dos::biosTicks();
  s.nodeNumber = readNodeNumber();
  readBbsDirectory();
  readNodeConfig();
  readDoorInfo();
  if (s.doorInfo.captureOn()) openCaptureFile();
  if (!s.doorInfo.localMode()) bringUpPort();
  s.graphicsMode.assign(s.doorInfo.terminalMode() == "ANS" ? "ANS" : "ASC");
  setUpLocalWindow();
  // The call has started: from here the BBS's SIGHUP or SIGTERM hangs it
  // up (carrier loss, or the sysop's end in a local call), so the door
  // information still goes back to the BBS.
  dos::hangUpOnSignals();
  s.callStarted = true;
  logCallStart();
}

void endDoor(CallEnd reason) {
  dos::noteEnding(logReason(reason));
  DoorState& s = doorState();
  // From here no wait watches the call: the drain of releasePort below
  // must not end it a second time.
  s.shuttingDown = true;
  if (s.doorInfo.captureOn() && s.captureFile.isOpen()) s.captureFile.close();
  // A call that ended after its time ran out gives the BBS no debt: the
  // time written back is never below 0.
  s.doorInfo.setSecondsLeft(std::max<std::int32_t>(0, timeLeft()));

  // The BBS reads this record back after the call: it is written beside
  // the old one and put in its place only when whole, so a full disk or a
  // failed write leaves the BBS's record as it was.
  dos::File file;
  file.createReplacement(doorInfoFileName());
  file.writeRecord(s.doorInfo.span());
  file.commit();

  if (!s.doorInfo.localMode()) releasePort();
}

}  // namespace kit
