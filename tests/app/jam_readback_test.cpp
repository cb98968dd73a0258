// Requests saved into a JAM area, read back two ways: by the project's
// strict reader and, field by field, by the tests' own decoder
// (support/jam_bytes.h), which shares no code with the writer. And an area
// another program wrote, appended to without disturbing it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/request_save.h"
#include "app_files.h"
#include "records/jam.h"
#include "support/dos_testing.h"
#include "support/jam_bytes.h"
#include "support/jam_worked_example.h"

namespace {

namespace jb = jam_bytes;
using app_test::crlfLines;
using app_test::request;

constexpr std::uint32_t kDate = test_support::jam_example::kDate;  // 2024-01-01 12:00:00

// One message as the test expects to find it.
struct Posted {
  std::string sender;
  std::string receiver;
  std::string subject;
  std::string text;
  std::string address;  // echomail: the origin address, "" for a local message
  std::string msgid;
};

std::vector<jb::Subfield> subfieldsOf(const Posted& p) {
  std::vector<jb::Subfield> f = {{jb::kSenderName, 0, p.sender},
                                 {jb::kReceiverName, 0, p.receiver},
                                 {jb::kSubject, 0, p.subject},
                                 {jb::kFtsKludge, 0, "CHRS: IBMPC 2"},
                                 {jb::kTzUtc, 0, "0100"}};
  if (!p.address.empty()) {
    f.push_back({jb::kOriginAddress, 0, p.address});
    f.push_back({jb::kMsgId, 0, p.msgid});
    f.push_back({jb::kPid, 0, "BrackvelArtDesk 1.0"});
  }
  std::sort(f.begin(), f.end());
  return f;
}

std::string crLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r";
  return text;
}

