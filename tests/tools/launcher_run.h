// What the launchers' tests share: a stand-in for the door that writes
// down what it was started with, the node files and the tree a launcher
// leaves, and a node's lock held as a running call holds it.
//
//   writeText(dir / "stand-in-door", kStandInDoor);  // ARTDESK_EXE, SEEN_DIR
//   auto seen = keyValues(readText(dir / "seen/env"));
//   EXPECT_EQ(treeOf(home), before) << "nothing may be written";
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "records/node_files.h"
#include "tool_run.h"

namespace tools_test {

// Stands in for the door: notes what it was started with (the descriptor
// of the node lock among it), keeps a copy of the node files as the
// launcher wrote them, and ends with exit code 7.
inline constexpr const char* kStandInDoor = R"sh(#!/bin/sh
{
  printf 'args=%s\n' "$*"
  printf 'cwd=%s\n' "$(pwd -P)"
  printf 'SYSTEM=%s\n' "$SYSTEM"
  printf 'ARTDESK_DRIVE_C=%s\n' "$ARTDESK_DRIVE_C"
  printf 'ARTDESK_COM1=%s\n' "${ARTDESK_COM1-(unset)}"
  printf 'ARTDESK_COM2=%s\n' "${ARTDESK_COM2-(unset)}"
  printf 'ARTDESK_JAM=%s\n' "${ARTDESK_JAM-(unset)}"
  printf 'ARTDESK_JAM_ONLY=%s\n' "${ARTDESK_JAM_ONLY-(unset)}"
  printf 'ARTDESK_JAM_ADDRESS=%s\n' "${ARTDESK_JAM_ADDRESS-(unset)}"
  printf 'ARTDESK_BOARD=%s\n' "${ARTDESK_BOARD-(unset)}"
  printf 'umask=%s\n' "$(umask)"
  if [ -e /proc/$$/fd/5 ]; then echo "fd5=open"; else echo "fd5=closed"; fi
  for f in /proc/$$/fd/*; do
    case "$(readlink "$f")" in */nodes/.lock) echo "lock_fd=${f##*/}" ;; esac
  done
} > "$SEEN_DIR/env"
cp "nodes/$1/CONFIG.$1" "$SEEN_DIR/CONFIG"
cp "nodes/$1/QVDOOR.$1" "$SEEN_DIR/QVDOOR"
exit 7
)sh";

inline std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> out;
  for (const std::string& line : linesOf(text)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Everything under a directory as lstat sees it: kind, mode, owner, size
// and link target, by path.
inline std::map<std::string, std::string> treeOf(const fs::path& top) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  auto note = [&](const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return;
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                       std::to_string(st.st_size);
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(p, ec).string();
    tree[p.string()] = what;
  };
  note(top);
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    note(it->path());
  }
  return tree;
}

// Takes node N's lock on an open HOME/nodes/.lock as a running call holds it.
inline bool holdNodeLock(int lock_fd, int node) {
  flock range{};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = node;
  range.l_len = 1;
  return fcntl(lock_fd, F_OFD_SETLK, &range) == 0;
}

// The DoorInfo a launcher wrote (or the door wrote back) at `path`.
inline records::DoorInfo doorInfoAt(const fs::path& path) {
  const Bytes bytes = readBytes(path);
  records::DoorInfo info;
  std::copy_n(bytes.begin(), std::min(bytes.size(), info.bytes.size()), info.bytes.begin());
  return info;
}

// The caller's name in node N's QVDOOR of the home.
inline std::string callerNameOn(const fs::path& home, int node) {
  const std::string n = std::to_string(node);
  return doorInfoAt(home / "nodes" / n / ("QVDOOR." + n)).callerName().str();
}

}  // namespace tools_test
