// Requests to all artists of a large roster, saved by sixteen doors at
// once: each request is posted as one unit (all its messages under one
// hold of the header file's lock, then its log record and the bulletin),
// so no door runs out of patience at a lock and nothing is lost, doubled
// or cut. And a full disk in the middle of such a request leaves every
// shared file as it was, with the runtime error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"
#include "many_nodes.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/request_record.h"
#include "remote_call.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using e2e::DoorProcess;
using e2e::readBytes;
using e2e::readText;
using e2e::recordsOf;
using e2e::writeBytes;
using e2e_remote::Bytes;

constexpr int kNodes = 16;

std::string artistName(int i) { return "Artist " + std::to_string(i); }
std::string callerOf(int node) { return "Caller " + std::to_string(node); }
std::string titleOf(int node, int request) {
  return "N" + std::to_string(node) + " R" + std::to_string(request);
}

std::vector<std::uint8_t> rosterOf(int artists) {
  std::vector<std::uint8_t> roster;
  for (int i = 1; i <= artists; ++i) {
    records::ArtistRecord a;
    a.setName(artistName(i));
    a.setGroup("Group " + std::to_string(i));
    a.setQuote("Quote " + std::to_string(i));
    roster.insert(roster.end(), a.bytes.begin(), a.bytes.end());
  }
  return roster;
}

std::size_t messageTexts(const fs::path& msgbase) {
  std::size_t texts = 0;
  for (const auto& entry : fs::directory_iterator(msgbase)) {
    if (entry.path().extension() == ".Msg") ++texts;
  }
  return texts;
}

// The caller's end of one door's line: what the door sent, escape
// sequences taken out, and every More prompt on the way answered NS (the
// list of a large roster runs over pages).
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  ~Caller() { hangUp(); }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  void send(const std::string& bytes) {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  bool waitFor(const std::string& text, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char buffer[65536];
    for (;;) {
      if (const std::size_t at = seen_.find(text, looked_); at != std::string::npos) {
        looked_ = at + text.size();
        more_from_ = std::max(more_from_, looked_);
        return true;
      }
      if (const std::size_t at = seen_.find("More(Y/n/ns)? ", more_from_);
          at != std::string::npos) {
        more_from_ = at + 1;
        send("ns\r");
        continue;
      }
      if (Clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return false;  // the door is gone
      for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    }
  }

  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // What came after the last successful wait.
  std::string rest() const { return seen_.substr(std::min(looked_, seen_.size())); }

 private:
  void take(char c) {
    if (escape_ == 0 && c == '\x1b') {
      escape_ = 1;
    } else if (escape_ == 1) {
      escape_ = c == '[' ? 2 : 0;
    } else if (escape_ == 2) {
      if (!((c >= '0' && c <= '9') || c == ';')) escape_ = 0;
    } else {
      seen_.push_back(c);
    }
  }

  int fd_;
  std::string seen_;
  std::size_t looked_ = 0;
  std::size_t more_from_ = 0;
  int escape_ = 0;
};

// One node's caller: `requests` requests to all artists, then quits.
// Answers what went wrong, empty when nothing did.
std::string saveRequestsToAll(Caller& caller, int node, int artists, int requests) {
  // Sixteen doors share the machine with other tests, more so under
  // sanitizers, and wait for each other's saves: generous bounds.
  constexpr int kWaitMs = 100000;
  const std::string all = std::to_string(artists + 1);
  for (int i = 0; i < requests; ++i) {
    const std::string at = " at request " + std::to_string(i) + ": " + caller.rest();
    if (!caller.waitFor("Enter Your Choice: (1-5) >: ", kWaitMs)) return "no menu" + at;
    caller.send("1\r");
    if (!caller.waitFor("(1-" + all + ") >: ", kWaitMs)) return "no artist choice" + at;
    caller.send(all + "\r");
    if (!caller.waitFor("? ... : ", kWaitMs)) return "no title prompt" + at;
    caller.send(titleOf(node, i) + "\r");
    if (!caller.waitFor("ends.", kWaitMs) || !caller.waitFor(": ", kWaitMs)) {
      return "no detail prompt" + at;
    }
    caller.send("for every artist\r");
    if (!caller.waitFor(": ", kWaitMs)) return "no second detail prompt" + at;
    caller.send("\r");
    if (!caller.waitFor("(y/N)? ", kWaitMs)) return "no save question" + at;
    caller.send("y\r");
    if (!caller.waitFor("Updating Request Bulletin ... Done", kWaitMs)) return "not saved" + at;
  }
  if (!caller.waitFor("Enter Your Choice: (1-5) >: ", kWaitMs)) return "no last menu";
  caller.send("5\r");
  return "";
}

void sixteenDoorsSaveToAll(int artists, int requests_each) {
  e2e::BbsTree tree;
  fs::create_directories(tree.path("MSG/Msgbase"));
  fs::create_directories(tree.path("DESK"));
  writeBytes(tree.path("DOOR/Brackvel.Cnf"), rosterOf(artists));
  tree.info.setMessageDirectory("C:\\MSG");
  tree.info.setPageLength(250);
  e2e::RemoteNodes nodes = e2e::startRemoteNodes(tree, kNodes, callerOf);
  std::vector<std::unique_ptr<Caller>> callers;
  for (const int fd : nodes.caller_fds) callers.push_back(std::make_unique<Caller>(fd));
  e2e::runCallersToTheEnd(nodes, [&](std::size_t i) {
    return saveRequestsToAll(*callers[i], static_cast<int>(i) + 1, artists, requests_each);
  });
  if (::testing::Test::HasFatalFailure()) return;

  // The log: every request once.
  const auto logged = recordsOf<records::RequestRecord>(tree.path("DOOR/Brackvel.Dat"));
  std::set<std::string> logged_titles;
  for (const auto& r : logged) {
    logged_titles.insert(r.title().str());
    EXPECT_EQ(r.artist().str(), "ALL Artists");
  }
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(kNodes * requests_each));
  EXPECT_EQ(logged_titles.size(), logged.size()) << "a request logged twice";

  // The message base: numbers 1..N in order; every request's messages in
  // one run, one to each artist; every text its own message's.
  const fs::path msgbase = tree.path("MSG/Msgbase");
  const auto headers = recordsOf<records::MessageHeader>(msgbase / "Headers.Dat");
  ASSERT_EQ(headers.size(), logged.size() * static_cast<std::size_t>(artists));
  std::map<std::string, std::set<std::string>> artists_per_title;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const records::MessageHeader& h = headers[k];
    ASSERT_EQ(h.number(), static_cast<std::int32_t>(k + 1));
    const std::string text = readText(msgbase / records::messageFileName(h.number()));
    const std::size_t at = text.find("Request: ");
    ASSERT_NE(at, std::string::npos) << "message " << h.number();
    const std::string title = text.substr(at + 9, text.find('\r', at) - at - 9);
    EXPECT_EQ(text.rfind("You have received an ascii request from " + h.from().str() + ".\r\n", 0),
              0u)
        << "message " << h.number();
    // A request's messages follow each other: the run of this title began
    // `artists` headers back at the latest.
    if (k % static_cast<std::size_t>(artists) != 0) {
      const std::string before = readText(msgbase / records::messageFileName(h.number() - 1));
      EXPECT_NE(before.find("Request: " + title + "\r"), std::string::npos)
          << "message " << h.number() << " is not in its request's run";
    }
    EXPECT_TRUE(artists_per_title[title].insert(h.to().str()).second)
        << title << " posted twice to " << h.to().str();
  }
  EXPECT_EQ(artists_per_title.size(), logged.size());
  for (const auto& [title, to] : artists_per_title) {
    EXPECT_EQ(to.size(), static_cast<std::size_t>(artists)) << title;
    EXPECT_EQ(logged_titles.count(title), 1u) << title << " posted but not logged";
  }
  EXPECT_EQ(messageTexts(msgbase), headers.size()) << "one text file per header";
}