base::ConstBytes span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class JamReadBackTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    clock_.fixed_date = {2024, 1, 1, 1};
    clock_.fixed_time = {12, 0, 0, 0};
    clock_.utc_offset_seconds = 3600;
    test_support::useDateTime(&clock_);
    std::filesystem::create_directories(path("JAM"));
    setenv("ARTDESK_JAM", "C:\\JAM\\Area", 1);
  }
  void TearDown() override {
    for (const char* v :
         {"ARTDESK_JAM", "ARTDESK_JAM_ONLY", "ARTDESK_JAM_ADDRESS", "ARTDESK_JAM_ORIGIN"}) {
      unsetenv(v);
    }
    AppFiles::TearDown();
  }

  // Saves a request from `requester` to the artists (to all of them, as
  // the menu's last entry does, when there are several).
  void save(const std::string& requester, const std::vector<std::string>& artists,
            const std::string& title) {
    std::vector<app::RequestRecord> messages;
    for (const std::string& a : artists) messages.push_back(request(requester, a, title));
    const app::RequestRecord logged =
        artists.size() == 1 ? messages[0] : request(requester, "ALL Artists", title);
    app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory, messages, logged,
                     "tmpmsg.1");
  }

  // The area holds exactly `want`, in order, as both readers see it, and
  // the board's base holds the same messages to the same artists.
  void expectArea(const std::vector<Posted>& want) {
    const std::string jhr = read("JAM/Area.jhr");
    const std::string jdt = read("JAM/Area.jdt");
    const std::string jdx = read("JAM/Area.jdx");
    jb::Area a;
    ASSERT_EQ(jb::decode(jhr, jdt, jdx, a), "");
    EXPECT_EQ(a.signature, 0x004D414Au);
    EXPECT_EQ(a.date_created, kDate);
    // The writer bumps ModCounter once per message written: it counts the
    // changes made to the area, which here are the messages.
    EXPECT_EQ(a.mod_counter, want.size());
    EXPECT_EQ(a.active_msgs, want.size());
    EXPECT_EQ(a.password_crc, jb::kNone);
    EXPECT_EQ(a.base_msg_num, 1u);
    EXPECT_TRUE(a.reserved_zero);
    EXPECT_EQ(a.index_records, want.size());
    ASSERT_EQ(a.messages.size(), want.size());
    std::uint32_t header_at = 1024;
    std::uint32_t text_at = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE("message " + std::to_string(k + 1));
      const jb::Message& m = a.messages[k];
      const jb::FixedHeader& h = m.header;
      const Posted& p = want[k];
      EXPECT_EQ(m.to_crc, jb::crc(p.receiver));
      EXPECT_EQ(m.hdr_offset, header_at) << "headers back to back";
      EXPECT_EQ(h.signature, 0x004D414Au);
      EXPECT_EQ(h.revision, 1u);
      EXPECT_EQ(h.reserved_word, 0u);
      EXPECT_EQ(h.times_read, 0u);
      EXPECT_EQ(h.msgid_crc, p.msgid.empty() ? jb::kNone : jb::crc(p.msgid));
      EXPECT_EQ(h.reply_crc, jb::kNone);
      EXPECT_EQ(h.reply_to, 0u);
      EXPECT_EQ(h.reply_1st, 0u);
      EXPECT_EQ(h.reply_next, 0u);
      EXPECT_EQ(h.date_written, kDate);
      EXPECT_EQ(h.date_received, 0u);
      EXPECT_EQ(h.date_processed, 0u);
      EXPECT_EQ(h.message_number, k + 1);
      EXPECT_EQ(h.attribute,
                p.address.empty() ? jb::kLocal | jb::kTypeLocal : jb::kLocal | jb::kTypeEcho);
      EXPECT_EQ(h.attribute2, 0u);
      EXPECT_EQ(h.txt_offset, text_at) << "texts back to back";
      EXPECT_EQ(h.txt_len, p.text.size());
      EXPECT_EQ(h.password_crc, jb::kNone);
      EXPECT_EQ(h.cost, 0u);
      std::vector<jb::Subfield> fields = m.subfields;
      std::sort(fields.begin(), fields.end());
      EXPECT_EQ(fields, subfieldsOf(p));
      std::uint32_t fields_bytes = 0;
      for (const jb::Subfield& f : fields) {
        fields_bytes += 8 + static_cast<std::uint32_t>(f.data.size());
      }
      EXPECT_EQ(h.subfield_len, fields_bytes);
      EXPECT_EQ(m.text, p.text);
      header_at += 76 + h.subfield_len;
      text_at += h.txt_len;
    }
    EXPECT_EQ(jhr.size(), header_at) << "nothing after the last header";
    EXPECT_EQ(jdt.size(), text_at) << "nothing after the last text";
    EXPECT_EQ(read("JAM/Area.jlr"), "");

    records::jam::Area area;
    const auto problem = records::jam::readArea(span(jhr), span(jdt), span(jdx), area);
    ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
    ASSERT_EQ(area.messages.size(), want.size());
    const auto headers = app_test::records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
    ASSERT_EQ(headers.size(), want.size()) << "the board's base in step";
    for (std::size_t k = 0; k < want.size(); ++k) {
      const records::jam::Message& m = area.messages[k];
      EXPECT_EQ(m.number, k + 1);
      EXPECT_EQ(m.first(records::jam::subfield::kSenderName), want[k].sender) << k + 1;
      EXPECT_EQ(m.first(records::jam::subfield::kReceiverName), want[k].receiver) << k + 1;
      EXPECT_EQ(m.first(records::jam::subfield::kSubject), want[k].subject) << k + 1;
      EXPECT_EQ(m.text, want[k].text) << k + 1;
      EXPECT_EQ(headers[k].to().str(), want[k].receiver) << k + 1;
      EXPECT_EQ(headers[k].from().str(), want[k].sender) << k + 1;
    }
  }

  app_test::FixedClock clock_;
};

