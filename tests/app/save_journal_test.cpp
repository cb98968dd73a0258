// A save cut off anywhere (the process killed at a chosen write of a
// chosen file, as SIGKILL or a power loss ends it) is taken back by the
// next save, or stands when it was made: every request is in the board's
// base, the JAM area and the log with all its messages, or in none, and no
// stray text file or journal is left. And the journal itself: a journal
// that is not whole is no journal.
#include "app/save_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/request_save.h"
#include "app_files.h"
#include "records/jam.h"
#include "support/dos_testing.h"
#include "support/jam_bytes.h"

namespace {

namespace fs = std::filesystem;
namespace jb = jam_bytes;
namespace jam = records::jam;
using app_test::crlfLines;
using app_test::records;
using app_test::request;

const std::vector<std::string> kArtists = {"Bob Artist", "Cy Painter", "Di Sketcher"};

base::ConstBytes span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SaveJournal, OnlyAWholeJournalReadsBack) {
  app::Journal journal;
  journal.save = 0x0123456789ABCDEFull;
  app::BoardEntry board;
  board.base = "/srv/bbs/msg/Msgbase/Headers.Dat";
  board.texts = "/srv/bbs/msg/Msgbase/";
  board.old_length = 300;
  board.first_number = 3;
  board.count = 2;
  app::JamEntry area;
  area.base = "/srv/bbs/jam/artreq.jhr";
  area.old_text = 10;
  area.old_header = 1100;
  area.old_index = 8;
  area.new_text = 30;
  area.new_header = 1400;
  area.old_mod_counter = 1;
  area.old_active = 1;
  area.new_mod_counter = 3;
  area.new_active = 3;
  area.messages = {{{1, 2, 3, 4, 5, 6, 7, 8}, 0xCAFEF00D}, {{8, 7, 6, 5, 4, 3, 2, 1}, 42}};
  app::LogEntry log;
  log.base = "/srv/bbs/door/Brackvel.Dat";
  log.bulletin = "/srv/bbs/desk/Brackvel.Bul";
  log.old_length = 103;
  journal.entries = {board, area, log};

  const std::string bytes = app::encodeJournal(journal, 2);
  std::size_t own = 0;
  const std::optional<app::Journal> back = app::decodeJournal(bytes, own);
  ASSERT_TRUE(back);
  EXPECT_EQ(own, 2u);
  EXPECT_EQ(app::encodeJournal(*back, 2), bytes) << "every field read back";
  EXPECT_EQ(app::journalPath(back->entries[0]), "/srv/bbs/msg/Msgbase/Headers.Jnl");
  EXPECT_EQ(app::journalPath(back->entries[1]), "/srv/bbs/jam/artreq.jnl");
  EXPECT_EQ(app::journalPath(back->entries[2]), "/srv/bbs/door/Brackvel.Jnl");

  // Cut off anywhere, or any byte of it changed: not a journal.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_FALSE(app::decodeJournal(bytes.substr(0, length), own)) << "cut at " << length;
  }
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x10);
    EXPECT_FALSE(app::decodeJournal(changed, own)) << "byte " << at << " changed";
  }
  EXPECT_FALSE(app::decodeJournal(bytes + "x", own)) << "a byte more";
}

// Which bases a save writes into.
struct Bases {
  const char* name;
  bool board;
  bool jam;
};
constexpr Bases kBases[] = {
    {"the board's base", true, false},
    {"the board's base and a JAM area", true, true},
    {"a JAM area alone", false, true},
};

// Where a door is cut off: before the `nth` writeFile call to the file
// whose path ends in `file` (a write of nothing, which cuts the file,
// counts), after writing half of its bytes when `half`. `made`: the save
// was made before that point (the first base's journal was emptied).
struct KillPoint {
  std::string name;
  std::string file;
  int nth;
  bool half;
  bool made;
};

