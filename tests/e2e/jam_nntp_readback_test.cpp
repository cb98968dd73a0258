// JAM messages read back over NNTP by another program: Debian's jamnntpd
// serves the area as a newsgroup and the test reads it as a newsreader
// would, From, Subject, Date and body, against what was posted.
//
// jamnntpd is only the reader here, not the judge of the format (the
// project's strict reader is): Debian's build counts and numbers the
// index wrongly on 64-bit (see jamnntpd_peer.h), so which message an
// article is comes from its GROUP answer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"
#include "jamnntpd_peer.h"
#include "records/artist_record.h"
#include "records/jam.h"
#include "support/jam_worked_example.h"

namespace {

namespace fs = std::filesystem;
namespace jam = records::jam;
namespace example = test_support::jam_example;
using e2e::readBytes;
using e2e::writeBytes;
using e2e_nntp::Article;
using e2e_nntp::GroupAnswer;
using e2e_nntp::JamNntpd;
using e2e_nntp::NntpClient;
using e2e_nntp::ServedArea;
using Bytes = std::vector<std::uint8_t>;

// What a newsreader should see of one stored message.
struct Expected {
  std::string from;  // the From header: sender, receiver and address
  std::string subject;
  std::vector<std::string> body;
};

// The instant an RFC 5322 date names ("Mon, 1 Jan 2024 12:00:00 GMT",
// "Fri, 25 Dec 2026 09:02:52 +0300") as seconds since 1970 UTC, or -1.
// jamnntpd gives a JAM date's fields with the offset of the message's
// TZUTCINFO, and "GMT" when it has none.
std::int64_t dateInstant(const std::string& date) {
  std::tm tm{};
  const char* rest = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S", &tm);
  if (rest == nullptr) return -1;
  const std::string after(rest);
  const std::size_t from = after.find_first_not_of(' ');
  if (from == std::string::npos) return -1;
  const std::string zone = after.substr(from);
  std::int64_t offset = 0;
  if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
      zone.find_first_not_of("0123456789", 1) == std::string::npos) {
    offset = (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2))) * 60;
    if (zone[0] == '-') offset = -offset;
  } else if (zone != "GMT" && zone != "UT" && zone != "UTC") {
    return -1;
  }
  return static_cast<std::int64_t>(timegm(&tm)) - offset;
}

// Reads the area's base header and index size as the project's strict
// reader finds them; a problem fails the test.
void readArea(const fs::path& base, jam::Area& area, std::uint32_t& index_records) {
  const Bytes jhr = readBytes(base.string() + std::string(jam::kHeaderExtension));
  const Bytes jdt = readBytes(base.string() + std::string(jam::kTextExtension));
  const Bytes jdx = readBytes(base.string() + std::string(jam::kIndexExtension));
  const auto problem = jam::readArea(jhr, jdt, jdx, area);
  ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
  index_records = static_cast<std::uint32_t>(jdx.size() / jam::IndexRecord::kSize);
}

// Serves the area and reads every article of it. `expected[i]` is message
// BaseMsgNum + i as posted; each article's message is found from the GROUP
// answer. Each Date is expected to name an instant within [earliest,
// latest] (seconds since 1970 UTC). The session goes into the test's
// properties (nntp_session_<group>), to be seen with --gtest_output=xml.
void expectServedAsPosted(const fs::path& dir, const ServedArea& served,
                          const std::vector<Expected>& expected, std::int64_t earliest,
                          std::int64_t latest) {
  jam::Area area;
  std::uint32_t index_records = 0;
  readArea(served.base, area, index_records);
  if (::testing::Test::HasFatalFailure()) return;

  JamNntpd server(dir, served);
  std::uint16_t port = 0;
  ASSERT_TRUE(server.waitUntilListening(port));
  NntpClient nntp(port);
  ASSERT_TRUE(nntp.greeting()) << server.output();
  GroupAnswer group;
  ASSERT_TRUE(nntp.group(served.group, group)) << server.output();
  const auto articles =
      e2e_nntp::servedMessages(group, index_records, area.header.baseMessageNumber());
  ASSERT_TRUE(articles) << "GROUP answered " << group.count << " " << group.first << " "
                        << group.last << " for " << index_records << " index records";
  ASSERT_FALSE(articles->empty()) << "nothing served of " << index_records << " index records";
  for (const auto& [article, message] : *articles) {
    SCOPED_TRACE("article " + std::to_string(article) + " (message " + std::to_string(message) +
                 ")");
    const std::uint32_t at = message - area.header.baseMessageNumber();
    ASSERT_LT(at, expected.size());
    const Expected& want = expected[at];
    Article got;
    ASSERT_TRUE(nntp.article(article, got)) << server.output();
    EXPECT_EQ(got.header("From"), want.from);
    EXPECT_EQ(got.header("Subject"), want.subject);
    EXPECT_EQ(got.body, want.body);
    const std::int64_t date = dateInstant(got.header("Date").value_or(""));
    EXPECT_GE(date, earliest) << got.header("Date").value_or("no Date");
    EXPECT_LE(date, latest) << got.header("Date").value_or("no Date");
  }
  EXPECT_TRUE(nntp.quit());
  ::testing::Test::RecordProperty("nntp_session_" + served.group, nntp.transcript());
  if (::testing::Test::HasFailure()) ADD_FAILURE() << "the session:\n" << nntp.transcript();
}

