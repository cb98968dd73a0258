/*
 * Turns the JAM options, or failing them the inherited environment, into NAME=value lines for the
 * door. A path given with --jam goes through jamAreaPath, which refuses it with a reason or hands
 * its absolute form to jamSettings. An inherited path skips those checks and is at most made
 * absolute. Nothing is written to disk or to the process's own environment; the caller applies the
 * result.
 */
#include "launch/jam_settings.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "records/jam.h"
#include "tool_support.h"

namespace tools {

namespace fs = std::filesystem;

namespace {

// The cast matters where char is signed: a byte such as E9h would be negative, compare below 20h
// and be refused as a control character.
bool isControl(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7F;
}

}  // namespace

fs::path absoluteFromHere(const fs::path& path) {
  std::error_code ec;
  const fs::path whole = path.is_absolute() ? path : fs::absolute(path, ec);
  // Reached only for a relative path whose current directory cannot be had; the path then comes
  // back still relative.
  if (ec) return path;
  fs::path out;
  for (const fs::path& step : whole) {
    if (step != ".") out /= step;
  }
  return out;
}

std::optional<fs::path> jamAreaPath(std::string_view given, std::string& why) {
  const std::string text(given);
  // Repeated in messages as the readers show stored text: never raw.
  // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on "'" + string.
  std::string quoted = "'";
  quoted += shown(text, textFormFor(2));
  quoted += '\'';
  if (given.empty()) {
    why = "give the area's path without its extension, e.g. /srv/bbs/msgs/artreq";
    return std::nullopt;
  }
  if (std::any_of(given.begin(), given.end(), isControl)) {
    why = quoted + " holds a control character";
    return std::nullopt;
  }
  const fs::path path(text);
  // The last step is empty for "msgs/", so a trailing slash is caught here along with "." and
  // "..".
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") {
    why = quoted + " names a directory; give the area's base name in it, e.g. " +
          shown((path / "artreq").lexically_normal().string(), textFormFor(2));
    return std::nullopt;
  }
  // Only the last extension counts: "artreq.jhr" is refused, while "artreq.v2" stays a valid base
  // name.
  const std::string extension = upperCase(name.extension().string());
  for (const std::string_view known :
       {records::jam::kHeaderExtension, records::jam::kTextExtension, records::jam::kIndexExtension,
        records::jam::kLastReadExtension}) {
    if (extension == upperCase(known)) {
      why = quoted + " is one of the area's files; give its path without the extension: " +
            shown(fs::path(path).replace_extension().string(), textFormFor(2));
      return std::nullopt;
    }
  }
  // Made absolute before the parent is taken, since a bare "artreq" has an empty parent; from
  // /srv/bbs the directory looked at is /srv/bbs.
  const fs::path area = absoluteFromHere(path);
  const fs::path dir = area.parent_path();
  std::error_code ec;
  const PathKind kind = pathKind(dir, ec);
  if (kind != PathKind::kDirectory) {
    why = "the area's directory " + shown(dir.string(), textFormFor(2)) +
          (kind == PathKind::kMissing ? " does not exist"
           : kind == PathKind::kOther ? " is not a directory"
                                      : " cannot be looked at: " + ec.message());
    return std::nullopt;
  }
  return area;
}

std::vector<std::string> jamSettings(const fs::path& area, bool only) {
  std::vector<std::string> settings = {std::string(kJamVariable) + "=" + area.string()};
  if (only) settings.push_back(std::string(kJamOnlyVariable) + "=1");
  return settings;
}

std::optional<JamLaunch> jamLaunchSettings(const std::optional<std::string>& jam_argument,
                                           bool jam_only, std::string& error) {
  JamLaunch launch;
  const char* inherited_jam = std::getenv(std::string(kJamVariable).c_str());
  // A variable set to nothing counts as unset, so it cannot satisfy --jam-only.
  const bool jam_inherited = inherited_jam != nullptr && *inherited_jam != '\0';
  if (jam_argument) {
    std::string why;
    const auto area = jamAreaPath(*jam_argument, why);
    if (!area) {
      error = "--jam: " + why;
      return std::nullopt;
    }
    launch.settings = jamSettings(*area, jam_only);
    launch.cleared.push_back(kJamOnlyVariable);
    return launch;
  }
  if (jam_only && !jam_inherited) {
    error = "--jam-only needs --jam PATH (or ARTDESK_JAM set)";
    return std::nullopt;
  }
  // An absolute inherited path adds no line, as it needs no rewriting.
  if (jam_inherited && inherited_jam[0] != '/') {
    launch.settings.push_back(std::string(kJamVariable) + "=" +
                              absoluteFromHere(inherited_jam).string());
  }
  if (jam_only) launch.settings.push_back(std::string(kJamOnlyVariable) + "=1");
  return launch;
}

}  // namespace tools
