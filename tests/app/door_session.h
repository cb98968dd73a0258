// A local call of the request door on node 3, for the screen tests.
//
// On top of the scratch BBS tree (app_files.h): the headless console, the
// display-file device bound as start-up binds it, a local call in ASCII
// mode (colour codes send nothing, so what the caller would see is the
// plain text), capture on into C:\CAP.TXT (the transcript), an hour left on
// a clock that stands still, and the application's state for the caller
// "Ann Vel". Keys are typed on the local keyboard with type().
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/roster.h"
#include "app_files.h"
#include "base/text.h"
#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "support/dos_testing.h"
#include "support/kit_call.h"

namespace app_test {

constexpr std::string_view kCaller = "Ann Vel";

// What the menu prompt shows (its colour codes send nothing in ASCII mode).
constexpr std::string_view kMenuPromptShown =
    "BrackvelArtDesk Options. Enter Your Choice: (1-5) >: ";

// The Pause prompt in the transcript: its 27 characters, then each erased
// with BS blank BS (the capture file gets a backspace unexpanded).
inline std::string pauseShown() {
  std::string s = "(Pause)...Space to Resume: ";
  for (int i = 0; i < 27; ++i) s += "\b \b";
  return s;
}

// One entry of the artist list as shown: 37 characters.
inline std::string entryShown(int number, std::string_view name, std::string_view group) {
  return "  " + base::twoDigits(static_cast<std::uint16_t>(number)) + ". " +
         base::fitText(name, 15) + " " + base::fitText(group, 15);
}

class DoorSession : public test_support::KitCallTest<AppFiles> {
 protected:
  void SetUp() override {
    KitCallTest::SetUp();
    dos::moveCursor(1, 1);
    test_support::useDateTime(&clock_);

    kit::DoorState& s = kit::doorState();
    s.nodeNumber = 3;
    s.nodeConfig.setDoorDirectory(kDoorDirectory);
    s.doorInfo.setLocalMode(true);
    s.doorInfo.setPageLength(24);
    s.doorInfo.setCaptureOn(true);
    s.captureFile.create("C:\\CAP.TXT");
    s.graphicsMode.assign("ASC");
    s.localColumn = 1;
    s.localRow = 1;
    s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = ticks_.ticks();

    app::AppState& a = app::appState();
    a.nodeText.assign("3");
    a.appNodeConfig.setDoorDirectory(kDoorDirectory);
    a.appDoorInfo.setCallerName(kCaller);
    a.appDoorInfo.setMessageDirectory(kMessageDirectory);
  }

  static void type(std::string_view keys) { test_support::pushLocalKeys(keys); }

  // Everything sent so far.
  std::string transcript() {
    kit::doorState().captureFile.flush();
    return read("CAP.TXT");
  }

  // The roster file, oldest registration first, loaded as at start.
  void setRoster(const std::vector<app::ArtistRecord>& oldest_first) {
    write("DOOR/Brackvel.Cnf", image(oldest_first));
    app::appState().roster = app::loadRoster(kDoorDirectory);
  }

  FixedClock clock_;
};

}  // namespace app_test
