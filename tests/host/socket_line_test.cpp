// The socket and stdio backends over real descriptors: socketpairs and pipes
// stand in for the BBS's caller, loopback TCP for tcp and listen.
#include "host/socket_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "host/line_setting.h"
#include "support/event_wait.h"
#include "support/pipe_signal.h"

namespace host {
namespace {

// A descriptor the test owns.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  // A copy would close the same number twice, and the second close could hit a descriptor opened
  // in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes what was held before taking the new number. With no argument it closes and holds
  // nothing, which is how the tests make a far end go away in mid-test.
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  // -1 means nothing is held, and reset() then skips the close.
  int fd_ = -1;
};

// Both ends stay owned by the test, so it can still inspect the line's end after the line object
// has been destroyed.
struct SocketPair {
  SocketPair() {
    int fds[2] = {-1, -1};
    // A fatal ASSERT cannot be used in a constructor. If the call fails, both numbers stay -1 and
    // the two members hold nothing.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line.reset(fds[0]);
    peer.reset(fds[1]);
  }
  Fd line;  // given to the line under test
  Fd peer;  // the caller's end
};

// One direction of a stdio line. Those tests make two: the line reads from one pipe's read_end and
// writes to the other's write_end, and the test holds the opposite ends.
struct Pipe {
  Pipe() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(pipe(fds), 0);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
  Fd read_end;
  Fd write_end;
};

// The far end's bytes, all at once: sent without SIGPIPE to a socket,
// written to a pipe.
void writeAll(int fd, const std::string& bytes) {
  ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // send() on a pipe fails with ENOTSOCK before any byte moves, so the write() repeats nothing.
  if (n < 0 && errno == ENOTSOCK) n = write(fd, bytes.data(), bytes.size());
  // A short write counts as a failure, so callers pass a few bytes that fit the kernel's buffer.
  // The ASSERT leaves this helper, not the calling test.
  ASSERT_EQ(n, static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
}

// What the fd has for us now, without waiting.
std::string readNow(int fd) {
  std::string out;
  char buffer[65536];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // The zero-timeout poll before each read keeps a blocking descriptor from stalling the test.
    // End of file gives the same result as no data, so a caller that must tell them apart uses
    // atEndOfFile.
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return out;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

// Whether the fd is at end of file (waits for it, within the event bound).
bool atEndOfFile(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, test_support::kEventWaitMs) <= 0) return false;
  char c = 0;
  // An unread byte makes this false, so a true result also proves that no output was left ahead of
  // the end.
  return read(fd, &c, 1) == 0;
}

// Does not pump. Callers that wait for input run it inside pumpUntil's condition, straight after a
// pump, and add each result to a string of their own.
std::string receiveAll(Line& line) {
  std::string out;
  while (auto b = line.receive()) out.push_back(static_cast<char>(b->value));
  return out;
}

// Pumps the line until the condition holds, sleeping in poll() on its
// descriptor between pumps; false if it never holds (a bound against a
// hung test, not a timing check).
bool pumpUntil(Line& line, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
  while (std::chrono::steady_clock::now() < give_up) {
    // The pump comes before the condition, and the condition runs once per pump, so it may have
    // side effects such as collecting bytes or reading the far end.
    line.pump();
    if (done()) return true;
    // POLLOUT is asked for just while output waits; a socket with room is writable at once and
    // would turn the wait into a busy loop.
    const short events = static_cast<short>(POLLIN | (line.wantsWritable() ? POLLOUT : 0));
    pollfd p{line.waitFd(), events, 0};
    // With no descriptor to wait on (-1) the count is 0 and poll() is a plain 10 ms sleep. The 10
    // ms limit also brings round the next pump for changes this descriptor does not show, such as
    // room in a separate output pipe.
    poll(&p, p.fd >= 0 ? 1 : 0, 10);
  }
  return false;
}

// Tests about time pass fakeClock; the others run on the real clock. A failed open is recorded
// here, and the null pointer is still returned to the caller.
std::unique_ptr<Line> fdLine(int fd, MicrosecondClock clock = &monotonicMicroseconds) {
  std::string error;
  auto line = openFdLine(fd, error, clock);
  EXPECT_TRUE(line) << error;
  return line;
}

// Compared as a whole against modemInputs(): the first three inputs are on while a caller is
// there, all are off once it is gone, and the fourth is off in both states.
constexpr ModemInputs kConnected{true, true, true, false};
constexpr ModemInputs kGone{false, false, false, false};

TEST(SocketLine, BytesBothWaysWithoutTouchingTheSharedDescriptor) {
  SocketPair pair;
  // File status flags such as O_NONBLOCK belong to the open file description, which every holder
  // of a duplicated or inherited descriptor shares. A line that set one would change it for the
  // other program too.
  const int flags_before = fcntl(pair.line.get(), F_GETFL);
  {
    // The line lives in an inner scope so that the two checks at the end of the test see the
    // descriptor after the line's destructor has run.
    auto line = fdLine(pair.line.get());
    EXPECT_EQ(line->modemInputs(), kConnected);
    EXPECT_EQ(line->waitFd(), pair.line.get());

    writeAll(pair.peer.get(), "hello\xff\r\n");
    std::string got;
    ASSERT_TRUE(pumpUntil(*line, [&] {
      got += receiveAll(*line);
      return got.size() >= 8;
    }));
    EXPECT_EQ(got, "hello\xff\r\n");

    // The explicit length 7 keeps the zero byte, where a plain literal would end at "world". Zero
    // and FEh must go out like any other byte.
    for (char c : std::string("world\x00\xfe", 7)) line->send(static_cast<std::uint8_t>(c));
    EXPECT_TRUE(line->wantsWritable()) << "output waits until a pump";
    line->pump();
    EXPECT_FALSE(line->wantsWritable());
    EXPECT_EQ(readNow(pair.peer.get()), std::string("world\x00\xfe", 7));
  }
  EXPECT_EQ(fcntl(pair.line.get(), F_GETFL), flags_before) << "flags of the BBS's socket";
  EXPECT_NE(fcntl(pair.line.get(), F_GETFD), -1) << "the line must not close fd:N";
}

TEST(SocketLine, CarrierDropsOnlyAfterTheLastReceivedByteWasTaken) {
  SocketPair pair;
  auto line = fdLine(pair.line.get());
  writeAll(pair.peer.get(), "bye\r");
  // The four bytes are already in the socket's buffer, so the line meets them first and the end of
  // file after them.
  pair.peer.reset();
  // A descriptor at end of file stays readable for good, so a poll() on it would return at once
  // each time.
  ASSERT_TRUE(pumpUntil(*line, [&] { return line->waitFd() == -1; }))
      << "end of file seen, so the descriptor leaves the idle wait";
  std::string got;
  while (true) {
    // Checked before each receive, with 0, 1, 2 and 3 bytes taken. Taking the fourth must drop
    // carrier by itself, as no pump follows the loop.
    ASSERT_EQ(line->modemInputs(), kConnected) << "after " << got.size() << " bytes taken";
    auto b = line->receive();
    ASSERT_TRUE(b);
    got.push_back(static_cast<char>(b->value));
    if (got.size() == 4) break;
  }
  EXPECT_EQ(got, "bye\r");
  EXPECT_EQ(line->modemInputs(), kGone);
}

TEST(SocketLine, HangingUpShowsThePeerTheEnd) {
  struct Case {
    const char* name;
    std::function<void(Line&)> act;
    // Tells the two outcomes apart: carrier gone and the peer at end of file, or carrier kept and
    // the queued output delivered.
    bool hangs_up;
  } cases[] = {
      {"hangUp", [](Line& l) { l.hangUp(); }, true},
      {"DTR dropped after it was on",
       [](Line& l) {
         // DTR has to be seen on first, because it is the change from on to off that hangs up. The
         // third row shows that DTR off from the start does nothing.
         l.setModemControl(true, true);
         l.setModemControl(false, true);
       },
       true},
      {"DTR off from the start", [](Line& l) { l.setModemControl(false, true); }, false},
      {"RTS dropped",
       [](Line& l) {
         l.setModemControl(true, true);
         l.setModemControl(true, false);
       },
       false},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    auto line = fdLine(pair.line.get());
    // Queued before the action and not yet pumped, so a hang-up has something to discard and the
    // other rows have something to deliver.
    for (char ch : std::string("unsent")) line->send(static_cast<std::uint8_t>(ch));
    c.act(*line);
    line->pump();
    if (c.hangs_up) {
      EXPECT_EQ(line->modemInputs(), kGone) << c.name;
      // The test still holds the line's descriptor open here, so the peer can see an end only if
      // the line shuts the connection down; closing its own copy of the number would not be
      // enough.
      EXPECT_TRUE(atEndOfFile(pair.peer.get())) << c.name << ": queued output is dropped";
      // Output sent after a hang-up must not bring the carrier back.
      line->send('x');
      line->pump();
      EXPECT_EQ(line->modemInputs(), kGone) << c.name << ": stays off";
    } else {
      EXPECT_EQ(line->modemInputs(), kConnected) << c.name;
      EXPECT_EQ(readNow(pair.peer.get()), "unsent") << c.name;
    }
    line.reset();
    EXPECT_NE(fcntl(pair.line.get(), F_GETFD), -1) << c.name << ": fd:N is not closed";
  }
}

std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  // A period of 251 does not divide the usual power-of-two buffer sizes, so lost or repeated
  // blocks show up. Dropping 4096 bytes, for example, shifts the pattern by 80, as 4096 = 16 * 251
  // + 80.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

TEST(SocketLine, OutputWaitsForASlowReaderAndTheQueueIsBounded) {
  SocketPair pair;
  const int small = 4096;
  setsockopt(pair.line.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto line = fdLine(pair.line.get());

  const std::size_t bound = StreamLine::kSendQueueBytes;
  const std::string sent = pattern(bound + 1000);
  EXPECT_TRUE(line->readyToSend());
  for (char c : sent) line->send(static_cast<std::uint8_t>(c));
  line->pump();
  EXPECT_TRUE(line->wantsWritable()) << "the peer has not read: output waits";
  EXPECT_FALSE(line->readyToSend()) << "a long queue holds the UART's transmitter";
  EXPECT_FALSE(line->sendIfReady('!')) << "held: the byte is not taken";
  EXPECT_NE(line->nextDeadlineUs(), 0);

  std::string got;
  ASSERT_TRUE(pumpUntil(*line, [&] {
    got += readNow(pair.peer.get());
    return !line->wantsWritable() && got.size() >= bound;
  }));
  got += readNow(pair.peer.get());
  EXPECT_EQ(got.size(), bound) << "bytes past the bound are dropped";
  EXPECT_TRUE(got == sent.substr(0, bound)) << "in order, none lost below the bound";
  EXPECT_TRUE(line->readyToSend()) << "drained: the transmitter goes on";
  EXPECT_EQ(line->nextDeadlineUs(), 0);
  EXPECT_EQ(line->modemInputs(), kConnected);

  ASSERT_TRUE(line->sendIfReady('!'));
  std::string last;
  ASSERT_TRUE(pumpUntil(*line, [&] {
    last += readNow(pair.peer.get());
    return !last.empty();
  }));
  EXPECT_EQ(last, "!");
}

// A UART hands each byte over as it is written (sendIfReady): bytes queued
// behind others, across the queue's growth and its moves as the reader
// takes some, all arrive once, in order.
TEST(SocketLine, BytesHandedOverOneByOneArriveInOrderAcrossTheQueuesGrowth) {
  SocketPair pair;
  const int small = 4096;
  setsockopt(pair.line.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto line = fdLine(pair.line.get());

  const std::string sent = pattern(3 * StreamLine::kBackPressureBytes);
  std::string got;
  std::size_t next = 0;
  ASSERT_TRUE(pumpUntil(*line, [&] {
    while (next < sent.size() && line->sendIfReady(static_cast<std::uint8_t>(sent[next]))) ++next;
    got += readNow(pair.peer.get());
    return next == sent.size() && !line->wantsWritable();
  }));
  got += readNow(pair.peer.get());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "every byte once, in order";
}

TEST(SocketLine, WritingToAPeerThatStoppedReadingDropsCarrierWithoutSigpipe) {
  // A send without MSG_NOSIGNAL would end the test program.
  test_support::PipeSignalAtDefault sigpipe_kills;
  SocketPair pair;
  auto line = fdLine(pair.line.get());
  // The peer shuts its reading side and stays open, so the line has no end of file to read. The
  // failed write alone must drop the carrier.
  ASSERT_EQ(shutdown(pair.peer.get(), SHUT_RD), 0);
  line->send('x');
  line->pump();
  EXPECT_EQ(line->modemInputs(), kGone);
}

// Shared by the tests that use fakeClock. Its value carries over from one test to the next, so
// each sets its own start before it opens a line.
std::int64_t fake_now_us = 0;
std::int64_t fakeClock() { return fake_now_us; }

TEST(SocketLine, OutputThatDoesNotDrainForAMinuteMeansTheCallerIsGone) {
  SocketPair pair;
  const int small = 4096;
  setsockopt(pair.line.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  fake_now_us = 1'000'000;
  auto line = fdLine(pair.line.get(), &fakeClock);
  // Far more than the shrunken send buffer takes, so part of it is still queued when the clock
  // starts to move.
  for (char c : pattern(64 * 1024)) line->send(static_cast<std::uint8_t>(c));
  line->pump();
  ASSERT_TRUE(line->wantsWritable());

  // The clock goes from 1 s to 60 s. The queue last moved at 1 s, so one second of the minute is
  // left.
  fake_now_us += 59'000'000;
  line->pump();
  EXPECT_EQ(line->modemInputs(), kConnected) << "59 s without draining";

  // The caller reads a little: the queue moves, and the minute starts again.
  EXPECT_FALSE(readNow(pair.peer.get()).empty());
  // This pump writes into the room just made, at 60 s on the clock, and so restarts the minute.
  // Without it the pump at 119 s would find 118 s without movement.
  line->pump();
  fake_now_us += 59'000'000;
  line->pump();
  EXPECT_EQ(line->modemInputs(), kConnected) << "59 s since the queue last moved";

  // Now 120 s on the clock, exactly 60 s after the last movement: the limit itself already counts
  // as gone.
  fake_now_us += 1'000'000;
  line->pump();
  EXPECT_EQ(line->modemInputs(), kGone) << "60 s since the queue last moved";
}

// Output that grows at pump after pump (a display) leaves in chunks; the
// first pump after a quiet one, a pump with no new output, a full chunk and
// the time bound each write what is held.
TEST(SocketLine, StreamedOutputIsGatheredButNeverHeldPastAQuietPump) {
  SocketPair pair;
  fake_now_us = 5'000'000;
  auto line = fdLine(pair.line.get(), &fakeClock);
  const auto sendText = [&](const std::string& text) {
    for (char c : text) line->send(static_cast<std::uint8_t>(c));
  };
  sendText("echo");
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "echo") << "output after a quiet pump leaves at once";

  // The second pump in a row with new output, which counts as streaming: "a" is held, and the time
  // bound runs from here.
  sendText("a");
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "");
  EXPECT_EQ(line->nextDeadlineUs(), fake_now_us + StreamLine::kGatherUs);
  sendText("b");
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "") << "still streaming";
  // Nothing was sent since the last pump, so this is the quiet pump that releases both held bytes.
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "ab") << "no new output: written";

