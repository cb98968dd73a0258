// The test as a spy on a door's monitor socket (ARTDESK_CONSOLE=monitor:PATH):
// a plain Unix-domain socket that reads the wire format as written down
// here (kind, 16-bit little-endian length, payload) and sends key messages,
// so the door's end is checked against the format itself rather than
// against the project's own reader.
//
//   e2e::PlainSpy spy(socket_path);
//   ASSERT_TRUE(spy.waitForFrame(hasPrompt, "the menu prompt"));
//   spy.sendExtendedKeys({0x23});                       // Alt-H
//   EXPECT_EQ(spy.waitForEnd(), "the door ended");
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/event_wait.h"

namespace e2e {

struct WireMessage {
  char kind = 0;
  std::string payload;
};

// A connected socket to `socket_path`; -1 when nobody listens there.
inline int connectToMonitor(const std::filesystem::path& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads messages from a connected socket; nothing at the end of the stream
// or after kEventWait without a whole message.
class WireReader {
 public:
  explicit WireReader(int fd) : fd_(fd) {}
  std::optional<WireMessage> next() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + test_support::kEventWait;
    for (;;) {
      if (buffer_.size() >= 3) {
        const std::size_t length = static_cast<std::uint8_t>(buffer_[1]) |
                                   static_cast<std::size_t>(static_cast<std::uint8_t>(buffer_[2]))
                                       << 8;
        if (buffer_.size() >= 3 + length) {
          WireMessage m{buffer_[0], buffer_.substr(3, length)};
          buffer_.erase(0, 3 + length);
          return m;
        }
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char bytes[8192];
      const ssize_t n = read(fd_, bytes, sizeof bytes);
      if (n <= 0) return std::nullopt;
      buffer_.append(bytes, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// A frame's rows as text: rows at byte 0, the cells from byte 4, each its
// character and then its attribute; trailing blanks cut.
inline std::vector<std::string> frameRows(const std::string& payload) {
  std::vector<std::string> rows;
  const int count = payload.empty() ? 0 : static_cast<std::uint8_t>(payload[0]);
  for (int r = 0; r < count; ++r) {
    std::string row;
    for (int c = 0; c < 80; ++c) {
      const std::size_t at = 4 + static_cast<std::size_t>(r * 80 + c) * 2;
      const char ch = at < payload.size() ? payload[at] : ' ';
      row += ch == '\0' ? ' ' : ch;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

class PlainSpy {
 public:
  explicit PlainSpy(const std::filesystem::path& socket_path)
      : fd_(connectToMonitor(socket_path)), reader_(fd_) {}
  ~PlainSpy() { hangUp(); }
  PlainSpy(const PlainSpy&) = delete;
  PlainSpy& operator=(const PlainSpy&) = delete;

  bool connected() const { return fd_ >= 0; }
  std::optional<WireMessage> next() { return reader_.next(); }
  // Reads frames until one satisfies `wanted`; the last frame seen (empty
  // when none came) is kept for the failure message.
  testing::AssertionResult waitForFrame(
      const std::function<bool(const std::vector<std::string>&)>& wanted, const char* what) {
    while (std::optional<WireMessage> m = next()) {
      if (m->kind != 'F') continue;
      last_frame_ = frameRows(m->payload);
      if (wanted(last_frame_)) return testing::AssertionSuccess();
    }
    std::string shown;
    for (const std::string& row : last_frame_) shown += row + "\n";
    return testing::AssertionFailure() << "no frame with " << what << "; the last one:\n" << shown;
  }
  const std::vector<std::string>& lastFrame() const { return last_frame_; }
  // A PC key: a character, or 0 and the scan code of an extended key.
  struct Key {
    std::uint8_t ascii = 0;
    std::uint8_t scan = 0;
  };
  // One key message (at most 16 keys).
  void sendKeys(const std::vector<Key>& keys) {
    std::string message = {'K', static_cast<char>(keys.size() * 2), '\0'};
    for (const Key& k : keys) {
      message += static_cast<char>(k.ascii);
      message += static_cast<char>(k.scan);
    }
    ASSERT_EQ(send(fd_, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));
  }
  // Extended keys: 0 and the scan code.
  void sendExtendedKeys(const std::vector<std::uint8_t>& scans) {
    std::vector<Key> keys;
    for (std::uint8_t s : scans) keys.push_back({0, s});
    sendKeys(keys);
  }
  // Reads until the door says it ended (the frames before it kept as
  // lastFrame()); its line.
  std::optional<std::string> waitForEnd() {
    while (std::optional<WireMessage> m = next()) {
      if (m->kind == 'F') last_frame_ = frameRows(m->payload);
      if (m->kind == 'E') return m->payload;
    }
    return std::nullopt;
  }
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  WireReader reader_;
  std::vector<std::string> last_frame_;
};

}  // namespace e2e
