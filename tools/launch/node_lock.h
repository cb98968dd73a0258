// The node a call runs on, taken by a lock that lives exactly as long as
// the door: byte N of HOME/nodes/.lock (node N) held with an
// open-file-description write lock (F_OFD_SETLK). The descriptor goes
// across the exec into the door, so the lock ends with the door's process
// however it ends (a quit, a crash, SIGKILL): nothing is ever left to clean
// up, and the file itself stays, empty, for the next call.
//
//   std::string error;
//   NodeLock lock = NodeLock::open(home / "nodes", error);
//   const std::optional<int> node = lock.takeFirstFree(1, 16, error);  // nothing: all busy
//   lock.keepAcrossExec();  // just before the exec (execDoor does it)
//
// A door server takes the first free node of its range; a launcher whose
// node is given (door32) takes that node or refuses the call
// (door_home.h holdNode).
//
// Byte 0 is no node's: it is held while a call sets the home up (its
// sample display files, its message base), so of many first calls at
// once one sets the home up and the others wait and find it done.
//
//   NodeLock::SetUp setting_up = lock.holdSetUp(error);  // waits its turn
//   if (!setting_up.held()) ...                           // `error` says why
//
// Which nodes are busy is asked of the locks themselves, without taking
// one (`artdesk-sysop who`):
//
//   const int fd = open("HOME/nodes/.lock", O_RDONLY | O_CLOEXEC);  // read-only will do
//   const auto busy = tools::heldNodes(fd, 1, 255);  // {2, 5}: calls hold nodes 2 and 5
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tools {

class NodeLock {
 public:
  static constexpr const char* kFileName = ".lock";  // in HOME/nodes

  // Opens (creates) the lock file in `nodes_dir`; not a link, so no other
  // user can make it lead elsewhere. An invalid NodeLock (and `error`) when
  // that fails.
  static NodeLock open(const std::filesystem::path& nodes_dir, std::string& error);

  NodeLock() = default;
  NodeLock(NodeLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  NodeLock& operator=(NodeLock&& other) noexcept;
  NodeLock(const NodeLock&) = delete;
  NodeLock& operator=(const NodeLock&) = delete;
  ~NodeLock();

  bool valid() const { return fd_ >= 0; }
  // Takes the lock of the first node of first..last that no other process
  // holds; nothing when every one is held (or `error` when the system
  // refuses a lock for another reason).
  std::optional<int> takeFirstFree(int first, int last, std::string& error);
  // Clears close-on-exec, so the door's process keeps the lock. False (and
  // errno) when that fails, or when no lock file is open.
  bool keepAcrossExec();

  // The home's set-up lock, held until it goes.
  class SetUp {
   public:
    SetUp() = default;
    SetUp(SetUp&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SetUp& operator=(SetUp&&) = delete;
    SetUp(const SetUp&) = delete;
    SetUp& operator=(const SetUp&) = delete;
    ~SetUp();
    bool held() const { return fd_ >= 0; }

   private:
    friend class NodeLock;
    explicit SetUp(int fd) : fd_(fd) {}
    int fd_ = -1;
  };
  // Takes byte 0, waiting while another call sets the home up; a SetUp
  // that holds nothing (and `error`) when the system refuses the lock.
  SetUp holdSetUp(std::string& error);

 private:
  NodeLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// The nodes of first..last whose lock another open file description
// holds (a call's), in order, asked of the lock file open as `fd` with
// F_OFD_GETLK, so nothing is taken and a reader needs no write access.
// Nothing (and errno) when the system will not answer.
std::optional<std::vector<int>> heldNodes(int fd, int first, int last);

}  // namespace tools
