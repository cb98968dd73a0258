// RemoteCall: a remote call's BBS tree, and the artdesk binary run over a
// line the test holds the far end of, for the whole-process tests of
// remote calls (an inherited socket, stdio, a telnet listener on a port the
// system picks, a serial device on a pty), with the sysop's screen on a pty
// of its own.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "bbs_tree.h"
#include "door_process.h"
#include "records/node_files.h"
#include "support/loopback_socket.h"

namespace e2e_remote {

namespace fs = std::filesystem;
using e2e::artistRecord;
using e2e::Bytes;
using e2e::CallerEnd;
using e2e::DoorProcess;
using e2e::readBytes;
using e2e::readText;
using e2e::requestRecord;
using e2e::textBytes;
using e2e::writeBytes;

inline const std::string kCaller = "Ada Lovelace";
inline const std::string kMenuPrompt = "Enter Your Choice: (1-5) >: ";

enum class Transport { kFd, kStdio, kTelnet, kPty };

inline const char* nameOf(Transport t) {
  switch (t) {
    case Transport::kFd:
      return "an inherited socket (fd:3)";
    case Transport::kStdio:
      return "stdio";
    case Transport::kTelnet:
      return "a telnet listener";
    case Transport::kPty:
      return "a serial device (pty)";
  }
  return "?";
}

// The port of a "HOST:PORT" the door reported; 0 when there is none.
inline std::uint16_t portOf(const std::string& address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return 0;
  const std::string digits = address.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const unsigned long port = std::stoul(digits);
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

// Connects to a port on 127.0.0.1 that listens already (the door said so);
// the socket is non-blocking once connected, -1 on failure.
inline int connectTo(std::uint16_t port) {
  const int s = test_support::connectToLoopback(port);
  if (s < 0) return -1;
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
  return s;
}

// The BBS tree of a remote call on node 1 (CONFIG in C:\BBS, QVDOOR and the
// roster and log in C:\DOOR, messages in C:\MSG\Msgbase, the door running
// in C:\DESK with its screens), COM1 at 19200 bit/s, and one artist.
class RemoteCall : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = e2e::makeCallTree("remote");
    ASSERT_FALSE(root_.empty());
    records::NodeConfig config = e2e::callConfig();
    config.setComPort(1);
    writeBytes(root_ / "BBS/CONFIG.1", e2e::recordBytes(config));
    records::DoorInfo info = e2e::callDoorInfo(kCaller);
    info.setLocalMode(false);
    info.setBaudRate(19200);
    door_info_ = e2e::recordBytes(info);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    roster_ = artistRecord("Hex Wright", "Byte Club", "Less is more");
    writeBytes(root_ / "DOOR/Brackvel.Cnf", roster_);
    writeBytes(root_ / "DESK/Brackvel.Pcb", textBytes({"@X0F-= The test desk =-@X07"}));
  }
  void TearDown() override {
    caller_.reset();
    door_.reset();
    if (pty_slave_ >= 0) close(pty_slave_);
    closeDoorEndCopy();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // Starts the door with COM1 on the transport; the caller's end is
  // caller(). `file_size_limit` as DoorProcess has it (a full disk).
  // A telnet listener listens on a port the system picks (listen:...:0),
  // which the door reports; listening_address_ holds it as the door said it.
  void start(Transport transport, std::uint64_t file_size_limit = 0, bool headless = false) {
    caller_.reset();
    door_.reset();
    if (pty_slave_ >= 0) close(pty_slave_);
    pty_slave_ = -1;
    closeDoorEndCopy();
    listening_address_.clear();
    fs::remove(root_ / "screen.txt");
    std::vector<std::string> env = {"ARTDESK_DRIVE_C=" + root_.string(), "SYSTEM=C:\\BBS"};
    if (headless) env.push_back("ARTDESK_CONSOLE=none");
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    std::vector<std::pair<int, int>> fds;
    int door_end = -1, far_end = -1;
    if (transport == Transport::kFd || transport == Transport::kStdio) {
      int pair[2];
      // Close-on-exec: the door must hold only the end it is given, or a
      // caller's hang-up would never reach it.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      door_end = pair[0];
      far_end = pair[1];
      fcntl(far_end, F_SETFL, fcntl(far_end, F_GETFL) | O_NONBLOCK);
      if (transport == Transport::kFd) {
        env.push_back("ARTDESK_COM1=fd:3" + com_options_);
        fds = {{3, door_end}};
      } else {
        env.push_back("ARTDESK_COM1=stdio" + com_options_);
        fds = {{0, door_end}, {1, door_end}};
      }
    } else if (transport == Transport::kTelnet) {
      env.push_back("ARTDESK_COM1=listen:127.0.0.1:0,telnet");
    } else {
      char slave_name[64] = {};
      ASSERT_EQ(openpty(&far_end, &pty_slave_, slave_name, nullptr, nullptr), 0);
      fcntl(far_end, F_SETFL, fcntl(far_end, F_GETFL) | O_NONBLOCK);
      fcntl(far_end, F_SETFD, FD_CLOEXEC);
      fcntl(pty_slave_, F_SETFD, FD_CLOEXEC);
      env.push_back(std::string("ARTDESK_COM1=") + slave_name);
    }
    std::string program = ARTDESK_EXE;
    std::vector<std::string> args = {"1"};
    if (!command_prefix_.empty()) {
      program = command_prefix_.front();
      args.assign(command_prefix_.begin() + 1, command_prefix_.end());
      args.insert(args.end(), {ARTDESK_EXE, "1"});
    }
    door_ = std::make_unique<DoorProcess>(program, args, env, root_ / "DESK", root_ / "screen.txt",
                                          fds, file_size_limit);
    if (door_end >= 0 && keep_door_end_copy_) door_end_copy_ = door_end;
    if (door_end >= 0 && !keep_door_end_copy_) close(door_end);
    if (transport == Transport::kTelnet) {
      ASSERT_TRUE(door_->waitForListeningAddress(1, listening_address_));
      ASSERT_NE(portOf(listening_address_), 0) << listening_address_;
      if (!call_the_listener_) return;
      far_end = connectTo(portOf(listening_address_));
    }
    ASSERT_GE(far_end, 0);
    caller_ = std::make_unique<CallerEnd>(far_end, transport == Transport::kTelnet);
  }

  CallerEnd& caller() { return *caller_; }
  DoorProcess& door() { return *door_; }

  // Set before start(): a telnet listener gets no caller (caller() is not
  // there), so the door goes on waiting for one.
  void leaveTheListenerWaiting() { call_the_listener_ = false; }

  // For a test that looks at the door's end of an inherited socket from
  // outside: set before start(), the test keeps that end open too
  // (doorEndCopy()). While it does, the caller sees no end of file when the
  // door ends, so it is closed again as soon as it has served.
  void keepDoorEndCopy() { keep_door_end_copy_ = true; }
  int doorEndCopy() const { return door_end_copy_; }
  void closeDoorEndCopy() {
    if (door_end_copy_ >= 0) close(door_end_copy_);
    door_end_copy_ = -1;
  }

  // QVDOOR.1 as written back: unchanged but for secondsLeft and, after a
  // carrier loss, carrierLost 1 (and sysopChatted 1 after a chat).
  void expectDoorInfoWrittenBack(bool carrier_lost, bool chatted = false) {
    Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
    ASSERT_EQ(written.size(), 1453u);
    EXPECT_LE(base::getInt32(written, 368), 3600);
    EXPECT_GT(base::getInt32(written, 368), 3000);
    EXPECT_EQ(written[740], carrier_lost ? 1 : 0);
    EXPECT_EQ(written[737], chatted ? 1 : 0);
    base::putInt32(written, 368, 3600);
    written[740] = 0;
    written[737] = 0;
    EXPECT_EQ(written, door_info_) << "bytes other than secondsLeft and carrierLost changed";
  }

  // Nothing of a request reached the shared files.
  void expectNoRecordWritten() {
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Cnf"), roster_);
    EXPECT_FALSE(fs::exists(root_ / "DOOR/Brackvel.Dat"));
    EXPECT_FALSE(fs::exists(root_ / "MSG/Msgbase/Headers.Dat"));
  }

  fs::path root_;
  Bytes door_info_;
  Bytes roster_;
  int pty_slave_ = -1;
  bool call_the_listener_ = true;
  bool keep_door_end_copy_ = false;
  int door_end_copy_ = -1;
  std::string listening_address_;  // a telnet listener's, as the door reported it
  // Set before start(): more of the door's environment, options after the
  // fd:3 or stdio line's setting (",rlogin"), and a command that runs the
  // door (its full path first; the door's path and "1" come after it).
  std::vector<std::string> extra_env_;
  std::string com_options_;
  std::vector<std::string> command_prefix_;
  std::unique_ptr<DoorProcess> door_;
  std::unique_ptr<CallerEnd> caller_;
};

}  // namespace e2e_remote