TEST(SaveToAll, SixteenDoorsEachSavingTwoRequestsToThreeHundredArtists) {
  sixteenDoorsSaveToAll(300, 2);
}

TEST(SaveToAll, SixteenDoorsEachSavingARequestToAThousandArtists) {
  sixteenDoorsSaveToAll(1000, 1);
}

// A full disk (the file-size limit, SIGXFSZ at its default: the door
// ignores it, so a write past the limit comes out short) in the middle of
// a request to all: wherever the request stops, the header file
// and the log are back at their old lengths, none of the request's text
// files is left, the old bulletin is whole, and the runtime error names
// the file that filled up.
// A remote call of RemoteCall's tree, up to the save question of a request
// to all artists of the roster it writes.
class SaveRequest : public e2e_remote::RemoteCall {
 protected:
  void composeToAll(Caller& caller, int artists) {
    const std::string all = std::to_string(artists + 1);
    for (const auto& [keys, wait] :
         std::vector<std::pair<std::string, std::string>>{{"", "(1-5) >: "},
                                                          {"1\r", "(1-" + all + ") >: "},
                                                          {all + "\r", "? ... : "},
                                                          {"A dragon\r", "ends."},
                                                          {"", ": "},
                                                          {"\r", "(y/N)? "}}) {
      if (!keys.empty()) caller.send(keys);
      ASSERT_TRUE(caller.waitFor(wait, 20000))
          << caller.rest() << (door().running() ? "" : door().stderrText());
    }
  }
};

