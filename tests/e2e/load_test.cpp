// Sixteen nodes at once over one BBS tree: every node registers its caller
// as an artist and saves fifty requests, to one artist and to all in turn.
// Nothing may be lost, doubled or cut: every roster entry and log record is
// there, message numbers run 1..N without a gap or a repeat and each names
// a text file of its own request, the bulletin is always whole, and no
// door ends with a runtime error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/record_fields.h"
#include "bbs_tree.h"
#include "door_process.h"
#include "many_nodes.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/node_files.h"
#include "records/request_record.h"

namespace {

namespace fs = std::filesystem;
using e2e::CallerEnd;
using e2e::readBytes;
using e2e::readText;
using e2e::recordsOf;
using e2e::writeBytes;

constexpr int kNodes = 16;
constexpr int kRequestsEach = 50;

std::string callerOf(int node) { return "Caller " + std::to_string(node); }
std::string titleOf(int node, int request) {
  return "N" + std::to_string(node) + " R" + std::to_string(request);
}

// One node's caller: registers, then saves its requests, then quits.
// Answers what went wrong, empty when nothing did.
std::string runCaller(CallerEnd& caller, int node) {
  const int kWaitMs = 60000;  // sixteen doors share two cores, more under sanitizers
  auto expect = [&](const std::string& text) {
    return static_cast<bool>(caller.waitFor(text, kWaitMs));
  };
  const std::string menu = "Enter Your Choice: (1-5) >: ";
  if (!expect(menu)) return "no first menu";
  caller.send("4\r");
  if (!expect("Group(s) ...: ")) return "no group prompt";
  caller.send("Node " + std::to_string(node) + "\r");
  if (!expect("Quote .: ")) return "no quote prompt";
  caller.send("From node " + std::to_string(node) + "\r");
  if (!expect("Done")) return "registration not done";
  for (int i = 0; i < kRequestsEach; ++i) {
    if (!expect(menu)) return "no menu before request " + std::to_string(i);
    caller.send("1\r");
    if (!expect(") >: ")) return "no artist choice at request " + std::to_string(i);
    // Even requests go to artist 1 (the newest registration this node
    // knows of); odd ones to all: the last entry, which the list numbers.
    const std::string plain = caller.plainText();
    const std::size_t cut = plain.rfind("(1-");
    const std::string all = plain.substr(cut + 3, plain.find(')', cut) - cut - 3);
    caller.send((i % 2 == 0 ? std::string("1") : all) + "\r");
    if (!expect("? ... : ")) return "no title prompt at request " + std::to_string(i);
    caller.send(titleOf(node, i) + "\r");
    if (!expect(": ")) return "no detail prompt";
    caller.send("detail of " + titleOf(node, i) + "\r");
    if (!expect(": ")) return "no second detail prompt";
    caller.send("\r");
    if (!expect("(y/N)? ")) return "no save question";
    caller.send("y\r");
    if (!expect("Updating Request Bulletin ... Done")) return "request not saved";
  }
  if (!expect(menu)) return "no last menu";
  caller.send("5\r");
  return "";
}

TEST(Load, SixteenNodesAtOnceLoseNothing) {
  e2e::BbsTree tree;
  fs::create_directories(tree.path("MSG/Msgbase"));
  fs::create_directories(tree.path("DESK"));
  records::ArtistRecord first, second;
  first.setName("Hex Wright");
  first.setGroup("Byte Club");
  first.setQuote("Less is more");
  second.setName("Mira Quill");
  second.setGroup("Ink Guild");
  second.setQuote("Draw every day");
  std::vector<std::uint8_t> roster(first.bytes.begin(), first.bytes.end());
  roster.insert(roster.end(), second.bytes.begin(), second.bytes.end());
  writeBytes(tree.path("DOOR/Brackvel.Cnf"), roster);
  tree.info.setMessageDirectory("C:\\MSG");
  tree.info.setPageLength(200);
  e2e::RemoteNodes nodes = e2e::startRemoteNodes(tree, kNodes, callerOf);
  std::vector<std::unique_ptr<CallerEnd>> callers;
  for (const int fd : nodes.caller_fds) callers.push_back(std::make_unique<CallerEnd>(fd, false));
  e2e::runCallersToTheEnd(
      nodes, [&](std::size_t i) { return runCaller(*callers[i], static_cast<int>(i) + 1); });
  if (HasFatalFailure()) return;

  // The roster: the two artists, then each node's caller once.
  const auto artists = recordsOf<records::ArtistRecord>(tree.path("DOOR/Brackvel.Cnf"));
  ASSERT_EQ(artists.size(), 2u + kNodes);
  std::set<std::string> names;
  for (const auto& a : artists) names.insert(a.name().str());
  for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(names.count(callerOf(node)), 1u);

  // The log: every request once.
  const auto logged = recordsOf<records::RequestRecord>(tree.path("DOOR/Brackvel.Dat"));
  ASSERT_EQ(logged.size(), static_cast<std::size_t>(kNodes * kRequestsEach));
  std::set<std::string> titles;
  for (const auto& r : logged) titles.insert(r.title().str());
  EXPECT_EQ(titles.size(), logged.size());

  // The message base: numbers 1..N in order, each text its own request's.
  const fs::path msgbase = tree.path("MSG/Msgbase");
  const auto headers = recordsOf<records::MessageHeader>(msgbase / "Headers.Dat");
  std::map<std::string, int> posts_per_title;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const records::MessageHeader& h = headers[k];
    ASSERT_EQ(h.number(), static_cast<std::int32_t>(k + 1));
    const std::string text = readText(msgbase / records::messageFileName(h.number()));
    const std::string first_line =
        "You have received an ascii request from " + h.from().str() + ".\r\n";
    ASSERT_EQ(text.rfind(first_line, 0), 0u) << "message " << h.number();
    const std::size_t at = text.find("Request: ");
    ASSERT_NE(at, std::string::npos);
    const std::string title = text.substr(at + 9, text.find('\r', at) - at - 9);
    EXPECT_EQ(title.rfind("N", 0), 0u);
    ++posts_per_title[title];
  }
  EXPECT_EQ(posts_per_title.size(), logged.size()) << "every request posted at least once";
  std::size_t texts = 0;
  for (const auto& entry : fs::directory_iterator(msgbase)) {
    if (entry.path().extension() == ".Msg") ++texts;
  }
  EXPECT_EQ(texts, headers.size()) << "one text file per header, none left over";

  // The bulletin: the frame and 30 rows of requests, whole.
  const std::string bulletin = readText(tree.path("DESK/Brackvel.Bul"));
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < bulletin.size();) {
    const std::size_t end = bulletin.find("\r\n", from);
    ASSERT_NE(end, std::string::npos) << "a bulletin line without its line end";
    lines.push_back(bulletin.substr(from, end - from));
    from = end + 2;
  }
  ASSERT_EQ(lines.size(), 35u);
  for (std::size_t i = 3; i < 33; ++i) {
    EXPECT_EQ(lines[i].rfind("|@X03 Caller ", 0), 0u) << "row " << i << ": " << lines[i];
  }
}

}  // namespace
