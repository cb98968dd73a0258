// The roster's two screens: the numbered artist list (menu entry 3 and the
// request screen) and the registration of the caller as a new artist
// (menu entry 4).
//
//   listArtists(appState().roster);   // "  01. Name  Group    02. ..."
//   registerArtist(appState().roster);  // on success the list is reloaded
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/roster.h"

namespace app {

// One list entry, colour-coded: 37 visible characters (two blanks, two
// digits, a full stop, a blank, the name and the group in 15 each, with a
// blank between them). Name and group show as they are stored: their
// codes do not act (kit::inertText).
std::string artistEntry(std::uint16_t number, std::string_view name, std::string_view group);

// Two entries to a screen line; with an odd count the last line is left
// open for the caller of listArtists to end.
void listArtists(const ArtistList& list);

// Asks for group and motto and appends the caller as an artist. Refused
// (nothing written) when either is empty or the caller's name, cut to 30,
// is already in the list.
void registerArtist(ArtistList& list);

}  // namespace app
