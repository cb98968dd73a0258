// The door's side of the monitor over a real Unix-domain socket, with the
// test as the spy: who may attach, what the screen and keys look like on
// the way, and what becomes of spies that go away, stall or talk nonsense.
#include "host/monitor.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/event_wait.h"
#include "support/pipe_signal.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Plain numbers are enough, because decidePeer is handed the user ids; no such users need to exist
// on the machine. Only root's 0 has a meaning of its own.
constexpr std::uint32_t kDoor = 1000;
constexpr std::uint32_t kOther = 1001;
constexpr std::uint32_t kRoot = 0;

// The user is judged before the free place: a stranger is told kOtherUser even when a spy is
// attached, and only someone who would be admitted hears kBusy. Root may attach to any user's
// door, but an ordinary user may not attach to root's.
TEST(MonitorPeer, WhoMayAttach) {
  struct Row {
    const char* name;
    std::uint32_t peer, door;
    bool spy_attached;
    PeerVerdict verdict;
  } rows[] = {
      {"the door's own user", kDoor, kDoor, false, PeerVerdict::kAdmit},
      {"the door's own user, a spy already there", kDoor, kDoor, true, PeerVerdict::kBusy},
      {"another user", kOther, kDoor, false, PeerVerdict::kOtherUser},
      {"another user, a spy already there", kOther, kDoor, true, PeerVerdict::kOtherUser},
      {"root, at another user's door", kRoot, kDoor, false, PeerVerdict::kAdmit},
      {"root, a spy already there", kRoot, kDoor, true, PeerVerdict::kBusy},
      {"a user, at root's door", kDoor, kRoot, false, PeerVerdict::kOtherUser},
      {"root at root's door", kRoot, kRoot, false, PeerVerdict::kAdmit},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(decidePeer(r.peer, r.door, r.spy_attached), r.verdict) << r.name;
  }
  EXPECT_NE(refusalReason(PeerVerdict::kOtherUser), refusalReason(PeerVerdict::kBusy))
      << "a refused spy learns which refusal it was";
}

// A socket connected to the path: the test's spy.
class Client {
 public:
  explicit Client(const fs::path& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most size - 1 bytes are copied, so the path always ends in a
    // NUL. A path too long for sun_path would be cut, and the connect would go elsewhere.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // For a Unix stream socket this succeeds as soon as the connection is in the listener's queue.
    // A client can therefore be connected before the door has accepted or judged it.
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { hangUp(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE. A failed
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    // Marks the descriptor as closed, so the destructor does not close it a second time after a
    // test has hung up.
    fd_ = -1;
  }
  // The next message, waiting for it (within the event bound); nothing at
  // the end of the stream.
  std::optional<monitor::Message> next() {
    for (;;) {
      // The reader is asked before the socket, because one read can bring several messages;
      // polling first could wait for bytes that are already here.
      if (std::optional<monitor::Message> m = reader_.next()) return m;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, test_support::kEventWaitMs) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      // Zero is the end of the stream and a negative value an error; the caller sees both, and a
      // time-out too, as no message.
      if (n <= 0) return std::nullopt;
      reader_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  monitor::MessageReader reader_;
};

class MonitorSocket : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "artdesk-monitor-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "node1.sock";
  }
  void TearDown() override {
    // The monitor goes first, while the directory still exists, because it removes its socket file
    // when it is destroyed.
    monitor_.reset();
    fs::remove_all(dir_);
  }
  void openMonitor() {
    std::string error;
    monitor_ = Monitor::open(path_.string(), error);
    ASSERT_TRUE(monitor_) << error;
  }
  // A spy connected and taken in by the door.
  std::unique_ptr<Client> attach() {
    auto client = std::make_unique<Client>(path_);
    EXPECT_TRUE(client->connected());
    // The connection only waits in the queue until the door pumps; without this call attached()
    // would still be false.
    monitor_->pump();
    EXPECT_TRUE(monitor_->attached());
    return client;
  }

  // The monitor writes to spies that may have gone: never with a SIGPIPE.
  test_support::PipeSignalAtDefault sigpipe_kills_;
  fs::path dir_;
  fs::path path_;
  std::unique_ptr<Monitor> monitor_;
  // An empty 25-row screen: spaces (20h) in attribute 07h.
  std::vector<std::uint16_t> cells_ = std::vector<std::uint16_t>(25 * 80, 0x0720);
};

TEST_F(MonitorSocket, SocketIsTheOwnersOnlyAndGoesWithTheMonitor) {
  // With nothing masked, the 0600 checked below can only come from the monitor itself. The old
  // mask is put back right after the open, before an assertion can leave the test.
  const mode_t saved = umask(0);  // the widest a BBS could leave it
  openMonitor();
  umask(saved);
  struct stat st {};
  // lstat does not follow links, so this looks at the entry at the path itself.
  ASSERT_EQ(lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(umask(saved), saved) << "the umask is put back";
  monitor_.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(MonitorSocket, WhatIsAlreadyAtThePath) {
  // A socket left behind by a door that ended without removing it.
  auto leave_stale_socket = [](const fs::path& p) {
    // bind creates the file and close does not remove it, so what stays is a socket with nobody
    // listening, where a connect is refused.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  };
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool opens;
  } rows[] = {
      {"nothing", [](const fs::path&) {}, true},
      {"a stale socket", leave_stale_socket, true},
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "keep me"; }, false},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, false},
      {"a symbolic link to a stale socket",
       [&](const fs::path& p) {
         // The stale socket itself could be replaced, as the second row shows; here the link in
         // front of it must make the open fail.
         leave_stale_socket(p.string() + ".real");
         fs::create_symlink(p.string() + ".real", p);
       },
       false},
  };
  for (const Row& r : rows) {
    // Each row starts from an empty directory, since files, links and directories of the row
    // before would decide the result.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    r.make(path_);
    // Taken without following links, so that the comparison below notices a link replaced by
    // something else.
    const auto before = fs::symlink_status(path_).type();
    std::string error;
    std::unique_ptr<Monitor> m = Monitor::open(path_.string(), error);
    EXPECT_EQ(m != nullptr, r.opens) << r.name << ": " << error;
    if (m) {
      // No pump is needed: a listening socket queues the connection by itself.
      Client client(path_);
      EXPECT_TRUE(client.connected()) << r.name << ": the new socket listens";
    } else {
      EXPECT_FALSE(error.empty()) << r.name;
      EXPECT_EQ(fs::symlink_status(path_).type(), before) << r.name << ": left alone";
    }
  }
}