  // Follows a quiet pump, so "c" leaves at once and is thrown away below. It is there to make the
  // next pump a streaming one, so that the full chunk is what causes the write.
  sendText("c");
  line->pump();
  readNow(pair.peer.get());
  sendText(std::string(StreamLine::kGatherBytes, 'x'));
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()).size(), StreamLine::kGatherBytes) << "a full chunk";

  // The pump before this one had new output, so "d" is held without another lead-in.
  sendText("d");
  line->pump();
  sendText("e");
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "");
  // The clock stood still from "d" to here, so this lands exactly on the deadline set by "d"; "e"
  // did not push it back. "f" joins the same write.
  fake_now_us += StreamLine::kGatherUs;
  sendText("f");
  line->pump();
  EXPECT_EQ(readNow(pair.peer.get()), "def") << "held for the time bound";
}

TEST(StdioLine, PipesBothWaysAndTheBbsDescriptorsStayAsTheyWere) {
  Pipe in;
  Pipe out;
  // Both descriptors are checked, since the line is given two separate ones and could alter
  // either.
  const int in_flags = fcntl(in.read_end.get(), F_GETFL);
  const int out_flags = fcntl(out.write_end.get(), F_GETFL);
  {
    std::string error;
    auto line = openStdioLine(in.read_end.get(), out.write_end.get(), error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->waitFd(), in.read_end.get());

    writeAll(in.write_end.get(), "key");
    std::string got;
    ASSERT_TRUE(pumpUntil(*line, [&] {
      got += receiveAll(*line);
      return got.size() >= 3;
    }));
    EXPECT_EQ(got, "key");

    // More than a pipe holds: the line must neither block nor lose bytes.
    const std::string screen = pattern(200 * 1024);
    for (char c : screen) line->send(static_cast<std::uint8_t>(c));
    // This pump must return with the pipe full although the descriptor is in blocking mode,
    // because nobody reads the far end until the loop below.
    line->pump();
    EXPECT_FALSE(line->wantsWritable()) << "fd 1 is not the descriptor the wait polls";
    // With no POLLOUT to wake the wait, this deadline is what brings the next attempt to write.
    EXPECT_NE(line->nextDeadlineUs(), 0) << "a retry deadline while output waits";
    std::string shown;
    // Counts the bytes shown, because wantsWritable() stays false here even while output waits.
    ASSERT_TRUE(pumpUntil(*line, [&] {
      shown += readNow(out.read_end.get());
      return shown.size() >= screen.size();
    }));
    EXPECT_TRUE(shown == screen);
    EXPECT_EQ(line->nextDeadlineUs(), 0);
  }
  EXPECT_EQ(fcntl(in.read_end.get(), F_GETFL), in_flags);
  EXPECT_EQ(fcntl(out.write_end.get(), F_GETFL), out_flags);
  EXPECT_NE(fcntl(in.read_end.get(), F_GETFD), -1) << "fd 0 is not closed";
  EXPECT_NE(fcntl(out.write_end.get(), F_GETFD), -1) << "fd 1 is not closed";
}

