// The door kit's start-up and shutdown.
//
// startDoor runs once, before the application: it reads the node number and
// the BBS directory, both node files into DoorState, opens the capture file
// when the BBS asks for it, brings up the caller's port in a remote call,
// sets the local window below the status bar and starts the call clock.
// Every condition that makes the door unusable ends the program inside it
// with the fatal screen (exit code 0); a failed file operation is the
// runtime-error exit. endDoor writes the seconds left back into QVDOOR.<node>
// and releases the port; its caller then ends the program with exit code 0.
#pragma once

#include <string>
#include <string_view>

#include "base/counted_string.h"

namespace kit {

// The first line of the fatal screen.
inline constexpr std::string_view kKitBanner = "BrackvelArtDesk";

void startDoor();

// Shows the fatal screen (the banner and the reason, whose lines are
// separated by CR LF) on the local console and ends the program with exit
// code 0. QVDOOR.<node> is not written.
[[noreturn]] void fatalError(const base::String255& reason);

void endDoor();

// Node file names as start-up builds them from DoorState.
std::string configFileName();    // bbsDirectory + "CONFIG." + node
std::string doorInfoFileName();  // nodeConfig.doorDirectory + "\QVDOOR." + node
std::string captureFileName();   // nodeConfig.captureDirectory + "\QVCAP" + node + ".CAP"

}  // namespace kit
