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
//
// With the log on (ARTDESK_LOG, dos/log.h), the end of start-up writes the
// call's first line, and arms its ending line:
//   node 3: call from "Ann Caller" (board "The Ink Well", peer 192.0.2.1)
//   node 3: call ended: quit
// The board is the caller detail of QVDOOR when it is not empty and
// ARTDESK_BOARD is set (the door servers set it for a caller that came
// through a board of their boards file), the peer the address of a remote
// call's line when that is a TCP/IP socket; without them the line is
//   node 3: call from "Ann Caller"
// The
// quoted texts show '"' and '\' as \x22 and \x5C besides the log's safe
// display, so a name can neither close its quotes nor fake an escape.
// endDoor notes the reason of the ending line; a runtime error or an
// ending signal puts theirs in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/counted_string.h"

namespace kit {

// The first line of the fatal screen.
inline constexpr std::string_view kKitBanner = "BrackvelArtDesk";

void startDoor();

// The COM port the call will talk through, read from the node files before
// startDoor reads them, so the machine opens that port's line alone: the
// node's comPort (1..8 a COM port, any other number none the machine has),
// 0 for a local call; nothing when the node files do not say (no node
// number, SYSTEM unset, a node file missing or shorter than its record),
// where startDoor then ends on its screen for that before any port. Quiet:
// nothing is shown and nothing ends the program here.
//   dos::openComLine(kit::comPortOfTheCall());
std::optional<int> comPortOfTheCall();

// Why a call ended: getKey's endings (get_key.h) and the caller's Quit,
// in the log's ending line: carrier, time, inactivity, sysop, carrier
// again for HangUp (the BBS's hang-up of a local call, which ends it as
// the sysop's Alt-H does), quit.
enum class CallEnd : std::uint8_t { CarrierLost, TimeUsedUp, Inactive, SysopExit, HangUp, Quit };

// Shows the fatal screen (the banner and the reason, whose lines are
// separated by CR LF) on the local console and ends the program with exit
// code 0. QVDOOR.<node> is not written.
[[noreturn]] void fatalError(const base::String255& reason);

void endDoor(CallEnd reason);

// Node file names as start-up builds them from DoorState.
std::string configFileName();    // bbsDirectory + "CONFIG." + node
std::string doorInfoFileName();  // nodeConfig.doorDirectory + "\QVDOOR." + node
std::string captureFileName();   // nodeConfig.captureDirectory + "\QVCAP" + node + ".CAP"

}  // namespace kit
