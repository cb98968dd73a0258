// Whole doors posting requests into a JAM area: sixteen nodes at once lose
// nothing and number every message once, in order, while another program
// reads the area with and without its lock; and one remote call's request
// to all artists lands in the board's base and the area as the same
// messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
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
#include "records/jam.h"
#include "records/message_header.h"
#include "records/request_record.h"
#include "support/jam_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace jb = jam_bytes;
using e2e::readBytes;
using e2e::readText;
using e2e::recordsOf;
using e2e::writeBytes;

constexpr int kNodes = 16;
// Sixteen doors share the machine with other tests, more so under
// sanitizers, and wait for each other's saves: a generous bound.
constexpr int kWaitMs = 100000;

std::string callerOf(int node) { return "Caller " + std::to_string(node); }
std::string titleOf(int node, int request) {
  return "N" + std::to_string(node) + " R" + std::to_string(request);
}

std::vector<std::uint8_t> rosterOf(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> roster;
  for (const std::string& name : names) {
    records::ArtistRecord a;
    a.setName(name);
    a.setGroup("Group of " + name);
    a.setQuote("Quote of " + name);
    roster.insert(roster.end(), a.bytes.begin(), a.bytes.end());
  }
  return roster;
}

std::string crOnly(const std::string& crlf_text) {
  std::string out;
  for (std::size_t i = 0; i < crlf_text.size(); ++i) {
    out += crlf_text[i];
    if (crlf_text[i] == '\r' && i + 1 < crlf_text.size() && crlf_text[i + 1] == '\n') ++i;
  }
  return out;
}

base::ConstBytes span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The area's three files as the project's strict reader finds them.
std::optional<records::jam::AreaProblem> readArea(const std::string& base,
                                                  records::jam::Area& area) {
  const std::string jhr = readText(base + ".jhr");
  const std::string jdt = readText(base + ".jdt");
  const std::string jdx = readText(base + ".jdx");
  return records::jam::readArea(span(jhr), span(jdt), span(jdx), area);
}

// One node's caller: a request to all `artists` for each title, each
// with the detail lines, then quits. Answers what went wrong, empty when
// nothing did.
std::string saveToAll(e2e::CallerEnd& caller, int artists, const std::vector<std::string>& titles,
                      const std::vector<std::string>& details) {
  const std::string all = std::to_string(artists + 1);
  for (const std::string& title : titles) {
    const std::string at = " at request " + title;
    if (!caller.waitFor("Enter Your Choice: (1-5) >: ", kWaitMs)) return "no menu" + at;
    if (!caller.send("1\r")) return "menu choice not sent" + at;
    if (!caller.waitFor("(1-" + all + ") >: ", kWaitMs)) return "no artist choice" + at;
    if (!caller.send(all + "\r")) return "artist not sent" + at;
    if (!caller.waitFor("? ... : ", kWaitMs)) return "no title prompt" + at;
    if (!caller.send(title + "\r")) return "title not sent" + at;
    if (!caller.waitFor("ends.", kWaitMs)) return "no detail prompt" + at;
    for (const std::string& line : details) {
      if (!caller.waitFor(": ", kWaitMs) || !caller.send(line + "\r")) return "detail" + at;
    }
    if (!caller.waitFor(": ", kWaitMs) || !caller.send("\r")) return "no last detail" + at;
    if (!caller.waitFor("(y/N)? ", kWaitMs)) return "no save question" + at;
    if (!caller.send("y\r")) return "answer not sent" + at;
    if (!caller.waitFor("Updating Request Bulletin ... Done", kWaitMs)) return "not saved" + at;
  }
  if (!caller.waitFor("Enter Your Choice: (1-5) >: ", kWaitMs)) return "no last menu";
  if (!caller.send("5\r")) return "quit not sent";
  return "";
}

// Another program reading the area while the doors post, over and over
// until stopped: with the JAM lock (a record lock on byte 0 of the .jhr,
// as other JAM software takes it), whenever no door holds it, the strict
// reader must find a whole area, and the count must never go down;
// without the lock, reading the index first, no index record may name a
// header or text that is not there yet.
class AreaReader {
 public:
  explicit AreaReader(std::string base) : base_(std::move(base)) {
    thread_ = std::thread([this] { run(); });
  }
  ~AreaReader() { stop(); }
  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

  std::vector<std::string> problems;
  int locked_reads = 0;
  int unlocked_reads = 0;

