// The door's home and one node of it, made the way every launcher of the
// door makes them (door32, and the rlogin and telnet servers), and the exec
// that hands the process over to the door.
//
// The home keeps what lasts (display files, bulletin, roster, request log,
// Msgbase); each call gets fresh node files in HOME/nodes/N, the door
// directory of the call, whose Brackvel.Cnf and Brackvel.Dat are links to
// the home's, so every node shares them. Drive C: is the home, so every
// directory in the node files is a short DOS name ("C:\nodes\3").
//
// Every directory written into is checked before anything is written into
// it (`refusedDirectory`): no other user may own it, write to it or own a
// link in it, since a root door would follow a planted link; and this
// user must be able to write to it. Every refusal is one line that says
// why and the command that fixes it.
//
// A call holds its node by the node lock (node_lock.h) from before its
// first write until the door ends, however the call came (a drop file or
// a door server): two doors never share a node's files, its monitor
// socket or its temporary message. What the call is (its caller, how it
// came, since when) is its note in the node's directory (call_note.h),
// which every launcher gives writeNode the way of.
//
//   tools::LaunchFailure failed;
//   const auto home = tools::makeHome("/var/lib/artdesk", failed);  // or failed.reason
//   if (const auto why = tools::refusedDirectory(*home, 3)) ...   // one line
//   std::string error;
//   tools::NodeLock lock = tools::holdNode(*home, 3, error);       // busy: invalid
//   tools::furnishHome(*home, lock, note, error);
//   tools::writeNode(*home, 3, records, {"door32", "", "DOOR32.SYS"}, error);
//   const auto failed = tools::execDoor(door, *home, 3, env, lock);
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launch/call_note.h"
#include "launch/node_fields.h"
#include "launch/node_lock.h"

namespace tools {

// The door: $ARTDESK_EXE when set, else the artdesk beside this program,
// else the one of the build tree. Nothing (and `error`) when none is there.
std::optional<std::filesystem::path> findDoor(std::string& error);
// The sample display files: the installed ones (<prefix>/share/artdesk/
// display beside <prefix>/bin), else the source tree's.
std::optional<std::filesystem::path> findSampleDisplayFiles();
// The web page's files (the web door server's): the installed ones
// (<prefix>/share/artdesk/web beside <prefix>/bin), else the source tree's.
std::optional<std::filesystem::path> findWebFiles();

// Why a launcher cannot go on, as one line with the fix, and its exit
// code: kExitBadInput when the path given is wrong (its parent missing,
// a file), kExitFailed when the system refuses.
struct LaunchFailure {
  int exit_code = 0;
  std::string reason;
};

// Raises the umask to at least 022 (what the launcher and the door create
// is writable by this user alone), makes `given` absolute and creates it
// (its last component only) when nothing is there. Nothing (and `failed`)
// when it cannot be made or is no directory:
//   /srv/bbs/home, /srv/bbs missing -> 2, "cannot make the home /srv/bbs/home:
//     its parent /srv/bbs does not exist (...); fix it with: mkdir -p /srv/bbs, ..."
//   a file                         -> 2, "cannot use the home F: it is a file, ..."
//   a parent it may not write to   -> 1, "...; fix it with: mkdir H && chown USER H"
std::optional<std::filesystem::path> makeHome(const std::string& given, LaunchFailure& failed);

// HOME/nodes/N, and the node's directory in DOS terms ("C:\nodes\N").
std::filesystem::path nodeDirectory(const std::filesystem::path& home, int node);
inline std::string nodeDosDirectory(int node) { return "C:\\nodes\\" + std::to_string(node); }

// Why a directory written into is not safe, as one line ("refusing the
// home /x: ...; fix it with: chmod go-w /x"), or nothing. It must belong to
// this user or root, be writable by no one else and hold no link of another
// user. `what` names it ("the home"). One of another user is to be used as
// that user: the line says so first, with this command line under
// runuser, then the chown that makes it this user's.
std::optional<std::string> unsafeDirectory(const std::filesystem::path& dir, std::string_view what);
// The first of the home's directories that is not safe or that this user
// may not write to: the home, its message base, HOME/nodes and, when
// `node` is given, the node's directory. Those not there yet are not
// judged (they are made safe).
std::optional<std::string> refusedDirectory(const std::filesystem::path& home,
                                            std::optional<int> node);
// The node's directory alone, as refusedDirectory judges it, for a call
// whose home passed refusedDirectory(home, std::nullopt) before it took
// the node: the home's other directories are as they were then, since no
// other user may write to them.
std::optional<std::string> refusedNodeDirectory(const std::filesystem::path& home, int node);

// The home's node lock file, HOME/nodes/.lock, opened; HOME/nodes made
// when missing (so after the home's checks). An invalid lock (and `error`)
// when that fails.
NodeLock openNodeLock(const std::filesystem::path& home, std::string& error);
// Node `node` of the home taken for a call whose node is given (door32,
// and every launcher of a drop file): the lock the door servers take for
// a node of their range. Invalid (and `error`, one line) when another call
// holds the node ("node 3 is busy: another call holds its lock in
// /x/nodes/.lock") or the lock cannot be used. Take it before anything of
// the call is written, and hand it to execDoor.
NodeLock holdNode(const std::filesystem::path& home, int node, std::string& error);
// The first free node of first..last taken for a call whose drop file
// names none (CHAIN.TXT), as a door server takes one: `node` is the one
// taken. Invalid (and `error`, one line) when every one is busy or the
// lock cannot be used.
NodeLock holdFreeNode(const std::filesystem::path& home, int first, int last, int& node,
                      std::string& error);

// Seeds a home holding none of the sample display files with all of them
// (`note` is told so, or that there are none to seed from) and makes its
// Msgbase when missing, under the home's set-up lock (`lock`, its node
// lock file): of first calls at once, one seeds and tells, and the others
// wait for it and find the home furnished. False (and `error`) when that
// fails.
bool furnishHome(const std::filesystem::path& home, NodeLock& lock,
                 const std::function<void(const std::string&)>& note, std::string& error);

// Makes the node's directory with its links to the home's roster and log,
// and writes CONFIG.N and QVDOOR.N there afresh, then the call's note
// (call_note.h: this process, which the exec makes the door, the time, the
// caller's name of QVDOOR and `way`), each a replacement, never half
// written. Call it holding the node's lock. False (and `error`) when that
// fails.
bool writeNode(const std::filesystem::path& home, int node, const NodeRecords& records,
               const CallWay& way, std::string& error);

// The environment of the door: this process's without the settings the
// launcher decides (the machine's lines ARTDESK_COM1..8, SYSTEM,
// ARTDESK_DRIVE_C, ARTDESK_BOARD, those in `settings` and those named in
// `cleared`), then `settings`.
std::vector<std::string> doorEnvironment(const std::vector<std::string>& settings,
                                         const std::vector<std::string_view>& cleared);

// The settings every launcher gives the door of `node`: ARTDESK_DRIVE_C on
// the home and SYSTEM on the node's directory.
std::vector<std::string> driveSettings(const std::filesystem::path& home, int node);

// Enters the home and replaces this process by the door of `node` with that
// environment, the node's lock kept open across the exec, so the door's
// process holds the node until it ends. Answers only when that fails: the
// exit code to give (1 when the lock cannot be kept or the home cannot be
// entered, 127 when the door cannot be run) and why.
struct ExecFailure {
  int exit_code = 0;
  std::string reason;
};
ExecFailure execDoor(const std::filesystem::path& door, const std::filesystem::path& home, int node,
                     std::vector<std::string> env, NodeLock& lock);

}  // namespace tools