TEST(StdioLine, EndOfInputDropsCarrierAfterTheLastByte) {
  Pipe in;
  Pipe out;
  std::string error;
  auto line = openStdioLine(in.read_end.get(), out.write_end.get(), error);
  ASSERT_TRUE(line) << error;
  writeAll(in.write_end.get(), "q");
  // Closes the one write end there is, which puts the end of file right behind "q".
  in.write_end.reset();
  ASSERT_TRUE(pumpUntil(*line, [&] { return line->waitFd() == -1; }));
  EXPECT_EQ(line->modemInputs(), kConnected) << "'q' not taken yet";
  EXPECT_EQ(receiveAll(*line), "q");
  EXPECT_EQ(line->modemInputs(), kGone);
}

TEST(StdioLine, AClosedOutputDropsCarrierWithoutSigpipe) {
  // A write to the pipe without a look first would end the test program.
  test_support::PipeSignalAtDefault sigpipe_kills;
  Pipe in;
  Pipe out;
  std::string error;
  auto line = openStdioLine(in.read_end.get(), out.write_end.get(), error);
  ASSERT_TRUE(line) << error;
  // With its one reader gone, the output pipe can take nothing more. The input pipe stays open at
  // both ends, so the loss can be noticed on the output side alone.
  out.read_end.reset();
  line->send('x');
  line->pump();
  EXPECT_EQ(line->modemInputs(), kGone);
}