// The tests' own decoder, builder and CRC against the format's worked
// example and check values, so that what they say of the writer stands on
// its own.
TEST(JamBytes, TheWorkedExampleBothWays) {
  namespace example = test_support::jam_example;
  EXPECT_EQ(jb::crc("All"), 0xC4E78E22u);
  EXPECT_EQ(jb::crc("Bob Artist"), 0xA755A4CFu);
  EXPECT_EQ(jb::crc(""), 0xFFFFFFFFu);
  jb::AreaBuilder b(1, kDate, 1);
  b.add({{{jb::kSenderName, 0, example::kSender},
          {jb::kReceiverName, 0, example::kReceiver},
          {jb::kSubject, 0, example::kSubject}},
         example::kText,
         jb::kLocal | jb::kTypeLocal,
         kDate});
  const jb::Files f = b.files();
  auto text = [](const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); };
  EXPECT_EQ(f.jhr, text(example::headerFile()));
  EXPECT_EQ(f.jdt, text(example::textFile()));
  EXPECT_EQ(f.jdx, text(example::indexFile()));
  jb::Area a;
  ASSERT_EQ(jb::decode(f.jhr, f.jdt, f.jdx, a), "");
  EXPECT_EQ(a.mod_counter, 1u);
  EXPECT_EQ(a.active_msgs, 1u);
  ASSERT_EQ(a.messages.size(), 1u);
  const jb::Message& m = a.messages[0];
  EXPECT_EQ(m.hdr_offset, 0x400u);
  EXPECT_EQ(m.to_crc, 0xA755A4CFu);
  EXPECT_EQ(m.header.subfield_len, 56u);
  EXPECT_EQ(m.header.date_written, 0x6592A940u);
  EXPECT_EQ(m.header.attribute, 0x00800001u);
  EXPECT_EQ(m.header.txt_len, 6u);
  EXPECT_EQ(m.field(jb::kSubject), "A lighthouse");
  EXPECT_EQ(m.text, "Hello\r");
}