class JamNntpReadBack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e_nntp::jamnntpdInstalled()) {
      GTEST_SKIP() << e2e_nntp::kJamnntpdPath
                   << " is not installed; scripts/install-deps installs the jamnntpd package";
    }
  }
};

// A BBS tree with the directories a call and the area need: the board's
// Msgbase, the door's own, the JAM area's and jamnntpd's.
void makeDirectories(const e2e::BbsTree& tree) {
  for (const char* d : {"MSG/Msgbase", "DESK", "JAM", "NNTP"}) {
    fs::create_directories(tree.path(d));
  }
}

// The format's worked example, byte for byte, with one empty index record
// after its message: this build counts a one-record index as no message
// at all, and the empty record (no message of that number) lets it count
// one. The date is the example's own, 2024-01-01 12:00:00.
TEST_F(JamNntpReadBack, ServesTheWorkedExample) {
  e2e::BbsTree tree;
  makeDirectories(tree);
  const fs::path base = tree.path("JAM/example");
  Bytes index = example::indexFile();
  index.insert(index.end(), 8, 0xFF);
  writeBytes(base.string() + ".jhr", example::headerFile());
  writeBytes(base.string() + ".jdt", example::textFile());
  writeBytes(base.string() + ".jdx", index);
  writeBytes(base.string() + ".jlr", {});
  expectServedAsPosted(tree.path("NNTP"), {"EXAMPLE", base},
                       {{"\"Ann Caller -> Bob Artist\" <unknown>", "A lighthouse", {"Hello"}}},
                       example::kDate, example::kDate);
}

// A remote call on node 1 of `tree` that saves a request to all artists
// of the roster, the title and one line of details as given, with the
// door's environment added to by `env`, three hours east of UTC.
void saveRequestToAll(const e2e::BbsTree& tree, const std::vector<std::string>& env,
                      std::size_t artists, const std::string& title, const std::string& details) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::vector<std::string> door_env = {"ARTDESK_DRIVE_C=" + tree.root().string(), "SYSTEM=C:\\BBS",
                                       "ARTDESK_CONSOLE=none", "ARTDESK_COM1=fd:3", "TZ=XYZ-3"};
  door_env.insert(door_env.end(), env.begin(), env.end());
  e2e::DoorProcess door(ARTDESK_EXE, {"1"}, door_env, tree.path("DESK"), tree.path("screen.txt"),
                        {{3, pair[0]}});
  close(pair[0]);
  e2e::CallerEnd line(pair[1], false);
  const std::string all = std::to_string(artists + 1);
  for (const auto& [keys, wait] : std::vector<std::pair<std::string, std::string>>{
           {"", "(1-5) >: "},
           {"1\r", "(1-" + all + ") >: "},
           {all + "\r", "? ... : "},
           {title + "\r", "ends."},
           {"", ": "},
           {details + "\r", ": "},
           {"\r", "(y/N)? "},
           {"y\r", "Updating Request Bulletin ... Done"},
           {"", "(1-5) >: "},
           {"5\r", ""}}) {
    if (!keys.empty()) {
      ASSERT_TRUE(line.send(keys)) << door.stderrText();
    }
    if (!wait.empty()) {
      ASSERT_TRUE(line.waitFor(wait)) << door.stderrText();
    }
  }
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  EXPECT_EQ(door.stderrText(), "");
}