TEST_F(SaveRequest, AFullDiskInARequestToAllLeavesNothingOfIt) {
  using e2e_remote::requestRecord;
  Bytes ten_headers;
  for (int i = 0; i < 10; ++i) {
    records::MessageHeader h;
    h.setNumber(i + 1);
    ten_headers.insert(ten_headers.end(), h.bytes.begin(), h.bytes.end());
  }
  Bytes thirty_requests;
  for (int i = 0; i < 30; ++i) {
    const Bytes r = requestRecord("Caller", "Artist", "Title " + std::to_string(i));
    thirty_requests.insert(thirty_requests.end(), r.begin(), r.end());
  }
  const Bytes old_bulletin = e2e_remote::textBytes({"the old bulletin"});
  struct Row {
    const char* name;
    int artists;
    Bytes headers;  // Headers.Dat before the call
    Bytes log;      // Brackvel.Dat before the call
    std::uint64_t limit;
    std::string error;
  } rows[] = {
      // Headers 11 to 15 go in; the 16th comes out short.
      {"the sixth message's header",
       20,
       ten_headers,
       {},
       10 * 150 + 5 * 150 + 50,
       e2e::runtimeErrorLine(101, "write", "C:\\MSG\\Msgbase\\Headers.Dat",
                             root_ / "MSG/Msgbase/Headers.Dat")},
      // All 20 messages are posted (3000 bytes of headers); the log's 31st
      // record comes out short.
      {"the log record after every message",
       20,
       {},
       thirty_requests,
       3100,
       e2e::runtimeErrorLine(101, "write", "C:\\DOOR\\Brackvel.Dat", root_ / "DOOR/Brackvel.Dat")},
      // Two messages (300 bytes of headers) and the log record are in; the
      // new bulletin (some 520 bytes) comes out short.
      {"the bulletin after the log record",
       2,
       {},
       {},
       400,
       e2e::runtimeErrorLine(101, "write", "Brackvel.Bul", root_ / "DESK/Brackvel.Bul")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(root_ / "MSG/Msgbase");
    fs::create_directories(root_ / "MSG/Msgbase");
    fs::remove(root_ / "DOOR/Brackvel.Dat");
    if (!row.headers.empty()) writeBytes(root_ / "MSG/Msgbase/Headers.Dat", row.headers);
    if (!row.log.empty()) writeBytes(root_ / "DOOR/Brackvel.Dat", row.log);
    writeBytes(root_ / "DOOR/Brackvel.Cnf", rosterOf(row.artists));
    writeBytes(root_ / "DESK/Brackvel.Bul", old_bulletin);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(e2e_remote::Transport::kFd, row.limit, true);
    Caller caller(dup(this->caller().fd()));
    composeToAll(caller, row.artists);
    if (HasFatalFailure()) return;
    caller.send("y\r");
    ASSERT_TRUE(door().waitForExit(20000));
    EXPECT_EQ(door().exitCode(), 101);
    EXPECT_EQ(door().stderrText(), row.error);

    EXPECT_EQ(readBytes(root_ / "MSG/Msgbase/Headers.Dat"), row.headers);
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"), row.log);
    EXPECT_EQ(messageTexts(root_ / "MSG/Msgbase"), 0u) << "a text file of the request is left";
    EXPECT_EQ(readBytes(root_ / "DESK/Brackvel.Bul"), old_bulletin);
    for (const auto& entry : fs::directory_iterator(root_ / "DESK")) {
      EXPECT_EQ(entry.path().filename().string().find(".$"), std::string::npos)
          << "a temporary file is left: " << entry.path();
    }
    EXPECT_EQ(readBytes(root_ / "DOOR/QVDOOR.1"), door_info_) << "no shutdown ran";
  }
}

// The BBS's node holds the header file's lock (another door saving, say)
// while this door's caller saves: the door waits for it, watching the
// call, so a hang-up or the BBS's SIGHUP ends the call at once as a
// carrier loss, with nothing of the request written, although the lock is
// still held.
TEST_F(SaveRequest, AHangUpWhileTheSaveWaitsForTheLockEndsTheCallAtOnce) {
  writeBytes(root_ / "DOOR/Brackvel.Cnf", rosterOf(3));
  const int lock_fd = open((root_ / "MSG/Msgbase/Headers.Dat").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(lock_fd, 0);
  flock held{};
  held.l_type = F_WRLCK;
  held.l_whence = SEEK_SET;
  held.l_start = 0x7FFFFFFF;
  held.l_len = 1;
  ASSERT_EQ(fcntl(lock_fd, F_OFD_SETLK, &held), 0);
  for (const int sig : {0, SIGHUP}) {
    SCOPED_TRACE(sig == 0 ? "the caller hangs up" : "SIGHUP");
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(e2e_remote::Transport::kFd);
    Caller caller(dup(this->caller().fd()));
    composeToAll(caller, 3);
    if (HasFatalFailure()) break;
    caller.send("y\r");
    ASSERT_TRUE(caller.waitFor("Saving your request ... ", 20000));
    if (sig == 0) {
      this->caller().hangUp();
      caller.hangUp();
    } else {
      door().signal(sig);
    }
    // Without the watch the door would wait out its bound for the lock.
    ASSERT_TRUE(door().waitForExit(30000));
    EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
    expectDoorInfoWrittenBack(true);
    EXPECT_EQ(readBytes(root_ / "MSG/Msgbase/Headers.Dat"), Bytes{});
    EXPECT_EQ(messageTexts(root_ / "MSG/Msgbase"), 0u);
    EXPECT_FALSE(fs::exists(root_ / "DOOR/Brackvel.Dat"));
  }
  close(lock_fd);
}

}  // namespace
