// The words the launchers' refusals are made of, so that every refusal
// says why and what fixes it in one line: who a user is, a path as one
// word of a shell command, this very command line as the sysop would type
// it again (for "run it as that user"), and why this user may not write
// into a directory or file of the home, with the command that fixes it.
//
//   tools::userText(102)              // "artdesk (uid 102)"
//   tools::shellWord("/srv/my bbs")   // "'/srv/my bbs'"
//   tools::commandLineText()          // "artdesk-sysop rlogin --home /var/lib/artdesk"
//   tools::unwritable("/srv/bbs", true)
//     // "nobody (uid 65534) may not write to it (it belongs to root, mode 0755);
//     //  fix it with: chown nobody /srv/bbs"
//   tools::unreachable("/root/bbs")
//     // "nobody (uid 65534) may not enter /root (it belongs to root, mode 0700);
//     //  fix it with: chmod o+x /root, or give another home"
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The user's name, or its number when it has none.
std::string userName(uid_t uid);
// "artdesk (uid 102)", or "uid 102" when the user has no name.
std::string userText(uid_t uid);
// The text as one word of a shell command: as it is when it holds only
// characters no shell reads specially, else in single quotes.
std::string shellWord(std::string_view text);
// This process's arguments (argv[0] as it was run) as shell words with
// blanks between them, shown as the sysop's stderr takes text.
std::string commandLineText();
// The mode bits as four octal digits: "0755".
std::string modeText(mode_t mode);

// Why the user this process runs as may not write to `path` (a directory:
// nor enter it), and the fix, as the end of a line after "PATH: "; nothing
// when it may. EACCES names the owner and the mode and gives the chown or
// chmod; a read-only file system says so, and where a service's sandbox
// makes one writable.
std::optional<std::string> unwritable(const std::filesystem::path& path, bool directory);
// Why this user cannot reach `path`: the first directory on the way that
// it may not enter, its owner and mode and the chmod that lets it through,
// as the end of a line after "PATH: "; nothing when every one lets it in.
std::optional<std::string> unreachable(const std::filesystem::path& path);

}  // namespace tools
