// The JAM layouts and the strict area reader, against the format's worked
// example typed in from its hex listing, and against that example spoilt
// one field at a time.
#include "records/jam.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "support/jam_worked_example.h"

namespace records::jam {
namespace {

namespace example = test_support::jam_example;
using Bytes = std::vector<std::uint8_t>;

// The expected values pin down three properties: the register starts at all ones (empty text gives
// 0xFFFFFFFF), A-Z fold to lower case before hashing, and the result is not inverted at the end as
// the common CRC-32 is.
TEST(JamCrc, KnownValues) {
  struct Row {
    std::string text;
    std::uint32_t crc;
  } rows[] = {
      {"", 0xFFFFFFFF},
      {"all", 0xC4E78E22},
      {"All", 0xC4E78E22},  // A-Z lower-cased first
      {"bob artist", 0xA755A4CF},
      {"Bob Artist", 0xA755A4CF},
      {"\x80\x9a", crc("\x80\x9a")},  // 8-bit letters stay as they are...
  };
  for (const Row& r : rows) EXPECT_EQ(crc(r.text), r.crc) << "'" << r.text << "'";
  EXPECT_NE(crc("\x80"), crc("\x87")) << "...so CP437 Ç and ç differ";
  // The bitwise NOT of the common CRC-32 of "123456789" (CBF43926h).
  EXPECT_EQ(crc("123456789"), ~std::uint32_t{0xCBF43926});
}

TEST(JamReader, ReadsTheWorkedExample) {
  Area area;
  // readArea answers with a problem on failure and with an empty result on success, hence the
  // ASSERT_FALSE before the area is looked at.
  const auto problem =
      readArea(example::headerFile(), example::textFile(), example::indexFile(), area);
  ASSERT_FALSE(problem) << problem->what;
  EXPECT_EQ(area.header.dateCreated(), example::kDate);
  EXPECT_EQ(area.header.modCounter(), 1u);
  EXPECT_EQ(area.header.activeMessages(), 1u);
  EXPECT_EQ(area.header.baseMessageNumber(), 1u);
  ASSERT_EQ(area.messages.size(), 1u);
  const Message& m = area.messages[0];
  EXPECT_EQ(m.number, 1u);
  // The fixed header of the area takes 1024 bytes, so the first message header follows it
  // directly.
  EXPECT_EQ(m.header_offset, 1024u);
  EXPECT_EQ(m.header.dateWritten(), example::kDate);
  EXPECT_EQ(m.header.attribute(), attribute::kLocal | attribute::kTypeLocal);
  EXPECT_EQ(m.first(subfield::kSenderName), example::kSender);
  EXPECT_EQ(m.first(subfield::kReceiverName), example::kReceiver);
  EXPECT_EQ(m.first(subfield::kSubject), example::kSubject);
  EXPECT_EQ(m.text, example::kText);
  const Bytes jhr = example::headerFile();
  // The fixed message header takes 76 bytes, so the subfields start at 1024 + 76 = 1100. Comparing
  // the 18 raw bytes ties encodeSubfield to the file's own form, not merely to something the
  // reader would accept.
  EXPECT_EQ(encodeSubfield({subfield::kSenderName, example::kSender}),
            std::string(jhr.begin() + 1100, jhr.begin() + 1118));
}

// Each row spoils one thing of the example; the reader names the file and
// the offset where it found it.
TEST(JamReader, NamesTheFileAndOffsetOfAProblem) {
  struct Row {
    const char* what;
    // Gets all three files so that the rows share one signature; each row changes a single one of
    // them.
    std::function<void(Bytes& jhr, Bytes& jdt, Bytes& jdx)> spoil;
    std::string_view file;
    // Points at the field that gives the problem away, which need not be in the spoilt file:
    // cutting the text file is reported at the message header's field at 1024 + 60. With
    // SubfieldLen 50 the subfields end at 1100 + 50 = 1150, and the one starting at 1136 runs over
    // that, so its length field at 1136 + 4 is named.
    std::uint64_t offset;
  } rows[] = {
      {"a short header file", [](Bytes& jhr, Bytes&, Bytes&) { jhr.resize(1000); },
       kHeaderExtension, 1000},
      {"no signature", [](Bytes& jhr, Bytes&, Bytes&) { jhr[1] = 'X'; }, kHeaderExtension, 0},
      {"a partial index record", [](Bytes&, Bytes&, Bytes& jdx) { jdx.push_back(0); },
       kIndexExtension, 8},
      {"an index past the header file",
       [](Bytes&, Bytes&, Bytes& jdx) { base::putUint32(jdx, 4, 1100); }, kIndexExtension, 0},
      {"a header without its signature", [](Bytes& jhr, Bytes&, Bytes&) { jhr[1024] = 0; },
       kHeaderExtension, 1024},
      {"another number in the header",
       [](Bytes& jhr, Bytes&, Bytes&) { base::putUint32(jhr, 1024 + 48, 2); }, kHeaderExtension,
       1024 + 48},
      {"subfields past the file",
       [](Bytes& jhr, Bytes&, Bytes&) { base::putUint32(jhr, 1024 + 8, 57); }, kHeaderExtension,
       1024 + 8},
      {"a subfield past SubfieldLen",
       [](Bytes& jhr, Bytes&, Bytes&) { base::putUint32(jhr, 1024 + 8, 50); }, kHeaderExtension,
       1136 + 4},
      {"a text past the text file", [](Bytes&, Bytes& jdt, Bytes&) { jdt.pop_back(); },
       kHeaderExtension, 1024 + 60},
      {"a receiver CRC of another name",
       [](Bytes&, Bytes&, Bytes& jdx) { base::putUint32(jdx, 0, crc("all")); }, kIndexExtension, 0},
      {"ActiveMsgs off by one", [](Bytes& jhr, Bytes&, Bytes&) { base::putUint32(jhr, 12, 2); },
       kHeaderExtension, 12},
  };
  for (const Row& row : rows) {
    // Fresh copies for every row, since spoil changes them in place and a row must show its own
    // fault alone.
    Bytes jhr = example::headerFile();
    Bytes jdt = example::textFile();
    Bytes jdx = example::indexFile();
    row.spoil(jhr, jdt, jdx);
    Area area;
    const auto problem = readArea(jhr, jdt, jdx, area);
    // Stops here when the reader accepted the files, because the next lines dereference the
    // problem.
    ASSERT_TRUE(problem) << row.what;
    EXPECT_EQ(problem->file, row.file) << row.what << ": " << problem->what;
    EXPECT_EQ(problem->offset, row.offset) << row.what << ": " << problem->what;
  }
}

TEST(JamReader, SkipsEmptyIndexRecordsAndCountsFromTheBaseNumber) {
  Bytes jhr = example::headerFile();
  // A message's number is the base number plus its position in the index: the entry moved to
  // position 1 below becomes 7 + 1 = 8.
  base::putUint32(jhr, BaseHeader::kBaseMessageNumber, 7);
  // The header must carry the same number, or the reader reports a mismatch as in the table above.
  base::putUint32(jhr, 1024 + MessageHeader::kMessageNumber, 8);
  // One index record is 8 bytes, and with all of them 0xFF it is an empty place: it gives no
  // message but still uses up a number. The header's count of active messages can therefore stay
  // at 1.
  Bytes jdx(8, 0xFF);  // number 7: deleted long ago
  const Bytes entry = example::indexFile();
  jdx.insert(jdx.end(), entry.begin(), entry.end());
  Area area;
  const auto problem = readArea(jhr, example::textFile(), jdx, area);
  ASSERT_FALSE(problem) << problem->what;
  ASSERT_EQ(area.messages.size(), 1u);
  EXPECT_EQ(area.messages[0].number, 8u);
}

}  // namespace
}  // namespace records::jam