// Every write of a save of request 2 (messages 4 to 6 after request 1's
// three) into the bases: the journals (written whole, cut to their length,
// emptied at the end, the first base's last written and first emptied),
// the texts, headers, index and counts, the log record and the bulletin.
std::vector<KillPoint> killPointsOf(const Bases& bases) {
  const std::string first = bases.board ? "/Headers.Jnl" : "/Area.jnl";
  std::vector<KillPoint> rows = {
      {"the log's journal, half written", "/Brackvel.Jnl", 1, true, false},
      {"the first base's journal, half written", first, 1, true, false},
      {"the first base's journal, cut to its length", first, 2, false, false},
  };
  if (bases.board) {
    rows.insert(rows.end(), {
                                {"the first text, half written", "/00000004.Msg", 1, true, false},
                                {"the second text, before it", "/00000005.Msg", 1, false, false},
                                {"the first header, half written", "/Headers.Dat", 1, true, false},
                                {"the last header, half written", "/Headers.Dat", 3, true, false},
                            });
  }
  if (bases.jam) {
    rows.insert(rows.end(), {
                                {"the JAM texts, half written", "/Area.jdt", 1, true, false},
                                {"the JAM headers, half written", "/Area.jhr", 1, true, false},
                                {"the JAM index, half written", "/Area.jdx", 1, true, false},
                                {"the JAM counts, half written", "/Area.jhr", 2, true, false},
                            });
  }
  rows.insert(
      rows.end(),
      {
          {"the log record, half written", "/Brackvel.Dat", 1, true, false},
          {"the bulletin, half written", "/Brackvel.Bul.$", 1, true, false},
          {"the first base's journal emptied: the save is made there", first, 3, false, false},
          {"the log's journal emptied, after the save was made", "/Brackvel.Jnl", 3, false, true},
      });
  if (bases.board && bases.jam) {
    rows.push_back(
        {"the JAM area's journal emptied, after the save was made", "/Area.jnl", 3, false, true});
  }
  return rows;
}

// From now on, this process dies (SIGKILL) at the kill point.
void dieAt(const KillPoint& at) {
  auto seen = std::make_shared<int>(0);
  test_support::beforeEachFileWrite([at, seen](int fd, const void* bytes, std::size_t count) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target);
    if (n <= 0) return;
    const std::string path(target, static_cast<std::size_t>(n));
    if (path.find(at.file) == std::string::npos || ++*seen < at.nth) return;
    if (at.half && count > 1) (void)!::write(fd, bytes, count / 2);
    raise(SIGKILL);
  });
}

class SaveKillTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    clock_.fixed_date = {2024, 1, 1, 1};
    clock_.fixed_time = {12, 0, 0, 0};
    test_support::useDateTime(&clock_);
  }
  void TearDown() override {
    test_support::beforeEachFileWrite({});
    unsetenv("ARTDESK_JAM");
    unsetenv("ARTDESK_JAM_ONLY");
    AppFiles::TearDown();
  }

  // A fresh tree for the bases, with request 1 saved in it.
  void startWith(const Bases& bases) {
    bases_ = bases;
    for (const char* dir : {"MSG/Msgbase", "JAM", "DOOR"}) {
      fs::remove_all(path(dir));
      fs::create_directories(path(dir));
    }
    fs::remove(path("Brackvel.Bul"));
    if (bases.jam) {
      setenv("ARTDESK_JAM", "C:\\JAM\\Area", 1);
    } else {
      unsetenv("ARTDESK_JAM");
    }
    if (bases.jam && !bases.board) {
      setenv("ARTDESK_JAM_ONLY", "1", 1);
    } else {
      unsetenv("ARTDESK_JAM_ONLY");
    }
    save(1);
  }

  // Request n, to the three artists, with its title in its text.
  static std::string titleOf(int n) { return "Request " + std::to_string(n); }
  void save(int n) const {
    write("tmpmsg.1", crlfLines({"You have received an ascii request from Ann Caller.", "",
                                 "Request: " + titleOf(n)}));
    std::vector<app::RequestRecord> messages;
    for (const std::string& a : kArtists) messages.push_back(request("Ann Caller", a, titleOf(n)));
    app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory, messages,
                     request("Ann Caller", "ALL Artists", titleOf(n)), "tmpmsg.1");
  }

  // Request n saved by a door that is cut off at the kill point.
  void saveCutOff(int n, const KillPoint& at) {
    EXPECT_EXIT(
        {
          dieAt(at);
          save(n);
          _exit(0);
        },
        ::testing::KilledBySignal(SIGKILL), "");
  }

  // Every base holds exactly these requests, in this order, each whole:
  // the log's records and the bulletin built from them; in the board's
  // base three headers each, numbered in order, each with its text and no
  // other text file; in the JAM area three messages each (those the index
  // names), counted; every journal empty.
  void expectExactly(const std::vector<int>& requests) const {
    std::vector<std::string> titles;
    for (const int n : requests) titles.push_back(titleOf(n));
    std::vector<std::string> logged;
    const auto log = records<app::RequestRecord>(read("DOOR/Brackvel.Dat"));
    for (const app::RequestRecord& r : log) logged.push_back(r.title().str());
    EXPECT_EQ(logged, titles) << "the log";
    EXPECT_EQ(read("DOOR/Brackvel.Dat").size() % app::RequestRecord::kSize, 0u);
    std::string bulletin = read("Brackvel.Bul");
    for (const app::RequestRecord& r : log) {
      EXPECT_NE(bulletin.find(app::bulletinRow(r) + "\r\n"), std::string::npos) << "bulletin row";
    }
    EXPECT_EQ(std::count(bulletin.begin(), bulletin.end(), '\n'),
              static_cast<std::ptrdiff_t>(5 + log.size()))
        << "the bulletin has a row for each logged request and no other";

    std::vector<std::string> posted;
    for (const std::string& t : titles) posted.insert(posted.end(), kArtists.size(), t);
    if (bases_.board) {
      const auto headers = records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
      EXPECT_EQ(read("MSG/Msgbase/Headers.Dat").size() % app::MessageHeader::kSize, 0u);
      ASSERT_EQ(headers.size(), posted.size()) << "the board's headers";
      for (std::size_t k = 0; k < headers.size(); ++k) {
        EXPECT_EQ(headers[k].number(), static_cast<std::int32_t>(k + 1));
        EXPECT_EQ(headers[k].to().str(), kArtists[k % kArtists.size()]) << "message " << k + 1;
        const std::string text = read("MSG/Msgbase/" + app::messageFileName(headers[k].number()));
        EXPECT_NE(text.find("Request: " + posted[k] + "\r\n"), std::string::npos)
            << "message " << k + 1 << "'s text: " << text;
      }
      std::size_t texts = 0;
      for (const auto& entry : fs::directory_iterator(path("MSG/Msgbase"))) {
        if (entry.path().extension() == ".Msg") ++texts;
      }
      EXPECT_EQ(texts, headers.size()) << "a text file no header names";
    }
    if (bases_.jam) {
      const std::string jhr = read("JAM/Area.jhr");
      const std::string jdt = read("JAM/Area.jdt");
      const std::string jdx = read("JAM/Area.jdx");
      jam::Area area;
      const auto problem = jam::readArea(span(jhr), span(jdt), span(jdx), area);
      ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
      std::vector<std::string> subjects;
      for (const jam::Message& m : area.messages) {
        if ((m.header.attribute() & jam::attribute::kDeleted) == 0) {
          subjects.push_back(m.first(jam::subfield::kSubject));
        }
      }
      EXPECT_EQ(subjects, posted) << "the JAM area";
      EXPECT_EQ(area.header.activeMessages(), subjects.size());
    }
    for (const char* journal : {"MSG/Msgbase/Headers.Jnl", "JAM/Area.jnl", "DOOR/Brackvel.Jnl"}) {
      EXPECT_EQ(read(journal), "") << journal;
    }
  }

  app_test::FixedClock clock_;
  Bases bases_{};
};

// Request 2 is cut off at every kill point; request 3 is saved after it,
// by a door that finds what request 2 left.
TEST_F(SaveKillTest, ACutOffSaveIsTakenBackWholeByTheNextOrStands) {
  for (const Bases& bases : kBases) {
    for (const KillPoint& at : killPointsOf(bases)) {
      SCOPED_TRACE(std::string(bases.name) + ", cut off at " + at.name);
      startWith(bases);
      saveCutOff(2, at);
      save(3);
      if (at.made) {
        expectExactly({1, 2, 3});
      } else {
        expectExactly({1, 3});
      }
    }
  }
}