// Each row is one save into the same area, so numbers, header offsets and
// text offsets carry on from the rows before it; after each the whole area
// is read back.
TEST_F(JamReadBackTest, EveryFieldOfEveryMessageReadsBackTwoWays) {
  const std::string long_requester = "Rosalind Ermintrude Fairweather-Hughes";     // 38
  const std::string long_artist = "Bartholomew Maximilian Quackenbush";            // 34
  const std::string long_title = "A lighthouse on a rock in a storm at midnight";  // 45
  const std::string origin = "Lighthouse Keepers' Art Guild and Drawing Room of Port Ellen";
  ASSERT_EQ(origin.size(), 60u);
  const std::vector<std::string> composed = {"You have received an ascii request from Ann Caller.",
                                             "",
                                             "Request: A lighthouse",
                                             "",
                                             "Details about the request:",
                                             "Tall and white, on a rock.",
                                             ""};
  struct Row {
    const char* name;
    std::string requester;
    std::vector<std::string> artists;
    std::string title;
    std::vector<std::string> lines;  // the temporary message file
    std::string address;             // ARTDESK_JAM_ADDRESS, "" for local
    // As the messages carry them:
    std::string sender;
    std::string subject;
    std::string text;
    std::string stored_address;
    std::vector<std::string> msgids;
  } rows[] = {
      {"one artist",
       "Ann Caller",
       {"Bob Artist"},
       "A lighthouse",
       composed,
       "",
       "Ann Caller",
       "A lighthouse",
       crLines(composed),
       "",
       {}},
      {"all artists",
       "Ann Caller",
       {"Cy Painter", "Di Sketcher", "Ed Inker"},
       "A lighthouse",
       composed,
       "",
       "Ann Caller",
       "A lighthouse",
       crLines(composed),
       "",
       {}},
      // Names and title come cut to their record fields (30 and 40); the
      // format's 100 bytes take them whole.
      {"long names and title",
       long_requester,
       {long_artist},
       long_title,
       {"Big."},
       "",
       long_requester.substr(0, 30),
       long_title.substr(0, 40),
       "Big.\r",
       "",
       {}},
      {"empty detail",
       "Ann Caller",
       {"Bob Artist"},
       "Anything",
       {"You have received an ascii request from Ann Caller.", "", "Request: Anything", "",
        "Details about the request:", ""},
       "",
       "Ann Caller",
       "Anything",
       crLines({"You have received an ascii request from Ann Caller.", "", "Request: Anything", "",
                "Details about the request:", ""}),
       "",
       {}},
      {"an empty text",
       "Ann Caller",
       {"Bob Artist"},
       "Nothing",
       {},
       "",
       "Ann Caller",
       "Nothing",
       "",
       "",
       {}},
      // CP437 as typed: the receiver's CRC lower-cases A-Z only, so the
      // 8-bit letters of "Änne Krämer" stay as they are.
      {"CP437 text",
       "Jos\x82 M\x81ller",
       {"\x8Enne Kr\x84mer"},
       "Caf\x82 \xB0\xB1\xB2",
       {"\xC9\xCD\xCD\xBB", "\xC8\xCD\xCD\xBC \xE1\xFE"},
       "",
       "Jos\x82 M\x81ller",
       "Caf\x82 \xB0\xB1\xB2",
       "\xC9\xCD\xCD\xBB\r\xC8\xCD\xCD\xBC \xE1\xFE\r",
       "",
       {}},
      // Echomail: the origin line cut to 79 characters with its address
      // whole; MSGID serials from the time, one more per message.
      {"echomail to all",
       "Ann Caller",
       {"Bob Artist", "Cy Painter"},
       "A lighthouse",
       {"Text"},
       "2:250/1.0@fidonet",
       "Ann Caller",
       "A lighthouse",
       "Text\r--- BrackvelArtDesk 1.0\r * Origin: " + origin.substr(0, 58) + " (2:250/1)\r",
       "2:250/1@fidonet",
       {"2:250/1@fidonet 6592a940", "2:250/1@fidonet 6592a941"}},
  };
  std::vector<Posted> want;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("tmpmsg.1", crlfLines(row.lines));
    if (!row.address.empty()) {
      setenv("ARTDESK_JAM_ADDRESS", row.address.c_str(), 1);
      setenv("ARTDESK_JAM_ORIGIN", origin.c_str(), 1);
    }
    save(row.requester, row.artists, row.title);
    for (std::size_t i = 0; i < row.artists.size(); ++i) {
      want.push_back({row.sender, row.artists[i].substr(0, 30), row.subject, row.text,
                      row.stored_address, row.msgids.empty() ? "" : row.msgids[i]});
    }
    expectArea(want);
    if (HasFatalFailure()) return;
  }
  // The origin line is the longest the old practice allows.
  const std::string& last = want.back().text;
  const std::size_t origin_at = last.find(" * Origin: ");
  EXPECT_EQ(last.size() - origin_at - 1, 79u);
}

