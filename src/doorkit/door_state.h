// DoorState: the door kit's state, one instance for the whole run.
//
// Start-up fills it (door_startup.h), the kit's routines read and change it
// during the call, shutdown writes the door information back from it.
// Local screen rows here are absolute (row 1 is the top of the screen);
// the console's are relative to its window.
#pragma once

#include <array>
#include <cstdint>

#include "base/counted_string.h"
#include "dos/checked_file.h"
#include "records/node_files.h"

namespace serial {
struct PortRecord;
}  // namespace serial

namespace kit {

using records::DoorInfo;
using records::NodeConfig;

struct DoorState {
  // Node and BBS.
  std::uint8_t nodeNumber = 0;           // 1..255, from the command line
  base::CountedString<80> bbsDirectory;  // SYSTEM, always ending with a backslash
  NodeConfig nodeConfig;                 // the kit's copy of CONFIG.<node>
  DoorInfo doorInfo;                     // the kit's copy of QVDOOR.<node>, written back
  dos::TextWriter captureFile;           // open exactly while doorInfo.captureOn()

  // The caller's port (the handle openPort sets); null in a local call.
  serial::PortRecord* port = nullptr;
  std::uint8_t portIndex = 0;  // nodeConfig.comPort - 1 (0 = COM1)

  // Call clock stamps, in BIOS ticks (18.2 a second).
  std::int32_t startTicks = 0;
  std::int32_t lastKeyTicks = 0;
  std::int32_t lastRefreshTicks = 0;

  bool warningGiven = false;  // the two-minute warning has been sent
  bool chatActive = false;    // a sysop chat is running
  bool lastKeyLocal = false;  // the last key came from the local keyboard
  // getKey ran the sysop chat or sent a sysop macro during its latest call;
  // line input and the Pause prompt stop waiting then.
  bool sysopInterrupted = false;

  // The call watch of waits (get_key.h, watchWait): it runs from the end of
  // start-up until shutdown begins, and never inside itself.
  bool callStarted = false;
  bool shuttingDown = false;
  bool watchingWait = false;

  // The More prompt's answer: N (stop the display), NS (non-stop). Display
  // files also set stopRequested on Ctrl-C.
  std::uint8_t stopRequested = 0;
  std::uint8_t nonStopRequested = 0;

  // Local cursor bookkeeping of the output routines.
  std::uint8_t localColumn = 0;           // 1..80
  std::uint8_t localRow = 0;              // absolute screen row
  std::uint8_t bottomRow = 0;             // last screen row
  std::uint8_t linesShown = 0;            // lines since the last clear or page prompt
  std::uint8_t charsShown = 0;            // characters echoed by the latest colour-coded write
  base::CountedString<3> graphicsMode;    // "ANS" or "ASC"
  base::CountedString<1> lastBackground;  // background digit sent last; " " = forgotten

  // The one text buffer of display files: only one display runs at a time.
  static constexpr std::uint16_t kDisplayBufferBytes = 10000;
  std::array<std::uint8_t, kDisplayBufferBytes> displayBuffer{};

  // Local ANSI interpreter.
  std::uint8_t ansiState = 0;  // 0 text, 1 after ESC, 2 inside ESC [
  base::CountedString<10> ansiParameters;
  std::uint8_t savedColumn = 0;  // window-relative, 0 until the first save
  std::uint8_t savedRow = 0;
};

// The one instance (inline: the door's output asks for it on every piece
// of text it sends).
inline DoorState& doorState() {
  static DoorState state;
  return state;
}

}  // namespace kit