// The door that takes request 2 back is cut off itself while it does so:
// at cutting the header file back, the JAM index, or rebuilding the
// bulletin. The next door takes it back all the same.
TEST_F(SaveKillTest, ADoorCutOffWhileTakingASaveBackLeavesItToTheNext) {
  const KillPoint at_the_log = {"the log record", "/Brackvel.Dat", 1, false, false};
  for (const Bases& bases : kBases) {
    std::vector<KillPoint> again = {{"the bulletin rebuilt", "/Brackvel.Bul.$", 1, true, false}};
    if (bases.board) again.push_back({"the header file cut back", "/Headers.Dat", 1, false, false});
    if (bases.jam) again.push_back({"the JAM index cut back", "/Area.jdx", 1, false, false});
    for (const KillPoint& second : again) {
      SCOPED_TRACE(std::string(bases.name) + ", cut off again at " + second.name);
      startWith(bases);
      saveCutOff(2, at_the_log);
      saveCutOff(3, second);
      save(4);
      expectExactly({1, 4});
    }
  }
}

// A tosser writes into the JAM area after the door was cut off with its
// messages in the index (before its counts, or after them): the tosser's
// message stays, and the save's own are deleted as JAM deletes (the
// DELETED attribute, the index record emptied), the active messages
// counted again.
TEST_F(SaveKillTest, AnotherWritersMessageAfterTheCutStaysAndTheSavesOwnAreDeleted) {
  const KillPoint rows[] = {
      {"before the counts", "/Area.jhr", 2, false, false},
      {"after the counts", "/Brackvel.Dat", 1, false, false},
  };
  for (const KillPoint& at : rows) {
    SCOPED_TRACE(at.name);
    startWith(kBases[1]);
    saveCutOff(2, at);
    jb::Files f{read("JAM/Area.jhr"), read("JAM/Area.jdt"), read("JAM/Area.jdx"), ""};
    const std::uint32_t mod_counter_before = jb::le32(f.jhr, 8);
    jb::MessageFields tossed;
    tossed.subfields = {
        {jb::kSenderName, 0, "Sysop"}, {jb::kReceiverName, 0, "All"}, {jb::kSubject, 0, "Tossed"}};
    tossed.text = "From the network\r";
    jb::appendMessage(f, tossed);
    write("JAM/Area.jhr", f.jhr);
    write("JAM/Area.jdt", f.jdt);
    write("JAM/Area.jdx", f.jdx);
    save(3);

    const std::string jhr = read("JAM/Area.jhr");
    jam::Area area;
    const auto problem =
        jam::readArea(span(jhr), span(read("JAM/Area.jdt")), span(read("JAM/Area.jdx")), area);
    ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
    std::vector<std::string> subjects;
    for (const jam::Message& m : area.messages)
      subjects.push_back(m.first(jam::subfield::kSubject));
    EXPECT_EQ(subjects, (std::vector<std::string>{"Request 1", "Request 1", "Request 1", "Tossed",
                                                  "Request 3", "Request 3", "Request 3"}));
    EXPECT_EQ(area.header.activeMessages(), 7u);
    // The tosser's change, the deletion, request 3's three messages.
    EXPECT_EQ(area.header.modCounter(), mod_counter_before + 1 + 1 + 3);
    // Request 2's three index records are empty, its headers deleted.
    const std::string jdx = read("JAM/Area.jdx");
    for (std::size_t k = 3; k < 6; ++k) {
      EXPECT_EQ(jdx.substr(8 * k, 8), std::string(8, '\xFF')) << "index record " << k;
    }
    std::size_t deleted = 0;
    for (std::size_t at_header = 1024; at_header + 76 <= jhr.size();
         at_header += 76 + jb::le32(jhr, at_header + 8)) {
      if ((jb::le32(jhr, at_header + 52) & jam::attribute::kDeleted) != 0) {
        EXPECT_NE(jhr.substr(at_header + 76, jb::le32(jhr, at_header + 8)).find("Request 2"),
                  std::string::npos);
        ++deleted;
      }
    }
    EXPECT_EQ(deleted, 3u);
    // The board's base and the log hold request 2 no more than the area.
    const auto headers = records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
    EXPECT_EQ(headers.size(), 6u);
    EXPECT_EQ(records<app::RequestRecord>(read("DOOR/Brackvel.Dat")).size(), 2u);
  }
}

}  // namespace
