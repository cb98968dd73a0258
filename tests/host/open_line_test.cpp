// openLine: a parsed setting becomes a backend with its filters in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "host/line_setting.h"
#include "host/process.h"
#include "support/event_wait.h"

namespace host {
namespace {

std::unique_ptr<Line> open(const std::string& text, std::string& error) {
  const auto setting = parseLineSetting(text, error);
  EXPECT_TRUE(setting) << text << ": " << error;
  if (!setting) return nullptr;
  return openLine(*setting, error, &monotonicMicroseconds);
}

std::string readAvailable(int fd) {
  std::string out;
  char buffer[256];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, out.empty() ? test_support::kEventWaitMs : 0) > 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(OpenLine, TelnetSitsBelowUtf8) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  auto line = open("fd:" + std::to_string(fds[0]) + ",utf8,telnet", error);
  ASSERT_TRUE(line) << error;
  line->pump();
  const std::string offer = readAvailable(fds[1]);
  EXPECT_EQ(offer.substr(0, 3), "\xff\xfb\x01") << "telnet offers on a connected socket";

  // Telnet strips the NOP inside the UTF-8 sequence before it is decoded.
  const std::string in = "\xc3\xff\xf1\xa9";
  ASSERT_EQ(send(fds[1], in.data(), in.size(), MSG_NOSIGNAL), 4);
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (got.empty() && std::chrono::steady_clock::now() < give_up) {
    line->pump();
    while (auto b = line->receive()) got.push_back(static_cast<char>(b->value));
    pollfd p{line->waitFd(), POLLIN, 0};
    if (got.empty()) poll(&p, 1, 10);
  }
  EXPECT_EQ(got, "\x82");

  // UTF-8 is encoded before telnet would escape: no FFh reaches the wire.
  line->send(0xFF);
  line->send(0x82);
  line->pump();
  EXPECT_EQ(readAvailable(fds[1]), "\xc2\xa0\xc3\xa9");
  line.reset();
  close(fds[0]);
  close(fds[1]);
}

// The rlogin filter sits nearest the socket: a window-size message that
// falls inside a UTF-8 sequence leaves before the sequence is decoded.
TEST(OpenLine, RloginSitsBelowUtf8) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  auto line = open("fd:" + std::to_string(fds[0]) + ",utf8,rlogin", error);
  ASSERT_TRUE(line) << error;
  const std::string in =
      std::string("\xc3\xff\xffss\x00\x18\x00\x50\x00\x00\x00\x00\xa9", 14) + "!";
  ASSERT_EQ(send(fds[1], in.data(), in.size(), MSG_NOSIGNAL), static_cast<ssize_t>(in.size()));
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (got.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    line->pump();
    while (auto b = line->receive()) got.push_back(static_cast<char>(b->value));
    pollfd p{line->waitFd(), POLLIN, 0};
    if (got.size() < 2) poll(&p, 1, 10);
  }
  EXPECT_EQ(got, "\x82!");
  // Output is UTF-8 and passes the rlogin filter as it is.
  line->send(0xFF);
  line->pump();
  EXPECT_EQ(readAvailable(fds[1]), "\xc2\xa0");
  line.reset();
  close(fds[0]);
  close(fds[1]);
}

// The WebSocket filter sits nearest the socket: a text frame's UTF-8 is
// unmasked before it is decoded, and the door's CP437 leaves as UTF-8 in a
// binary frame.
TEST(OpenLine, WebSocketSitsBelowUtf8) {
  int fds[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::string error;
  auto line = open("fd:" + std::to_string(fds[0]) + ",utf8,websocket", error);
  ASSERT_TRUE(line) << error;
  // A masked text frame of "\xc3\xa9!" (e acute and '!').
  const std::string mask = "\x11\x22\x33\x44";
  const std::string text = "\xc3\xa9!";
  std::string frame = "\x81\x83" + mask;
  for (std::size_t i = 0; i < text.size(); ++i) frame += static_cast<char>(text[i] ^ mask[i % 4]);
  ASSERT_EQ(send(fds[1], frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
  std::string got;
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (got.size() < 2 && std::chrono::steady_clock::now() < give_up) {
    line->pump();
    while (auto b = line->receive()) got.push_back(static_cast<char>(b->value));
    pollfd p{line->waitFd(), POLLIN, 0};
    if (got.size() < 2) poll(&p, 1, 10);
  }
  EXPECT_EQ(got, "\x82!");
  line->send(0x82);
  line->pump();
  EXPECT_EQ(readAvailable(fds[1]), "\x82\x02\xc3\xa9");
  line.reset();
  close(fds[0]);
  close(fds[1]);
}

// A listener under its filters still says where it listens.
TEST(OpenLine, AListenerUnderFiltersSaysWhereItListens) {
  std::string error;
  auto line = open("listen:127.0.0.1:0,telnet,utf8", error);
  ASSERT_TRUE(line) << error;
  EXPECT_TRUE(line->awaitingCaller());
  const std::string address = line->listeningAddress();
  EXPECT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
  EXPECT_NE(address, "127.0.0.1:0") << "the port the system gave, not the one asked for";
}

TEST(OpenLine, FailuresGiveOneLine) {
  // A bound socket that does not listen refuses connections.
  const int bound = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &size);
  const std::string port = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string text;
    std::string error_names;
  } cases[] = {
      {"fd:977,telnet", "fd:977"},
      {"tcp:127.0.0.1:" + port + ",utf8", "cannot connect to 127.0.0.1:" + port},
      {"tcp:no-such-host.invalid:23", "cannot resolve no-such-host.invalid"},
      {"listen:192.0.2.1:2323", "cannot listen on 192.0.2.1:2323"},
      {"/nonexistent/ttyS0,telnet", "/nonexistent/ttyS0"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(open(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.error_names), std::string::npos) << c.text << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  close(bound);
}

}  // namespace
}  // namespace host
