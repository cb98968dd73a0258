// AppState: the request door's global state, one instance for the whole
// run, and the start of the application (node text, node files, roster).
//
// The application keeps its own copies of the two node records, read once
// after the door kit's start-up and never written. Every file name of the
// application that carries the node (CONFIG, QVDOOR, tmpmsg) ends with
// nodeText, the decimal text of the node number the kit validated, so an
// argument such as "01" or "$0A" names the same files for both.
//
//   startApplication();  // nodeText, node records, roster
//   appState().roster ... appState().appDoorInfo.callerName() ...
#pragma once

#include <string_view>

#include "app/roster.h"
#include "base/counted_string.h"
#include "records/node_files.h"

namespace app {

struct AppState {
  base::String255 nodeText;           // the node number in decimal, as the kit names its files
  records::NodeConfig appNodeConfig;  // CONFIG.<node>, read once at start
  records::DoorInfo appDoorInfo;      // QVDOOR.<node>, read once at start
  ArtistList roster;                  // empty until loaded
  base::String255 inputLine;          // the last line the menu (or a request's details) read
  char menuChoice = 0;                // first character of the menu's input line this pass
};

// The one instance.
AppState& appState();

// Reads SYSTEM + "\Config." + node into appNodeConfig, then doorDirectory +
// "\Qvdoor." + node into appDoorInfo. No existence test: a failure to open,
// read or close either is the runtime-error exit.
void readNodeFiles(std::string_view node_text);

// The application's start, after the kit's: nodeText from the kit's node
// number, both node records, then the roster of doorDirectory.
void startApplication();

}  // namespace app