// The door's request to all of four artists, posted into a JAM area in a
// remote call and served by jamnntpd, as a local area and as an echomail
// area. Four messages, so the 16-byte stride of Debian's build shows: it
// serves messages 1 and 3 as articles 1 and 2 and never 2 or 4; a build
// that reads the index right serves all four. The newest artist's name
// (message 1) and the details carry CP437 letters, which jamnntpd shows as
// UTF-8 only if the text says it is CP437 ("CHRS: IBMPC 2"). The door runs
// three hours east of UTC: a message keeps the local time and says the
// offset (TZUTCINFO), and the Date jamnntpd makes of the two names the
// moment of the save.
TEST_F(JamNntpReadBack, ServesTheDoorsRequestToAllAsPosted) {
  const std::string caller = "Ada Lovelace";
  // Each artist's name as the roster holds it (CP437) and as UTF-8. The
  // door posts to the newest registration first: the last here is message 1.
  const std::vector<std::pair<std::string, std::string>> artists = {
      {"Hex Wright", "Hex Wright"},
      {"Byte Knight", "Byte Knight"},
      {"Ann Sii", "Ann Sii"},
      {"Zo\x89 Quill", "Zo\u00EB Quill"}};
  const std::string title = "A lighthouse at dusk";
  const std::string details = "Caf\x82 colours, 40 columns";
  const std::string details_utf8 = "Caf\u00E9 colours, 40 columns";
  Bytes roster;
  for (std::size_t i = 0; i < artists.size(); ++i) {
    records::ArtistRecord a;
    a.setName(artists[i].first);
    a.setGroup("Group " + std::to_string(i + 1));
    a.setQuote("Quote " + std::to_string(i + 1));
    roster.insert(roster.end(), a.bytes.begin(), a.bytes.end());
  }

  struct Row {
    const char* name;
    std::string group;
    std::vector<std::string> env;  // beside ARTDESK_JAM
    bool local;                    // served as a local area, else as echomail
    // In From, after the names: jamnntpd writes the OADDRESS
    // zone:net/node.point as <point@node.net.zone>.
    std::string address;
    std::vector<std::string> text_end;  // the lines after the request's
  } rows[] = {
      {"a local area", "LOCAL.ARTREQ", {}, true, "<unknown>", {}},
      {"an echomail area",
       "ECHO.ARTREQ",
       {"ARTDESK_JAM_ADDRESS=2:250/1", "ARTDESK_JAM_ORIGIN=The Ink Well"},
       false,
       "<0@1.250.2>",
       {"--- BrackvelArtDesk 1.0", " * Origin: The Ink Well (2:250/1)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    e2e::BbsTree tree;
    makeDirectories(tree);
    writeBytes(tree.path("DOOR/Brackvel.Cnf"), roster);
    tree.config.setComPort(1);
    tree.info.setCallerName(caller);
    tree.info.setLocalMode(false);
    tree.info.setPageLength(23);
    tree.info.setMessageDirectory("C:\\MSG");
    tree.writeConfig(1);
    tree.writeDoorInfo(1);
    const fs::path base = tree.path("JAM/artreq");
    std::vector<std::string> env = row.env;
    env.push_back("ARTDESK_JAM=" + base.string());

    const std::int64_t earliest = std::time(nullptr);
    saveRequestToAll(tree, env, artists.size(), title, details);
    if (HasFatalFailure()) return;
    const std::int64_t latest = std::time(nullptr);

    std::vector<Expected> expected;
    for (auto artist = artists.rbegin(); artist != artists.rend(); ++artist) {
      Expected e{"\"" + caller + " -> " + artist->second + "\" " + row.address,
                 title,
                 {"You have received an ascii request from " + caller + ".", "",
                  "Request: " + title, "", "Details about the request:", details_utf8, ""}};
      e.body.insert(e.body.end(), row.text_end.begin(), row.text_end.end());
      expected.push_back(e);
    }
    expectServedAsPosted(tree.path("NNTP"), {row.group, base, row.local}, expected, earliest,
                         latest);
  }
}

}  // namespace