TEST_F(MonitorSocket, ALiveDoorsSocketIsNotTakenOver) {
  openMonitor();
  std::string error;
  // The path is the same as the first monitor's, which is still listening; that is what sets this
  // case apart from a stale socket.
  EXPECT_FALSE(Monitor::open(path_.string(), error));
  EXPECT_FALSE(error.empty());
  auto client = attach();  // the first door still has its socket
}

TEST_F(MonitorSocket, SpySeesTheScreenAndTypesKeys) {
  openMonitor();
  EXPECT_FALSE(monitor_->attached());
  EXPECT_FALSE(monitor_->wantsFrame());
  monitor_->sendFrame({cells_, 25, 1, 1, true});  // nobody to send it to

  auto spy = attach();
  EXPECT_TRUE(monitor_->wantsFrame()) << "a spy that came gets the whole screen";
  cells_[0] = 0x1F41;
  monitor_->sendFrame({cells_, 25, 7, 9, false});
  // One frame satisfies the request that attaching raised.
  EXPECT_FALSE(monitor_->wantsFrame());
  std::optional<monitor::Message> m = spy->next();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->kind, monitor::MessageKind::kFrame);
  std::optional<monitor::Frame> frame = monitor::decodeFrame(m->payload);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->cells, cells_);
  EXPECT_EQ(frame->cursor_column, 7);
  EXPECT_EQ(frame->cursor_row, 9);
  EXPECT_FALSE(frame->cursor_visible);

  const std::vector<PcKey> first = {{'h', 0}, {'i', 0}};
  const std::vector<PcKey> second = {{0, 68}, {0, 45}};  // F10, Alt-X
  // Two messages in a single send: pollKey() has to hand out the keys of both, one by one and in
  // order.
  spy->send(monitor::encodeKeys(first) + monitor::encodeKeys(second));
  std::vector<PcKey> got;
  while (std::optional<PcKey> key = monitor_->pollKey()) got.push_back(*key);
  EXPECT_EQ(got, (std::vector<PcKey>{{'h', 0}, {'i', 0}, {0, 68}, {0, 45}}));

  monitor_->sendBell();
  m = spy->next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, monitor::MessageKind::kBell);
}

