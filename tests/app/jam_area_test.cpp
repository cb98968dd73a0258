// The JAM writer: the format's worked example made byte for byte, and a
// saved request read back from the area.
#include "app/jam_area.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/jam_post.h"
#include "app/request_save.h"
#include "app_files.h"
#include "records/jam.h"
#include "support/dos_testing.h"
#include "support/jam_worked_example.h"

namespace {

namespace jam = records::jam;
namespace example = test_support::jam_example;
using app_test::crlfLines;
using app_test::request;

// Posts messages through app::JamArea, directly or by way of app::saveRequest, then judges the
// area's files from outside the writer: against the worked example's bytes, or parsed again by
// jam::readArea. The saving tests first set the ARTDESK_JAM variables and write tmpmsg.1, because
// saveRequest takes the area's settings from the environment and the text from that file. Where
// dates or serials are compared, a fixed clock goes in before the save. The last test calls the
// text and date helpers alone, with no files.
std::string bytes(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

class JamAreaTest : public app_test::AppFiles {
 protected:
  void TearDown() override {
    // Environment variables belong to the whole process, so one left set would change the next
    // test's save. A test that sets a further variable must add it to this list.
    for (const char* v :
         {"ARTDESK_JAM", "ARTDESK_JAM_ONLY", "ARTDESK_JAM_ADDRESS", "ARTDESK_JAM_ORIGIN"}) {
      unsetenv(v);
    }
    AppFiles::TearDown();
  }

  // Takes the area's name within the tree, without extension. The spans only point into the three
  // strings, which must therefore live until readArea returns. A parse problem fails the test
  // without stopping it, so callers assert the message count before they index.
  jam::Area readBack(const std::string& base) {
    const std::string jhr = read(base + ".jhr");
    const std::string jdt = read(base + ".jdt");
    const std::string jdx = read(base + ".jdx");
    auto span = [](const std::string& s) {
      return base::ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    jam::Area area;
    // The streamed text is evaluated only when the check fails, so problem is dereferenced only
    // when it holds something.
    const auto problem = jam::readArea(span(jhr), span(jdt), span(jdx), area);
    EXPECT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
    return area;
  }
};

TEST_F(JamAreaTest, MakesTheWorkedExampleByteForByte) {
  app::JamMessage m;
  m.date_written = example::kDate;
  m.attribute = jam::attribute::kLocal | jam::attribute::kTypeLocal;
  m.subfields = {{jam::subfield::kSenderName, example::kSender},
                 {jam::subfield::kReceiverName, example::kReceiver},
                 {jam::subfield::kSubject, example::kSubject}};
  m.text = example::kText;
  app::JamArea area(path("area"), example::kDate);
  EXPECT_EQ(area.nextNumber(), 1u);
  area.append({m});
  area.close();
  EXPECT_EQ(read("area.jhr"), bytes(example::headerFile()));
  EXPECT_EQ(read("area.jdt"), bytes(example::textFile()));
  EXPECT_EQ(read("area.jdx"), bytes(example::indexFile()));
  // Existence is asserted first, so that the empty read below means an empty file and not a
  // missing one.
  ASSERT_TRUE(exists("area.jlr"));
  EXPECT_EQ(read("area.jlr"), "");
}

TEST_F(JamAreaTest, ASavedRequestIsOneMessagePerArtistInBothBases) {
  app_test::FixedClock clock;
  clock.fixed_date = {2024, 1, 1, 1};
  clock.fixed_time = {12, 0, 0, 0};
  // The offset must show only in the time zone subfield, as 0100: the dates stay at local noon,
  // equal to kDate, and are not shifted by the hour.
  clock.utc_offset_seconds = 3600;
  test_support::useDateTime(&clock);
  setenv("ARTDESK_JAM", path("area").c_str(), 1);
  write("tmpmsg.1", crlfLines({"Line one", "Caf\x82 line"}));
  // This record is passed apart from the per-artist list; its receiver must not turn up as a
  // message of its own.
  const app::RequestRecord all = request("Ann Caller", "ALL Artists", "A lighthouse");
  app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory,
                   {request("Ann Caller", "Bob Artist", "A lighthouse"),
                    request("Ann Caller", "Cy Painter", "A lighthouse")},
                   all, "tmpmsg.1");
  EXPECT_EQ(read("MSG/Msgbase/Headers.Dat").size(), 2u * app::MessageHeader::kSize);
  const jam::Area area = readBack("area");
  EXPECT_EQ(area.header.modCounter(), 2u);
  EXPECT_EQ(area.header.activeMessages(), 2u);
  EXPECT_EQ(area.header.dateCreated(), example::kDate);
  ASSERT_EQ(area.messages.size(), 2u);
  const char* receivers[] = {"Bob Artist", "Cy Painter"};
  for (std::size_t i = 0; i < 2; ++i) {
    const jam::Message& m = area.messages[i];
    EXPECT_EQ(m.number, i + 1);
    EXPECT_EQ(m.header.dateWritten(), example::kDate);
    EXPECT_EQ(m.header.attribute(), jam::attribute::kLocal | jam::attribute::kTypeLocal);
    // With no ARTDESK_JAM_ADDRESS set there is no MSGID, so the header holds the no-CRC value
    // instead of a checksum.
    EXPECT_EQ(m.header.msgIdCrc(), jam::kNoCrc);
    EXPECT_EQ(m.first(jam::subfield::kSenderName), "Ann Caller");
    EXPECT_EQ(m.first(jam::subfield::kReceiverName), receivers[i]);
    EXPECT_EQ(m.first(jam::subfield::kSubject), "A lighthouse");
    EXPECT_EQ(m.first(jam::subfield::kFtsKludge), "CHRS: IBMPC 2");
    EXPECT_EQ(m.first(jam::subfield::kTzUtcInfo), "0100");
    EXPECT_EQ(m.first(jam::subfield::kMsgId), "");
    // Each CR LF of the message file becomes a lone CR, while byte 0x82 passes through
    // unconverted.
    EXPECT_EQ(m.text, "Line one\rCaf\x82 line\r");
  }
}

TEST_F(JamAreaTest, JamOnlyLeavesTheBoardsBaseAlone) {
  setenv("ARTDESK_JAM", path("area").c_str(), 1);
  setenv("ARTDESK_JAM_ONLY", "1", 1);
  write("tmpmsg.1", crlfLines({"Text"}));
  app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory,
                   {request("Ann", "Bob", "T")}, request("Ann", "Bob", "T"), "tmpmsg.1");
  EXPECT_FALSE(exists("MSG/Msgbase/Headers.Dat"));
  EXPECT_EQ(readBack("area").messages.size(), 1u);
  // The request log still gains its one record; only the board's message base is skipped.
  EXPECT_EQ(read("DOOR/Brackvel.Dat").size(), app::RequestRecord::kSize);
}

TEST_F(JamAreaTest, EchomailCarriesItsAddressIdsAndOrigin) {
  app_test::FixedClock clock;
  clock.fixed_date = {2024, 1, 1, 1};
  clock.fixed_time = {12, 0, 0, 0};
  test_support::useDateTime(&clock);
  setenv("ARTDESK_JAM", path("area").c_str(), 1);
  // The point number .0 is dropped: the subfield, the MSGID and the origin line all show 2:250/1.
  setenv("ARTDESK_JAM_ADDRESS", "2:250/1.0", 1);
  setenv("ARTDESK_JAM_ORIGIN", "The Ink Well", 1);
  write("tmpmsg.1", crlfLines({"Text"}));
  // The clock stands still across both saves, which forces the serials to collide unless the
  // second is moved on.
  for (int i = 0; i < 2; ++i) {
    app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory,
                     {request("Ann", "Bob", "T")}, request("Ann", "Bob", "T"), "tmpmsg.1");
  }
  const jam::Area area = readBack("area");
  ASSERT_EQ(area.messages.size(), 2u);
  // The serial comes from the time, and the second is one more: two posts
  // in the same second never share a MSGID.
  const std::string ids[] = {"2:250/1 6592a940", "2:250/1 6592a941"};
  for (std::size_t i = 0; i < 2; ++i) {
    const jam::Message& m = area.messages[i];
    EXPECT_EQ(m.header.attribute(), jam::attribute::kLocal | jam::attribute::kTypeEcho);
    EXPECT_EQ(m.first(jam::subfield::kOriginAddress), "2:250/1");
    EXPECT_EQ(m.first(jam::subfield::kMsgId), ids[i]);
    EXPECT_EQ(m.header.msgIdCrc(), jam::crc(ids[i]));
    EXPECT_EQ(m.first(jam::subfield::kPid), "BrackvelArtDesk 1.0");
    EXPECT_EQ(m.text, "Text\r--- BrackvelArtDesk 1.0\r * Origin: The Ink Well (2:250/1)\r");
  }
}

TEST(JamPost, Texts) {
  EXPECT_EQ(app::utcOffsetText(0), "0000");
  EXPECT_EQ(app::utcOffsetText(3600), "0100");
  // Minus 19800 seconds is 5 hours 30 minutes behind; only negative offsets carry a sign.
  EXPECT_EQ(app::utcOffsetText(-5 * 3600 - 30 * 60), "-0530");
  // 19723 days of 86400 seconds plus 43200 for noon give 1704110400, or 6592a940 in hex, the first
  // serial expected above.
  EXPECT_EQ(app::jamDate({2024, 1, 1, 1}, {12, 0, 0, 0}), example::kDate);
  EXPECT_EQ(app::jamDate({1970, 1, 1, 4}, {0, 0, 1, 0}), 1u);
}

}  // namespace
