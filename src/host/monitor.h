// The monitor: the door's local screen and keyboard offered on a Unix-domain
// socket, for a sysop who attaches later with `artdesk-sysop spy PATH` when
// the BBS runs the door headless (ARTDESK_CONSOLE=monitor:PATH).
//
// What it promises:
// - The socket is made with mode 0600 (the umask is set around bind, so it
//   never exists with wider permissions). A stale socket at the path (one
//   nobody listens on) is replaced; any other file there, or a socket a
//   program still listens on, is left alone and the monitor fails to open.
// - A connecting peer is admitted only when decidePeer says so (its uid, by
//   SO_PEERCRED); a refused one gets one 'R' line saying why and is closed.
//   One spy at a time.
// - The door never waits for a spy: output goes out with non-blocking
//   writes, and a spy whose queue passes kMaxQueuedBytes is dropped. A spy
//   that goes away (or sends what is not the wire format) leaves the
//   monitor listening, headless, for the next. Only at the end does it wait,
//   at most kEndFlushMs, for the spy to take what is queued, so the last
//   screen and the end line are not cut off by the close.
// - Keys come out in the order sent; the spy's socket is read only when no
//   decoded key waits, kReadBytes at a time, so a flood waits in the kernel.
// - The socket file goes when the monitor does (only if it is still the one
//   it made).
//
//   std::string error;
//   auto monitor = host::Monitor::open("/run/artdesk/node1.sock", error);
//   monitor->pump();                                  // takes a spy that waits
//   if (monitor->wantsFrame()) monitor->sendFrame(image);
//   std::optional<PcKey> key = monitor->pollKey();
//
// The wire format is in host/monitor_protocol.h. No POSIX header here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/idle.h"
#include "host/monitor_protocol.h"
#include "host/terminal.h"

namespace host {

// Whether a connecting peer may watch the door. The door's own user may;
// so may root, who can read the door's memory, files and socket anyway
// (refusing it would guard nothing and only stop `sudo artdesk-sysop spy`);
// nobody else. While a spy is attached every other one is refused.
enum class PeerVerdict { kAdmit, kOtherUser, kBusy };
PeerVerdict decidePeer(std::uint32_t peer_uid, std::uint32_t door_uid, bool spy_attached);
// The line a refused peer is sent.
std::string_view refusalReason(PeerVerdict verdict);

class Monitor {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 64 * 1024;
  static constexpr std::size_t kReadBytes = 64;
  static constexpr int kEndFlushMs = 500;

  // Listens at `path`; nothing, with `error` saying why, when it cannot.
  static std::unique_ptr<Monitor> open(const std::string& path, std::string& error);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Takes connections that wait (admitting or refusing each), sends what
  // is queued for the spy and notices a spy that went away. Never blocks.
  void pump();
  bool attached() const { return spy_fd_ >= 0; }
  // A spy is attached that has not been sent the screen yet.
  bool wantsFrame() const { return attached() && !frame_sent_; }
  // Sends the screen to the spy, if one is attached.
  void sendFrame(const ScreenImage& image);
  void sendBell();
  // The next key the spy sent (pumps first).
  std::optional<PcKey> pollKey();
  std::size_t keysWaiting() const { return keys_.size(); }
  // Tells the spy the door ended, gives it up to kEndFlushMs to take what
  // is queued (the last frame among it), and closes its connection.
  void end(std::string_view reason);
  // What the idle wait wakes on: the listening socket, the spy's socket
  // (writable too while output waits). Unused entries have fd -1.
  std::array<WakeFd, 2> wakeFds() const;
  // The socket's absolute path.
  const std::string& path() const { return path_; }

 private:
  Monitor(std::string path, int listen_fd, std::uint64_t device, std::uint64_t inode);
  void accept();
  void admit(int fd);
  void readSpy();
  void flush();
  void queue(std::string_view bytes);
  void dropSpy();

  std::string path_;
  int listen_fd_ = -1;
  std::uint64_t device_ = 0;  // the socket file as made, so only it is removed
  std::uint64_t inode_ = 0;
  std::uint32_t door_uid_ = 0;
  int spy_fd_ = -1;
  bool frame_sent_ = false;
  bool write_broken_ = false;  // the spy's socket refused output: only read it now
  std::string out_;            // bytes for the spy that its socket has not taken yet
  monitor::MessageReader reader_;
  std::deque<PcKey> keys_;
};

}  // namespace host
