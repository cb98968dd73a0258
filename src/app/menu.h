// The request door's main flow: after the kit's start-up, the application
// starts (node records, roster), runs its numbered menu until the caller
// quits, and ends the door.
//
//   1 request a picture, 2 the bulletin of the last requests, 3 the artist
//   list, 4 register as an artist, 5 (or Enter alone) quit; anything else
//   shows the menu again.
//
//   kit::startDoor();
//   app::runApplication();  // never returns; exit code 0
#pragma once

#include <string_view>

namespace app {

inline constexpr std::string_view kMenuPrompt =
    "@X03BrackvelArtDesk Options. Enter Your Choice: @X07(@X051@X03-@X055@X07) >: ";

// One pass after another until the choice is 5; returns then.
void menuLoop();

// The end: the roster freed, the kit's shutdown, exit code 0.
[[noreturn]] void endApplication();

// startApplication, menuLoop, endApplication.
[[noreturn]] void runApplication();

}  // namespace app