// An area another program wrote (its own subfields and kludges, a packed
// base number, a deleted message, loose text, a last-read record, a
// ModCounter about to wrap): the door's messages follow with the next
// numbers, its MSGID serial goes on from the other program's, and not a
// byte of what was there moves but the two counts.
TEST_F(JamReadBackTest, AppendsToAnAreaAnotherProgramWrote) {
  jb::AreaBuilder b(/*base_number=*/41, /*date_created=*/0x60000000, /*mod_counter=*/0xFFFFFFFF);
  b.addEmptyIndexRecords(2);  // 41 and 42 packed away
  b.add({{{jb::kMsgId, 0, "2:250/1 6592b000"},
          {jb::kOriginAddress, 0, "2:250/1"},
          {jb::kSenderName, 0, "Sysop"},
          {jb::kReceiverName, 0, "All"},
          {jb::kSubject, 0, "Welcome"},
          {jb::kSeenBy, 0, "250/1 2"},
          {jb::kPath, 0, "250/1"},
          {jb::kFtsKludge, 0, "CHRS: LATIN-1 2"}},
         "Welcome to the area.\r\x01"
         "FLAGS DIR\r",
         jb::kLocal | jb::kTypeEcho | jb::kSent,
         0x61000000,
         jb::crc("2:250/1 6592b000")});  // 43
  b.add({{{jb::kSenderName, 0, "Old"}, {jb::kReceiverName, 0, "Gone"}},
         "removed",
         jb::kLocal | jb::kTypeEcho,
         0x61000001,
         jb::kNone,
         /*indexed=*/false});  // 44, deleted
  b.addLooseText("left by a packer");
  b.add({{{jb::kSenderName, 0, "Bob Artist"},
          {jb::kReceiverName, 0, "Ann Caller"},
          {jb::kSubject, 0, "Re: A lighthouse"},
          {jb::kMsgId, 0, "2:250/1 6592b001"}},
         "Done!\r",
         jb::kLocal | jb::kTypeEcho,
         0x61000002,
         jb::crc("2:250/1 6592b001")});  // 45
  b.addLastRead("Ann Caller", 7, 43, 45);
  const jb::Files old = b.files();
  write("JAM/Area.jhr", old.jhr);
  write("JAM/Area.jdt", old.jdt);
  write("JAM/Area.jdx", old.jdx);
  write("JAM/Area.jlr", old.jlr);
  setenv("ARTDESK_JAM_ADDRESS", "2:250/1", 1);
  write("tmpmsg.1", crlfLines({"Text"}));
  save("Ann Caller", {"Bob Artist", "Cy Painter"}, "A lighthouse");

  const std::string jhr = read("JAM/Area.jhr");
  const std::string jdt = read("JAM/Area.jdt");
  const std::string jdx = read("JAM/Area.jdx");
  ASSERT_GT(jhr.size(), old.jhr.size());
  EXPECT_EQ(jhr.substr(0, 8), old.jhr.substr(0, 8));
  EXPECT_EQ(jhr.substr(16, old.jhr.size() - 16), old.jhr.substr(16)) << "old headers moved";
  EXPECT_EQ(jdt.substr(0, old.jdt.size()), old.jdt) << "old texts moved";
  EXPECT_EQ(jdx.substr(0, old.jdx.size()), old.jdx) << "old index records moved";
  EXPECT_EQ(read("JAM/Area.jlr"), old.jlr);
  EXPECT_EQ(jb::le32(jhr, 8), 1u) << "ModCounter FFFFFFFFh and two changes wraps to 1";
  EXPECT_EQ(jb::le32(jhr, 12), 4u) << "ActiveMsgs: the two old ones not deleted and two new";

  jb::Area a;
  ASSERT_EQ(jb::decode(jhr, jdt, jdx, a), "");
  ASSERT_EQ(a.messages.size(), 4u);
  const std::string ids[] = {"2:250/1 6592b002", "2:250/1 6592b003"};
  const std::string receivers[] = {"Bob Artist", "Cy Painter"};
  for (std::size_t i = 0; i < 2; ++i) {
    const jb::Message& m = a.messages[2 + i];
    EXPECT_EQ(m.number, 46 + i);
    EXPECT_EQ(m.header.message_number, 46 + i);
    EXPECT_EQ(m.hdr_offset,
              i == 0 ? old.jhr.size()
                     : a.messages[2].hdr_offset + 76 + a.messages[2].header.subfield_len);
    EXPECT_EQ(m.header.txt_offset, old.jdt.size() + i * m.text.size());
    EXPECT_EQ(m.to_crc, jb::crc(receivers[i]));
    EXPECT_EQ(m.field(jb::kReceiverName), receivers[i]);
    EXPECT_EQ(m.field(jb::kMsgId), ids[i]);
    EXPECT_EQ(m.header.msgid_crc, jb::crc(ids[i]));
    EXPECT_EQ(m.text, "Text\r--- BrackvelArtDesk 1.0\r * Origin: BrackvelArtDesk (2:250/1)\r");
  }
  records::jam::Area area;
  const auto problem = records::jam::readArea(span(jhr), span(jdt), span(jdx), area);
  ASSERT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
  ASSERT_EQ(area.messages.size(), 4u);
  EXPECT_EQ(area.messages[0].number, 43u);
  EXPECT_EQ(area.messages[1].number, 45u);
  EXPECT_EQ(area.messages[3].number, 47u);
}

}  // namespace
