// How the launchers make the home and a node of it, and exec the door.
#include "launch/door_home.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "launch/refusal_words.h"
#include "tool_support.h"

extern char** environ;

namespace tools {

namespace fs = std::filesystem;

namespace {

fs::path selfDirectory() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

bool isExecutable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Copies the file to `to` unless something of that name is there by then
// (link(2) never replaces), so two nodes seeding at once cannot clash.
bool copyWithoutReplacing(const fs::path& from, const fs::path& to, std::string& error) {
  auto bytes = readFile(from, error);
  if (!bytes) return false;
  const fs::path temporary = to.string() + ".seed." + std::to_string(getpid());
  if (!replaceFile(temporary, *bytes, error)) return false;
  const bool linked = link(temporary.c_str(), to.c_str()) == 0 || errno == EEXIST;
  const int link_errno = errno;
  unlink(temporary.c_str());
  if (!linked) error = "cannot write " + to.string() + ": " + std::strerror(link_errno);
  return linked;
}

// A home holding none of the sample files gets them all; a home holding
// any of them (in any letter case) is the sysop's and is left as it is.
bool seedHome(const fs::path& home, const fs::path& samples, bool& seeded, std::string& error) {
  seeded = false;
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(samples, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  for (const fs::path& file : files) {
    if (findEntry(home, file.filename().string(), ec)) return true;
    if (ec) {
      error = "cannot read the home " + home.string() + ": " + ec.message();
      return false;
    }
  }
  for (const fs::path& file : files) {
    if (!copyWithoutReplacing(file, home / file.filename(), error)) return false;
  }
  seeded = !files.empty();
  return true;
}

// DIR/nodes/N/<name> -> ../../<the home's file of that name>, which need
// not exist yet: the door creates it through the link on its first append.
bool linkShared(const fs::path& node_dir, const fs::path& home, std::string_view name,
                std::string& error) {
  std::error_code ec;
  const auto in_home = findEntry(home, name, ec);
  if (ec) {
    error = "cannot read the home " + home.string() + ": " + ec.message();
    return false;
  }
  const fs::path target = fs::path("..") / ".." / (in_home ? in_home->filename() : fs::path(name));
  const fs::path link_path = node_dir / name;
  const auto existing = findEntry(node_dir, name, ec);
  if (ec) {
    error = "cannot read " + node_dir.string() + ": " + ec.message();
    return false;
  }
  if (existing) {
    if (!fs::is_symlink(*existing, ec)) {
      error = existing->string() + " is not a link to the home's " + std::string(name) +
              "; move it away";
      return false;
    }
    if (*existing == link_path && fs::read_symlink(*existing, ec) == target) return true;
    fs::remove(*existing, ec);
  }
  fs::create_symlink(target, link_path, ec);
  if (ec) error = "cannot make the link " + link_path.string() + ": " + ec.message();
  return !ec;
}

// "its parent /srv/x is not a directory; ...": the first component on the
// way to `path` that is there and is no directory.
std::string notDirectoryOnTheWay(const fs::path& path) {
  fs::path way;
  for (const fs::path& part : path.parent_path()) {
    way /= part;
    struct stat st {};
    if (stat(way.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      const std::string what = way == path.parent_path() ? "its parent " : "the way to it: ";
      return what + way.string() + " is not a directory; give another home";
    }
  }
  return "a directory on the way to it is not one; give another home";
}

}  // namespace

// The door: $ARTDESK_EXE, the artdesk beside this program, the build tree's.
std::optional<fs::path> findDoor(std::string& error) {
  if (const char* env = std::getenv("ARTDESK_EXE"); env != nullptr && *env != '\0') {
    if (isExecutable(env)) return fs::path(env);
    error = "ARTDESK_EXE=" + std::string(env) + " is not an executable file";
    return std::nullopt;
  }
  for (const fs::path& candidate : {selfDirectory() / "artdesk", fs::path(ARTDESK_BUILD_DOOR)}) {
    if (isExecutable(candidate)) return candidate;
  }
  error = "cannot find the door: no artdesk beside " + (selfDirectory() / "").string() +
          ", none at " ARTDESK_BUILD_DOOR " and ARTDESK_EXE is not set";
  return std::nullopt;
}

// The sample display files: the installed ones (<prefix>/share/artdesk/
// display beside <prefix>/bin), else the source tree's.
std::optional<fs::path> findSampleDisplayFiles() {
  std::error_code ec;
  for (const fs::path& candidate : {selfDirectory() / ".." / "share" / "artdesk" / "display",
                                    fs::path(ARTDESK_SOURCE_DISPLAY)}) {
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::optional<fs::path> findWebFiles() {
  std::error_code ec;
  for (const fs::path& candidate :
       {selfDirectory() / ".." / "share" / "artdesk" / "web", fs::path(ARTDESK_SOURCE_WEB)}) {
    if (fs::is_directory(candidate, ec)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

// Why a directory that a launcher or the door writes into is not safe to write
// into, or nothing when it is. It must belong to the user running the door
// or to root and be writable by no one else (a sticky 1777 directory is
// not safe either), and no link in it may belong to another user: else
// another user could plant a link there (Brackvel.Dat -> a file of root's)
// that the door follows when it writes. The directory's parents are not
// judged (a home under /tmp is fine). `what` names it ("the home").
std::optional<std::string> unsafeDirectory(const fs::path& dir, std::string_view what) {
  const uid_t self = geteuid();
  const auto trusted = [self](uid_t uid) { return uid == self || uid == 0; };
  const std::string owners = self == 0 ? "root" : userName(self) + " or root";
  const std::string head = "refusing " + std::string(what) + " " + dir.string() + ": ";
  struct stat link {};
  struct stat st {};
  if (lstat(dir.c_str(), &link) != 0 || stat(dir.c_str(), &st) != 0) {
    const int why = errno;
    if (const auto tail = unreachable(dir)) return head + *tail;
    return head + "cannot look at it: " + std::strerror(why) + "; see that " + userName(self) +
           " may reach it, or give another home";
  }
  if (S_ISLNK(link.st_mode) && !trusted(link.st_uid)) {
    return head + "it is a link made by " + userText(link.st_uid) + ", not by " + owners +
           "; remove it: rm " + shellWord(dir.string());
  }
  if (!S_ISDIR(st.st_mode)) return head + "it is not a directory";
  const bool foreign = !trusted(st.st_uid);
  const mode_t writable = st.st_mode & (S_IWGRP | S_IWOTH);
  if (foreign || writable != 0) {
    const std::string word = shellWord(dir.string());
    std::string why, fix;
    if (foreign) {
      why = "it belongs to " + userText(st.st_uid) + ", not to " + owners;
      fix = "chown " + userName(self) + " " + word;
    }
    if (writable != 0) {
      const char* who = writable == (S_IWGRP | S_IWOTH) ? "its group and others"
                        : writable == S_IWGRP           ? "its group"
                                                        : "others";
      why += std::string(why.empty() ? "" : ", and ") + who + " may write to it (mode " +
             modeText(st.st_mode) + ")";
      fix += std::string(fix.empty() ? "" : " && ") + "chmod go-w " + word;
    }
    if (!foreign) return head + why + "; fix it with: " + fix;
    // Most often the home is the service's (the package's artdesk) and
    // the command was run by hand as another user: making the home this
    // user's would break the service, so running as its owner comes first.
    const std::string owner = userName(st.st_uid);
    return head + why + "; run the command as " + owner + " (runuser -u " + shellWord(owner) +
           " -- " + commandLineText() + ")" +
           (writable != 0 ? " after chmod go-w " + word : std::string()) +
           ", or fix it with: " + fix;
  }
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (lstat(it->path().c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) &&
        !trusted(entry.st_uid)) {
      return head + it->path().string() + " is a link made by " + userText(entry.st_uid) +
             ", not by " + owners + "; remove it: rm " + shellWord(it->path().string());
    }
  }
  if (ec) return head + "cannot list it: " + ec.message();
  return std::nullopt;
}
// The environment of the door: this one without the settings the launcher
// decides (those in `settings` and those named in `cleared`), then those.
std::vector<std::string> doorEnvironment(const std::vector<std::string>& settings,
                                         const std::vector<std::string_view>& cleared) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool ours =
        name == "SYSTEM" || name == "ARTDESK_DRIVE_C" || name == "ARTDESK_BOARD" ||
        (name.size() == 12 && name.starts_with("ARTDESK_COM") && name[11] >= '1' &&
         name[11] <= '8') ||
        std::find(cleared.begin(), cleared.end(), name) != cleared.end() ||
        std::any_of(settings.begin(), settings.end(), [&](const std::string& setting) {
          return std::string_view(setting).substr(0, setting.find('=')) == name;
        });
    if (!ours) env.emplace_back(entry);
  }
  env.insert(env.end(), settings.begin(), settings.end());
  return env;
}

std::optional<fs::path> makeHome(const std::string& given, LaunchFailure& failed) {
  umask(umask(0) | S_IWGRP | S_IWOTH);
  std::error_code ec;
  fs::path home = fs::absolute(given, ec).lexically_normal();
  // "/srv/bbs/" is /srv/bbs: its parent is /srv, and a file there is no
  // home rather than "not a directory on the way".
  if (!home.has_filename() && home != home.root_path()) home = home.parent_path();
  const fs::path parent = home.parent_path();
  const std::string user = userName(geteuid());
  const auto refuse = [&](int code, const std::string& why) {
    failed = {code, why};
    return std::nullopt;
  };
  const std::string cannot_make = "cannot make the home " + home.string() + ": ";
  const std::string cannot_use = "cannot use the home " + home.string() + ": ";
  struct stat link {};
  if (lstat(home.c_str(), &link) != 0) {
    const int why = errno;
    if (why == EACCES) {
      if (const auto tail = unreachable(home)) return refuse(kExitFailed, cannot_use + *tail);
    }
    // Only the last component is made: a parent missing is most often a
    // mistyped path, which a launcher must not make a tree of.
    if ((why == ENOENT || why == EACCES) && mkdir(home.c_str(), 0777) != 0 && errno != EEXIST) {
      const int made = errno;
      if (made == ENOENT) {
        return refuse(kExitBadInput, cannot_make + "its parent " + parent.string() +
                                         " does not exist (only the home itself is made); fix "
                                         "it with: mkdir -p " +
                                         shellWord(parent.string()) + ", or give another home");
      }
      if (made == ENOTDIR) return refuse(kExitBadInput, cannot_make + notDirectoryOnTheWay(home));
      if (made == EACCES || made == EPERM) {
        if (const auto tail = unreachable(home)) return refuse(kExitFailed, cannot_make + *tail);
        struct stat up {};
        const std::string owner =
            stat(parent.c_str(), &up) == 0
                ? " (it belongs to " + userName(up.st_uid) + ", mode " + modeText(up.st_mode) + ")"
                : std::string();
        return refuse(kExitFailed, cannot_make + userText(geteuid()) +
                                       " may not write to its parent " + parent.string() + owner +
                                       "; fix it with: mkdir " + shellWord(home.string()) +
                                       " && chown " + user + " " + shellWord(home.string()));
      }
      const auto tail = made == EROFS ? unwritable(parent, true) : std::nullopt;
      const std::string reason = std::strerror(made);
      return refuse(kExitFailed, cannot_make + (tail ? *tail : reason + "; give another home"));
    }
    if (why == ENOTDIR) return refuse(kExitBadInput, cannot_make + notDirectoryOnTheWay(home));
  }
  struct stat st {};
  if (stat(home.c_str(), &st) != 0) {
    const int why = errno;
    if (lstat(home.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && why == ENOENT) {
      return refuse(kExitBadInput, cannot_use + "it is a link to " +
                                       fs::read_symlink(home, ec).string() +
                                       ", where nothing is; make that directory, or give "
                                       "another home");
    }
    return refuse(kExitFailed, cannot_use + std::strerror(why) + "; give another home");
  }
  if (!S_ISDIR(st.st_mode)) {
    const bool file = S_ISREG(st.st_mode);
    return refuse(kExitBadInput, cannot_use + (file ? "it is a file, not" : "it is not") +
                                     " a directory; give --home a directory, or move " +
                                     (file ? "the file" : "it") + " away");
  }
  return home;
}

fs::path nodeDirectory(const fs::path& home, int node) {
  return home / "nodes" / std::to_string(node);
}

namespace {

// One directory of the home, judged when it is there.
std::optional<std::string> refusedPlace(const fs::path& path, const char* what) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  if (auto why = unsafeDirectory(path, what)) return why;
  // The door and the launcher write into every one of them.
  if (const auto tail = unwritable(path, true)) {
    return "refusing " + std::string(what) + " " + path.string() + ": " + *tail;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusedDirectory(const fs::path& home, std::optional<int> node) {
  std::error_code ec;
  std::vector<std::pair<fs::path, const char*>> places = {{home, "the home"}};
  const auto base = findEntry(home, "Msgbase", ec);
  if (ec) return "refusing the home " + home.string() + ": cannot list it: " + ec.message();
  if (base && fs::is_directory(*base, ec)) places.emplace_back(*base, "the message directory");
  places.emplace_back(home / "nodes", "the nodes directory");
  if (node) places.emplace_back(nodeDirectory(home, *node), "the node directory");
  for (const auto& [path, what] : places) {
    if (auto why = refusedPlace(path, what)) return why;
  }
  return std::nullopt;
}

std::optional<std::string> refusedNodeDirectory(const fs::path& home, int node) {
  return refusedPlace(nodeDirectory(home, node), "the node directory");
}

NodeLock openNodeLock(const fs::path& home, std::string& error) {
  std::error_code ec;
  fs::create_directory(home / "nodes", ec);
  if (ec) {
    const auto tail = unwritable(home, true);
    const std::string why =
        ec.message() + "; see that " + userName(geteuid()) + " may write to " + home.string();
    error = "cannot make " + (home / "nodes").string() + ": " + (tail ? *tail : why);
    return NodeLock();
  }
  return NodeLock::open(home / "nodes", error);
}

NodeLock holdNode(const fs::path& home, int node, std::string& error) {
  NodeLock lock = openNodeLock(home, error);
  if (!lock.valid()) return lock;
  error.clear();
  if (lock.takeFirstFree(node, node, error)) return lock;
  if (error.empty()) {
    error = "node " + std::to_string(node) + " is busy: another call holds its lock in " +
            (home / "nodes" / NodeLock::kFileName).string();
  }
  return NodeLock();
}

NodeLock holdFreeNode(const fs::path& home, int first, int last, int& node, std::string& error) {
  NodeLock lock = openNodeLock(home, error);
  if (!lock.valid()) return lock;
  error.clear();
  if (const auto taken = lock.takeFirstFree(first, last, error)) {
    node = *taken;
    return lock;
  }
  if (error.empty()) {
    error = "every node of " + std::to_string(first) + ".." + std::to_string(last) +
            " is busy: other calls hold their locks in " +
            (home / "nodes" / NodeLock::kFileName).string();
  }
  return NodeLock();
}

bool furnishHome(const fs::path& home, NodeLock& lock,
                 const std::function<void(const std::string&)>& note, std::string& error) {
  const NodeLock::SetUp setting_up = lock.holdSetUp(error);
  if (!setting_up.held()) return false;
  if (const auto samples = findSampleDisplayFiles()) {
    bool seeded = false;
    if (!seedHome(home, *samples, seeded, error)) return false;
    if (seeded) {
      note("a new home: " + home.string() + " got the sample display files of " +
           samples->string());
    }
  } else {
    note("no sample display files found; the home keeps what it has");
  }
  std::error_code ec;
  const auto base = findEntry(home, "Msgbase", ec);
  if (ec) {
    error = "cannot read the home " + home.string() + ": " + ec.message();
    return false;
  }
  if (!base || !fs::is_directory(*base, ec)) {
    fs::create_directory(home / "Msgbase", ec);
    if (ec) {
      error = "cannot make " + (home / "Msgbase").string();
      return false;
    }
  }
  return true;
}

bool writeNode(const fs::path& home, int node, const NodeRecords& records, const CallWay& way,
               std::string& error) {
  const fs::path node_dir = nodeDirectory(home, node);
  std::error_code ec;
  fs::create_directories(node_dir, ec);
  if (ec) {
    error = "cannot make " + node_dir.string();
    return false;
  }
  for (const char* shared : {"Brackvel.Cnf", "Brackvel.Dat"}) {
    if (!linkShared(node_dir, home, shared, error)) return false;
  }
  const std::string node_text = std::to_string(node);
  if (!replaceFile(node_dir / ("CONFIG." + node_text), records.config.bytes, error) ||
      !replaceFile(node_dir / ("QVDOOR." + node_text), records.info.bytes, error)) {
    return false;
  }
  // Last, so a note of this call finds the call's node files in place.
  const CallNote call{getpid(), static_cast<std::int64_t>(std::time(nullptr)),
                      std::string(records.info.callerName().view()), way};
  const std::string note = callNoteText(call);
  return replaceFile(node_dir / kCallNoteName,
                     std::span(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()),
                     error);
}

std::vector<std::string> driveSettings(const fs::path& home, int node) {
  return {"ARTDESK_DRIVE_C=" + home.string(), "SYSTEM=" + nodeDosDirectory(node)};
}

ExecFailure execDoor(const fs::path& door, const fs::path& home, int node,
                     std::vector<std::string> env, NodeLock& lock) {
  std::vector<std::string> argv_text = {door.string(), std::to_string(node)};
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (!lock.keepAcrossExec()) {
    return {kExitFailed, "cannot keep the lock of node " + std::to_string(node) +
                             " across the exec: " + std::strerror(errno)};
  }
  if (chdir(home.c_str()) != 0) {
    return {kExitFailed, "cannot enter " + home.string() + ": " + std::strerror(errno)};
  }
  std::fflush(nullptr);
  execve(argv[0], argv.data(), envp.data());
  return {127, "cannot run " + door.string() + ": " + std::strerror(errno)};
}

}  // namespace tools