TEST(StdioLine, ADescriptorThatIsNotOpenIsAnOpenError) {
  std::string error;
  // The input and output numbers differ, so finding 987 in the message shows that the output
  // descriptor is checked and named in its own right.
  EXPECT_FALSE(openStdioLine(0, 987, error));
  EXPECT_NE(error.find("987"), std::string::npos) << error;
  // Emptied so that the next check reads what openFdLine wrote and nothing left from the call
  // before.
  error.clear();
  EXPECT_FALSE(openFdLine(988, error));
  EXPECT_NE(error.find("988"), std::string::npos) << error;
}

// A client socket connected to 127.0.0.1:port (blocking); -1 on failure,
// with errno set.
int connectLoopback(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listener's backlog before anyone accepts it, so a
  // single-threaded test can connect first and pump the line afterwards.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, and callers print it after a failure.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// A listening loopback socket on any free port.
int listenLoopback(std::uint16_t& port, bool do_listen = true) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and bind() chooses one; getsockname() below reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Without listen() the port is taken but connections to it are refused, which is what the
  // refused-connection test needs.
  if (do_listen) {
    EXPECT_EQ(listen(fd, 4), 0);
  }
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// Port 0: the system picks a free port, and the line says which. (Every
// listening test asks for port 0: a port number found free and handed on
// may be taken by a test running alongside before it is used.)
TEST(ListenLine, OneCallerThenASocketLine) {
  std::string error;
  auto line = openListenLine("127.0.0.1", 0, error);
  ASSERT_TRUE(line) << error;
  EXPECT_FALSE(line->connected());
  EXPECT_TRUE(line->awaitingCaller());
  EXPECT_EQ(line->modemInputs(), kGone) << "no caller yet";
  ASSERT_NE(line->localPort(), 0);
  EXPECT_EQ(line->listeningAddress(), "127.0.0.1:" + std::to_string(line->localPort()));
  // Kept from before the caller arrives, so the test can later ask whether this very number was
  // closed.
  const int listener = line->waitFd();
  EXPECT_GE(listener, 0);

  Fd caller(connectLoopback(line->localPort()));
  ASSERT_GE(caller.get(), 0) << std::strerror(errno);
  ASSERT_TRUE(pumpUntil(*line, [&] { return line->connected(); }));
  EXPECT_EQ(line->modemInputs(), kConnected);
  // The connection is accepted while the listening socket is still open, so it must have a
  // different number.
  EXPECT_NE(line->waitFd(), listener);
  // One caller only: the listening socket is closed, so the system refuses
  // the next. (Not tried by connecting again: once the port is free, a
  // listener of a test running alongside may be given it.)
  EXPECT_EQ(fcntl(listener, F_GETFD), -1) << "the listening socket is still open";
  EXPECT_FALSE(line->awaitingCaller());
  EXPECT_EQ(line->listeningAddress(), "") << "no longer listening";

  writeAll(caller.get(), "hi");
  std::string got;
  ASSERT_TRUE(pumpUntil(*line, [&] {
    got += receiveAll(*line);
    return got.size() >= 2;
  }));
  EXPECT_EQ(got, "hi");
  line->send('!');
  line->pump();
  pollfd p{caller.get(), POLLIN, 0};
  // readNow() does not wait, so the arrival of the byte is waited for here.
  poll(&p, 1, test_support::kEventWaitMs);
  EXPECT_EQ(readNow(caller.get()), "!");

  line->hangUp();
  // No pump comes between, so hangUp() itself must end the connection.
  EXPECT_TRUE(atEndOfFile(caller.get()));
  EXPECT_EQ(line->modemInputs(), kGone);
}

// The address as bound: a host name becomes its number.
TEST(ListenLine, ANameListensOnItsNumber) {
  std::string error;
  auto line = openListenLine("localhost", 0, error);
  ASSERT_TRUE(line) << error;
  const std::string port = std::to_string(line->localPort());
  // "localhost" may resolve to either family. An IPv6 address is put in brackets to keep its
  // colons apart from the one before the port.
  EXPECT_TRUE(line->listeningAddress() == "127.0.0.1:" + port ||
              line->listeningAddress() == "[::1]:" + port)
      << line->listeningAddress();
}

TEST(ListenLine, AnAddressInUseIsAnOpenError) {
  std::uint16_t port = 0;
  // Stays open until the test ends, so the port is still taken when the line asks for it.
  Fd taken(listenLoopback(port));
  std::string error;
  EXPECT_FALSE(openListenLine("127.0.0.1", port, error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_NE(error.find(std::to_string(port)), std::string::npos) << error;
}

TEST(TcpLine, ConnectsOutAndCarriesBytesBothWays) {
  std::uint16_t port = 0;
  Fd listener(listenLoopback(port));
  std::string error;
  auto line = openTcpLine("127.0.0.1", port, error);
  ASSERT_TRUE(line) << error;
  // openTcpLine has already returned by now: the backlog completed the connection, and this picks
  // it up without waiting.
  Fd far(accept(listener.get(), nullptr, nullptr));
  ASSERT_GE(far.get(), 0);
  EXPECT_EQ(line->modemInputs(), kConnected);

  for (char c : std::string("ATDT")) line->send(static_cast<std::uint8_t>(c));
  line->pump();
  pollfd p{far.get(), POLLIN, 0};
  poll(&p, 1, test_support::kEventWaitMs);
  EXPECT_EQ(readNow(far.get()), "ATDT");

  writeAll(far.get(), "OK");
  far.reset();
  std::string got;
  ASSERT_TRUE(pumpUntil(*line, [&] {
    // Draining comes before the carrier check because carrier holds until the last byte is taken;
    // a condition that left "OK" unread would never come true.
    got += receiveAll(*line);
    return line->modemInputs() == kGone;
  }));
  EXPECT_EQ(got, "OK");
}

TEST(TcpLine, ARefusedConnectionIsAnOpenError) {
  std::uint16_t port = 0;
  Fd bound_only(listenLoopback(port, false));  // bound, not listening: refuses
  std::string error;
  EXPECT_FALSE(openTcpLine("127.0.0.1", port, error));
  EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

// One TCP connection over loopback: `listen_family` is the listening
// socket's (AF_INET6 without IPV6_V6ONLY takes IPv4 callers too, as a
// systemd socket does), `connect_to` the address the caller dials. Answers
// false when the system has no such address (no IPv6).
bool tcpConnection(int listen_family, const char* connect_to, Fd& accepted, Fd& caller) {
  // Closed on return from this function, which does not affect the connection already accepted
  // from it.
  Fd listener(socket(listen_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return false;
  sockaddr_storage address{};
  socklen_t size = 0;
  if (listen_family == AF_INET6) {
    int off = 0;
    // Set explicitly because the default depends on a system setting.
    setsockopt(listener.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    // Bound to the wildcard address, since a socket bound to ::1 would not take the IPv4 caller.
    a.sin6_addr = in6addr_any;
    size = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof a;
  }
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener.get(), 1) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return false;
  }
  // Left in network byte order, as it is copied straight into the target address below.
  const std::uint16_t port = listen_family == AF_INET6
                                 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                 : reinterpret_cast<sockaddr_in&>(address).sin_port;
  sockaddr_storage target{};
  socklen_t target_size = 0;
  if (inet_pton(AF_INET, connect_to, &reinterpret_cast<sockaddr_in&>(target).sin_addr) == 1) {
    auto& t = reinterpret_cast<sockaddr_in&>(target);
    t.sin_family = AF_INET;
    t.sin_port = port;
    target_size = sizeof t;
  } else {
    auto& t = reinterpret_cast<sockaddr_in6&>(target);
    if (inet_pton(AF_INET6, connect_to, &t.sin6_addr) != 1) return false;
    t.sin6_family = AF_INET6;
    t.sin6_port = port;
    target_size = sizeof t;
  }
  caller.reset(socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (caller.get() < 0 ||
      connect(caller.get(), reinterpret_cast<sockaddr*>(&target), target_size) != 0) {
    return false;
  }
  // The connect has succeeded, so a connection is waiting and the blocking accept returns at once.
  accepted.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return accepted.get() >= 0;
}

// The far end's address, as the call log shows it: only for a TCP/IP
// socket, without the port, an IPv4 caller of a dual-stack socket in the
// IPv4 form, and the same through every filter.
TEST(PeerAddress, ATcpCallerHasItsAddressAndNothingElseHasOne) {
  struct Case {
    const char* name;
    int listen_family;
    const char* connect_to;
    const char* options;
    const char* address;
  } cases[] = {
      {"IPv4", AF_INET, "127.0.0.1", "", "127.0.0.1"},
      {"IPv4 caller of a dual-stack socket", AF_INET6, "127.0.0.1", "", "127.0.0.1"},
      {"IPv6", AF_INET6, "::1", "", "::1"},
      {"through the rlogin and UTF-8 filters", AF_INET, "127.0.0.1", ",rlogin,utf8", "127.0.0.1"},
      {"through the telnet filter", AF_INET, "127.0.0.1", ",telnet", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the line, so they are destroyed after it and the descriptor outlives its
    // user in each row.
    Fd accepted, caller;
    if (!tcpConnection(c.listen_family, c.connect_to, accepted, caller)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": no such loopback address here\n";
      continue;
    }
    std::string error;
    const auto setting =
        parseLineSetting("fd:" + std::to_string(accepted.get()) + c.options, error);
    ASSERT_TRUE(setting) << error;
    auto line = openLine(*setting, error, &monotonicMicroseconds);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->peerAddress(), c.address);
  }

  // stdio on the socket, as systemd's Accept=yes and inetd hand it over.
  Fd accepted, caller;
  // IPv4 loopback is required here, whereas the rows above are skipped when their address is
  // missing.
  ASSERT_TRUE(tcpConnection(AF_INET, "127.0.0.1", accepted, caller));
  std::string error;
  auto stdio = openStdioLine(accepted.get(), accepted.get(), error);
  ASSERT_TRUE(stdio) << error;
  EXPECT_EQ(stdio->peerAddress(), "127.0.0.1");

  SocketPair pair;
  EXPECT_EQ(fdLine(pair.line.get())->peerAddress(), "") << "a Unix-domain socket";
  Pipe in, out;
  auto pipes = openStdioLine(in.read_end.get(), out.write_end.get(), error);
  ASSERT_TRUE(pipes) << error;
  EXPECT_EQ(pipes->peerAddress(), "") << "pipes";
}

TEST(PeerAddress, AListenerHasOneOnlyOnceItsCallerCame) {
  std::string error;
  auto line = openListenLine("127.0.0.1", 0, error);
  ASSERT_TRUE(line) << error;
  // The listener already has a local address, which must not be given as the caller's.
  EXPECT_EQ(line->peerAddress(), "");
  Fd caller(connectLoopback(line->localPort()));
  ASSERT_GE(caller.get(), 0) << std::strerror(errno);
  ASSERT_TRUE(pumpUntil(*line, [&] { return line->connected(); }));
  EXPECT_EQ(line->peerAddress(), "127.0.0.1");
}

}  // namespace
}  // namespace host
