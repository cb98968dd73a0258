// Menu entry 1: a picture request to one artist of the roster, or to all
// artists at once.
//
// The caller picks the artist by number (the all-artists entry comes after
// the roster), types a title and any number of detail lines, and confirms.
// The text is composed in the node's temporary message file "tmpmsg." +
// node; a saved request becomes one message per addressed artist and an
// entry of the request log. The temporary file is deleted afterwards,
// saved or not, whenever the answer was a number.
//
//   requestPicture(appState().roster);
#pragma once

#include <string>

#include "app/request_log.h"
#include "app/roster.h"

namespace app {

// "tmpmsg." + the node text.
std::string temporaryMessageName();

// The addressee of a request to all artists.
ArtistRecord allArtistsRecord();

void requestPicture(const ArtistList& roster);

// Shows the artist, reads title and detail lines and writes the temporary
// message file; fills requester, artist and title of the request. The
// detail lines are read into appState().inputLine, which is empty after.
void composeRequest(const ArtistRecord& artist, RequestRecord& request);

}  // namespace app
