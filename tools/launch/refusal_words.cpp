/*
 * Builds the pieces of one-line refusals: names, modes and paths as text, and two questions that
 * answer either nothing or a reason with its repair. unwritable and unreachable ask the system
 * first and look at owner and mode only after a refusal, so their text explains a decision already
 * made. Both test the effective user, and both put what lands in a suggested command through
 * shellWord.
 */
#include "launch/refusal_words.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tool_support.h"

namespace tools {

namespace fs = std::filesystem;

std::string userName(uid_t uid) {
  if (const passwd* entry = getpwuid(uid)) return entry->pw_name;
  return std::to_string(uid);
}

std::string userText(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  if (entry == nullptr) return "uid " + std::to_string(uid);
  return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
}

std::string shellWord(std::string_view text) {
  // Empty text must be quoted, since a bare empty word would vanish from the command; it becomes
  // ''.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           std::string_view("/._-+:@%,=").find(c) != std::string_view::npos;
  });
  if (plain) return std::string(text);
  std::string quoted = "'";
  // No escape works inside single quotes, so each quote closes the string, adds an escaped one and
  // reopens it: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string commandLineText() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line;
  std::size_t start = 0;
  // Each argument ends in a zero byte, so start moves just past it, and an empty argument still
  // yields ''.
  for (std::size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1) {
    if (!line.empty()) line += ' ';
    line += shellWord(std::string_view(all).substr(start, end - start));
  }
  // An argument may hold anything; the line goes to the sysop's terminal.
  return shown(line, textFormFor(2));
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::optional<std::string> unwritable(const fs::path& path, bool directory) {
  const int wanted = W_OK | (directory ? X_OK : 0);
  // AT_EACCESS tests the effective ids, which decide real writes; without it the real ids would be
  // tested.
  if (faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) == 0) return std::nullopt;
  // Saved at once, as the lookups below may overwrite errno.
  const int why = errno;
  const uid_t self = geteuid();
  const std::string word = shellWord(path.string());
  if (why == EROFS) {
    return "it is on a file system mounted read-only here; give a home on a writable one (a "
           "systemd service may write only to its StateDirectory= and its ReadWritePaths=)";
  }
  struct stat st {};
  if ((why == EACCES || why == EPERM) && stat(path.c_str(), &st) == 0) {
    std::vector<std::string> fixes;
    // chown comes before chmod u+ because the owner's bits are the ones that count once this user
    // owns the path. Another user's 0555 directory needs both commands; another's 0755 needs chown
    // alone.
    if (st.st_uid != self) fixes.push_back("chown " + shellWord(userName(self)) + " " + word);
    const mode_t owner_bits = directory ? (S_IWUSR | S_IXUSR) : S_IWUSR;
    if ((st.st_mode & owner_bits) != owner_bits) {
      fixes.push_back(std::string("chmod u+") + (directory ? "wx " : "w ") + word);
    }
    std::string text = userText(self) + " may not write to it (it belongs to " +
                       userName(st.st_uid) + ", mode " + modeText(st.st_mode) + ")";
    if (fixes.empty()) {
      // Owner and mode allow it: an access list or an attribute does not.
      return text + "; look at its access list and attributes: getfacl " + word + "; lsattr -d " +
             word;
    }
    text += "; fix it with: ";
    for (std::size_t i = 0; i < fixes.size(); ++i) text += (i > 0 ? " && " : "") + fixes[i];
    return text;
  }
  return userText(self) + " may not write to it: " + std::strerror(why) + "; see that " +
         shellWord(userName(self)) + " may write to it, or give another home";
}

std::optional<std::string> unreachable(const fs::path& path) {
  fs::path way;
  for (const fs::path& part : path.parent_path()) {
    way /= part;
    // Any other error, such as a missing directory, is passed over; only a refused entry is looked
    // into.
    if (faccessat(AT_FDCWD, way.c_str(), X_OK, AT_EACCESS) == 0 || errno != EACCES) continue;
    struct stat st {};
    if (stat(way.c_str(), &st) != 0) break;
    // The bits that decide for this user: the owner's, the group's or the others'.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    const int count = getgroups(static_cast<int>(groups.size()), groups.data());
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    const bool in_group = st.st_gid == getegid() ||
                          std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
    // Only the first matching class counts: a group member facing mode 0705 is refused although
    // others may enter, so g is the one to change.
    const char* who = st.st_uid == geteuid() ? "u" : in_group ? "g" : "o";
    return userText(geteuid()) + " may not enter " + way.string() + " (it belongs to " +
           userName(st.st_uid) + ", mode " + modeText(st.st_mode) + "); fix it with: chmod " + who +
           "+x " + shellWord(way.string()) + ", or give another home";
  }
  return std::nullopt;
}

}  // namespace tools