TEST_F(MonitorSocket, KeysAreReadOnlyWhileNoneWait) {
  openMonitor();
  auto spy = attach();
  // A paste of 400 keys: all in the socket before the door takes one.
  std::vector<PcKey> sent;
  for (int i = 0; i < 400; ++i) sent.push_back({static_cast<std::uint8_t>('a' + i % 26), 0});
  for (std::size_t at = 0; at < sent.size(); at += monitor::kMaxKeysPerMessage) {
    // subspan with a count requires that many elements to be left, so the number of keys sent must
    // stay a multiple of kMaxKeysPerMessage.
    spy->send(monitor::encodeKeys(std::span(sent).subspan(at, monitor::kMaxKeysPerMessage)));
  }
  std::vector<PcKey> got;
  while (std::optional<PcKey> key = monitor_->pollKey()) {
    got.push_back(*key);
    // A key is two bytes on the wire, so one read of kReadBytes yields at most half as many keys.
    // A higher count would mean that the door read again while keys were still waiting.
    ASSERT_LE(monitor_->keysWaiting(), Monitor::kReadBytes / 2)
        << "more keys decoded than one small read gives, after key " << got.size();
  }
  EXPECT_EQ(got, sent);
}

TEST_F(MonitorSocket, ASecondSpyIsRefusedAndTheFirstStays) {
  openMonitor();
  auto first = attach();
  Client second(path_);
  // Being connected does not mean being admitted; the refusal comes with the pump below.
  ASSERT_TRUE(second.connected());
  monitor_->pump();
  std::optional<monitor::Message> m = second.next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, monitor::MessageKind::kRefused);
  EXPECT_EQ(m->payload, refusalReason(PeerVerdict::kBusy));
  EXPECT_FALSE(second.next()) << "then the connection closes";
  EXPECT_TRUE(monitor_->attached());
  // The refusal must not have disturbed the first spy's connection, so a frame still has to reach
  // it.
  monitor_->sendFrame({cells_, 25, 1, 1, true});
  m = first->next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, monitor::MessageKind::kFrame);
}

TEST_F(MonitorSocket, ASpyThatGoesAwayLeavesTheDoorListening) {
  openMonitor();
  auto spy = attach();
  monitor_->sendFrame({cells_, 25, 1, 1, true});
  spy->send(monitor::encodeKeys(std::vector<PcKey>{{0, 45}}));  // Alt-X, then gone
  spy->hangUp();
  EXPECT_EQ(monitor_->pollKey(), (PcKey{0, 45})) << "keys sent before the hang-up count";
  // The hang-up is noticed only once the key before it has been handed out, which is why
  // attached() is checked after this call.
  EXPECT_FALSE(monitor_->pollKey());
  EXPECT_FALSE(monitor_->attached());
  monitor_->sendFrame({cells_, 25, 1, 1, true});  // headless: goes nowhere

  auto next = attach();
  // The frames sent earlier do not count for a new spy; it needs a whole screen of its own.
  EXPECT_TRUE(monitor_->wantsFrame());
}

TEST_F(MonitorSocket, DroppedSpies) {
  struct Row {
    const char* name;
    std::function<void(Client&)> misbehave;
  } rows[] = {
      {"one that never reads", [](Client&) {}},
      {"one that speaks another protocol", [](Client& c) { c.send("GET / HTTP/1.0\r\n\r\n"); }},
      {"one that sends the door a frame",
       [](Client& c) {
         // A well-formed frame, so it is the direction that is wrong and not the bytes.
         const std::vector<std::uint16_t> cells(80, 0x0720);
         c.send(monitor::encodeFrame({cells, 1, 1, 1, true}));
       }},
  };
  openMonitor();
  for (const Row& r : rows) {
    auto spy = attach();
    r.misbehave(*spy);
    // Frames as a busy display draws them; the door goes on at its own pace.
    for (int frame = 0; frame < 10000 && monitor_->attached(); ++frame) {
      // A 25-row frame is 4007 bytes, so a spy that never reads soon has a full socket buffer. The
      // limit of 10000 frames, about 40 MB, ends the loop if the door never drops it.
      monitor_->sendFrame({cells_, 25, 1, 1, true});
      // Reads what the spy has sent, which is how the door gets to see the bytes of the two that
      // talk nonsense.
      monitor_->pollKey();
    }
    EXPECT_FALSE(monitor_->attached()) << r.name;
    auto next = attach();
    EXPECT_TRUE(monitor_->attached()) << r.name << ": the next spy is welcome";
    // Hanging up and polling once more frees the place; otherwise the next row's spy would find
    // the door busy.
    next->hangUp();
    monitor_->pollKey();
  }
}

TEST_F(MonitorSocket, TheEndIsSaid) {
  openMonitor();
  auto spy = attach();
  monitor_->end("the door ended");
  // The spy reads only after end() has returned: the message waits in the socket, ahead of the end
  // of the stream.
  std::optional<monitor::Message> m = spy->next();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, monitor::MessageKind::kEnded);
  EXPECT_EQ(m->payload, "the door ended");
  EXPECT_FALSE(spy->next());
  EXPECT_FALSE(monitor_->attached());
}

}  // namespace
}  // namespace host