 private:
  void run() {
    std::size_t last_count = 0;
    while (!done_) {
      readLocked(last_count);
      readUnlocked();
      // Leaves the lock to the doors between looks.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void readLocked(std::size_t& last_count) {
    const int fd = open((base_ + ".jhr").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;  // not made yet
    flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {  // a door holds it: look again later
      close(fd);
      return;
    }
    // The .jhr is read through the locked descriptor: closing any other
    // descriptor of it would drop this process's record lock.
    std::string jhr;
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t n = pread(fd, buffer, sizeof buffer, at);
      if (n <= 0) break;
      jhr.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    const std::string jdt = readText(base_ + ".jdt");
    const std::string jdx = readText(base_ + ".jdx");
    lock.l_type = F_UNLCK;
    fcntl(fd, F_SETLK, &lock);
    close(fd);
    if (jhr.empty()) return;  // made, but its maker has not had the lock yet
    records::jam::Area area;
    if (const auto p = records::jam::readArea(span(jhr), span(jdt), span(jdx), area)) {
      problems.push_back("with the lock: " + std::string(p->file) + " at " +
                         std::to_string(p->offset) + ": " + p->what);
    } else if (area.messages.size() < last_count) {
      problems.push_back("with the lock: " + std::to_string(area.messages.size()) +
                         " messages after " + std::to_string(last_count));
    } else {
      last_count = area.messages.size();
    }
    ++locked_reads;
  }

  void readUnlocked() {
    const std::string jdx = readText(base_ + ".jdx");
    const std::string jhr = readText(base_ + ".jhr");
    const std::string jdt = readText(base_ + ".jdt");
    if (jhr.size() < jb::kBaseHeaderBytes) return;
    jb::Area area;
    if (const std::string p = jb::decode(jhr, jdt, jdx, area); !p.empty()) {
      problems.push_back("without the lock: " + p);
    }
    ++unlocked_reads;
  }

  std::string base_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A tree for the doors: the roster, the message directory, the JAM
// directory and the door's own directory.
void prepare(e2e::BbsTree& tree, const std::vector<std::string>& artists) {
  fs::create_directories(tree.path("MSG/Msgbase"));
  fs::create_directories(tree.path("DESK"));
  fs::create_directories(tree.path("JAM"));
  writeBytes(tree.path("DOOR/Brackvel.Cnf"), rosterOf(artists));
  tree.info.setMessageDirectory("C:\\MSG");
  tree.info.setPageLength(250);
}

// Sixteen doors, each saving four requests to all five artists into one
// area (with the board's base, and alone, when the area's lock is the
// only one between the doors' posts).
TEST(JamNodes, SixteenDoorsPostingAtOnceLoseNothingAndNumberInOrder) {
  constexpr int kRequestsEach = 4;
  const std::vector<std::string> artists = {"Bob Artist", "Cy Painter", "Di Sketcher", "Ed Inker",
                                            "Flo Etcher"};
  const std::size_t total = kNodes * kRequestsEach * artists.size();
  for (const bool jam_only : {false, true}) {
    SCOPED_TRACE(jam_only ? "the JAM area alone" : "the board's base and the JAM area");
    e2e::BbsTree tree;
    prepare(tree, artists);
    std::vector<std::string> env = {"ARTDESK_JAM=C:\\JAM\\Area"};
    if (jam_only) env.push_back("ARTDESK_JAM_ONLY=1");
    const std::string base = tree.path("JAM/Area").string();
    AreaReader reader(base);
    e2e::RemoteNodes nodes = e2e::startRemoteNodes(tree, kNodes, callerOf, env);
    // The callers' ends stay open until every door has ended.
    std::vector<std::unique_ptr<e2e::CallerEnd>> callers;
    for (const int fd : nodes.caller_fds)
      callers.push_back(std::make_unique<e2e::CallerEnd>(fd, false));
    e2e::runCallersToTheEnd(nodes, [&](std::size_t i) {
      const int node = static_cast<int>(i) + 1;
      std::vector<std::string> titles;
      for (int r = 0; r < kRequestsEach; ++r) titles.push_back(titleOf(node, r));
      return saveToAll(*callers[i], static_cast<int>(artists.size()), titles, {"for every artist"});
    });
    reader.stop();
    if (HasFatalFailure()) return;
    EXPECT_EQ(reader.problems, std::vector<std::string>{});
    std::cout << "[ info ] the reader looked " << reader.locked_reads << " times with the lock, "
              << reader.unlocked_reads << " times without\n";

    records::jam::Area area;
    const auto problem = readArea(base, area);
    ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
    ASSERT_EQ(area.messages.size(), total);
    // The writer bumps ModCounter once per message: it counts the changes
    // made to the area, and every change here is a message.
    EXPECT_EQ(area.header.modCounter(), total);
    EXPECT_EQ(area.header.activeMessages(), total);
    std::map<std::string, std::set<std::string>> receivers_of;
    for (std::size_t k = 0; k < area.messages.size(); ++k) {
      const records::jam::Message& m = area.messages[k];
      ASSERT_EQ(m.number, k + 1);
      ASSERT_EQ(m.header.messageNumber(), k + 1);
      const std::string title = m.first(records::jam::subfield::kSubject);
      const std::string receiver = m.first(records::jam::subfield::kReceiverName);
      EXPECT_TRUE(receivers_of[title].insert(receiver).second)
          << title << " twice to " << receiver << " (message " << k + 1 << ")";
      // A request's messages follow each other: each save is one unit.
      if (k % artists.size() != 0) {
        EXPECT_EQ(area.messages[k - 1].first(records::jam::subfield::kSubject), title)
            << "message " << k + 1 << " is not in its request's run";
      }
      const std::string node = title.substr(1, title.find(' ') - 1);
      EXPECT_EQ(m.first(records::jam::subfield::kSenderName), "Caller " + node) << k + 1;
    }
    EXPECT_EQ(receivers_of.size(), static_cast<std::size_t>(kNodes * kRequestsEach));
    for (const auto& [title, to] : receivers_of) {
      EXPECT_EQ(to, std::set<std::string>(artists.begin(), artists.end())) << title;
    }
    EXPECT_EQ(recordsOf<records::RequestRecord>(tree.path("DOOR/Brackvel.Dat")).size(),
              static_cast<std::size_t>(kNodes * kRequestsEach));

    const fs::path msgbase = tree.path("MSG/Msgbase");
    if (jam_only) {
      EXPECT_FALSE(fs::exists(msgbase / "Headers.Dat"));
      continue;
    }
    // The board's base in step: message k of both is the same message.
    const auto headers = recordsOf<records::MessageHeader>(msgbase / "Headers.Dat");
    ASSERT_EQ(headers.size(), total);
    for (std::size_t k = 0; k < headers.size(); ++k) {
      const records::jam::Message& m = area.messages[k];
      EXPECT_EQ(headers[k].to().str(), m.first(records::jam::subfield::kReceiverName)) << k + 1;
      EXPECT_EQ(headers[k].from().str(), m.first(records::jam::subfield::kSenderName)) << k + 1;
      EXPECT_EQ(crOnly(readText(msgbase / records::messageFileName(headers[k].number()))), m.text)
          << k + 1;
    }
  }
}

// One remote call saves a request to all three artists of the roster, with
// CP437 in its title and details, into an area the door makes: the
// board's base and the area hold the same messages, to the same artists in
// the same order, from the same caller, the JAM subject the title, the JAM
// text the board's with CR for each CR LF.
TEST(JamNodes, ARemoteCallsRequestToAllIsTheSameInTheBoardsBaseAndTheArea) {
  const std::vector<std::string> artists = {"Bob Artist", "Cy Painter", "\x8Enne Kr\x84mer"};
  const std::string title = "Caf\x82 at night";
  const std::vector<std::string> details = {"Tall and white", "\xB0\xB1\xB2 shading, \xE1 style"};
  e2e::BbsTree tree;
  prepare(tree, artists);
  e2e::RemoteNodes nodes = e2e::startRemoteNodes(
      tree, 1, [](int) { return std::string("Ada Lovelace"); }, {"ARTDESK_JAM=C:\\JAM\\Area"});
  e2e::CallerEnd caller(nodes.caller_fds[0], false);
  e2e::runCallersToTheEnd(nodes,
                          [&](std::size_t) { return saveToAll(caller, 3, {title}, details); });
  if (HasFatalFailure()) return;

  const fs::path msgbase = tree.path("MSG/Msgbase");
  const auto headers = recordsOf<records::MessageHeader>(msgbase / "Headers.Dat");
  const std::string jhr = readText(tree.path("JAM/Area.jhr"));
  const std::string jdt = readText(tree.path("JAM/Area.jdt"));
  const std::string jdx = readText(tree.path("JAM/Area.jdx"));
  records::jam::Area checked;
  const auto problem = records::jam::readArea(span(jhr), span(jdt), span(jdx), checked);
  ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
  jb::Area area;
  ASSERT_EQ(jb::decode(jhr, jdt, jdx, area), "");
  ASSERT_EQ(headers.size(), 3u);
  ASSERT_EQ(area.messages.size(), 3u);
  std::string composed =
      "You have received an ascii request from Ada Lovelace.\r\rRequest: " + title +
      "\r\rDetails about the request:\r";
  for (const std::string& line : details) composed += line + "\r";
  composed += "\r";  // the empty line that ended the details
  std::set<std::string> receivers;
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("message " + std::to_string(k + 1));
    const records::MessageHeader& h = headers[k];
    const jb::Message& m = area.messages[k];
    EXPECT_EQ(m.field(jb::kReceiverName), h.to().str());
    EXPECT_EQ(m.field(jb::kSenderName), h.from().str());
    EXPECT_EQ(h.from().str(), "Ada Lovelace");
    EXPECT_EQ(h.subject().str(), "BrackvelArtDesk v1.0");
    EXPECT_EQ(m.field(jb::kSubject), title);
    EXPECT_EQ(m.text, crOnly(readText(msgbase / records::messageFileName(h.number()))));
    EXPECT_EQ(m.text, composed);
    EXPECT_EQ(m.to_crc, jb::crc(h.to().str()));
    receivers.insert(m.field(jb::kReceiverName));
  }
  EXPECT_EQ(receivers, std::set<std::string>(artists.begin(), artists.end()));
  const auto logged = recordsOf<records::RequestRecord>(tree.path("DOOR/Brackvel.Dat"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].artist().str(), "ALL Artists");
  EXPECT_EQ(logged[0].title().str(), title);
}

}  // namespace
