// The JAM area options of door32 and node make (--jam PATH, --jam-only),
// checked one way for both, and the settings lines they give the door.
//
// An area is named by its base path, the four files' path without their
// extension. The door runs in another directory than the tool, so the path
// it gets is absolute: a relative one is put after the tool's current
// directory.
//
//   std::string why;
//   const auto area = tools::jamAreaPath("msgs/artreq", why);  // run in /srv/bbs
//   // *area == "/srv/bbs/msgs/artreq" (when /srv/bbs/msgs is a directory)
//   tools::jamSettings(*area, true) == {"ARTDESK_JAM=/srv/bbs/msgs/artreq", "ARTDESK_JAM_ONLY=1"}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

inline constexpr std::string_view kJamVariable = "ARTDESK_JAM";
inline constexpr std::string_view kJamOnlyVariable = "ARTDESK_JAM_ONLY";

// The absolute base path of an area, or nothing (and `why`, one phrase)
// when the text is no such path: empty, holding a control character (the
// settings are lines of text), naming a directory ("msgs/", "."), naming
// one of the area's files (an extension .jhr, .jdt, .jdx or .jlr in any
// letter case), or in a directory that does not exist.
std::optional<std::filesystem::path> jamAreaPath(std::string_view given, std::string& why);

// A path put after the current directory when it is relative, with its
// "." steps left out ("./a" in /srv gives "/srv/a"); ".." steps are kept,
// since a link before them decides where they lead.
std::filesystem::path absoluteFromHere(const std::filesystem::path& path);

// The door's settings for the area: ARTDESK_JAM=PATH, and ARTDESK_JAM_ONLY=1
// when the board's own message base is not to be written.
std::vector<std::string> jamSettings(const std::filesystem::path& area, bool only);

// The JAM settings a launcher gives the door: from its --jam PATH and
// --jam-only, else from its own environment (ARTDESK_JAM made absolute the
// same way, ARTDESK_JAM_ONLY=1 with --jam-only), and the variables to clear
// from the environment it passes on (ARTDESK_JAM_ONLY with --jam, so both
// bases are written unless --jam-only says otherwise). Nothing, and
// `error` ("--jam: ..." or "--jam-only needs ..."), when they do not fit.
struct JamLaunch {
  std::vector<std::string> settings;
  std::vector<std::string_view> cleared;
};
std::optional<JamLaunch> jamLaunchSettings(const std::optional<std::string>& jam_argument,
                                           bool jam_only, std::string& error);

}  // namespace tools
