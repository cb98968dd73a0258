/*
 * Checks how a request becomes a message in the message base: a 150-byte header added to
 * Headers.Dat and a text file named after the message number, copied from a temporary file. The
 * tests lay out the files a post needs, call postMessage or postToAllArtists, and read the results
 * back from disk. The temporary file must exist before the call. A fixed clock stands in for the
 * system's, so date stamps can be compared exactly.
 */
#include "app/message_base.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_files.h"
#include "support/dos_testing.h"

namespace {

using app_test::artist;
using app_test::crlfLines;
using app_test::image;
using app_test::records;
using app_test::request;

const std::string kText = crlfLines({
    "You have received an ascii request from Ann Vel.",
    "",
    "Request: A dragon",
    "",
    "Details about the request:",
    "Green, with wings.",
    "",
});

class MessageBaseTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    // The app gets the address of clock_, so a test can change the date and time later by setting
    // its fields, as the date stamp test does.
    test_support::useDateTime(&clock_);
  }
  std::vector<app::MessageHeader> headers() const {
    return records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
  }
  app_test::FixedClock clock_;
};

TEST_F(MessageBaseTest, DateStampReadsTheTimeFirst) {
  struct Row {
    dos::DosDate date;
    dos::DosTime time;
    const char* stamp;
  };
  // Dates are year, month, day and weekday, with 0 for Sunday; times end in hundredths. The
  // hundredths are dropped, not rounded: 23:59:59.99 still gives 23:59:59.
  const Row rows[] = {
      {{1998, 1, 5, 1}, {13, 7, 9, 50}, "Mon Jan 05 13:07:09 1998"},
      {{2023, 12, 31, 0}, {23, 59, 59, 99}, "Sun Dec 31 23:59:59 2023"},
      {{2000, 2, 29, 2}, {0, 0, 0, 0}, "Tue Feb 29 00:00:00 2000"},
      {{2099, 7, 4, 6}, {9, 5, 3, 0}, "Sat Jul 04 09:05:03 2099"},
      {{1980, 10, 16, 4}, {12, 30, 45, 0}, "Thu Oct 16 12:30:45 1980"},
  };
  for (const Row& row : rows) {
    clock_.fixed_date = row.date;
    clock_.fixed_time = row.time;
    clock_.reads.clear();
    EXPECT_EQ(app::dateStamp(), row.stamp) << row.stamp;
    // The clock notes its reads in order, so this fails if the date is read before the time or if
    // either is read twice.
    EXPECT_EQ(clock_.reads, "time date ") << row.stamp;
  }
}

TEST_F(MessageBaseTest, FileNameHasEightDigitsOrMore) {
  struct Row {
    std::int32_t number;
    const char* name;
  };
  // Eight digits is the least width, filled with zeros on the left, not a limit: 123456789 keeps
  // its nine digits.
  const Row rows[] = {{1, "00000001.Msg"},
                      {7, "00000007.Msg"},
                      {4711, "00004711.Msg"},
                      {99999999, "99999999.Msg"},
                      {123456789, "123456789.Msg"}};
  for (const Row& row : rows) EXPECT_EQ(app::messageFileName(row.number), row.name) << row.number;
}

TEST_F(MessageBaseTest, FirstPostEverCreatesHeaderOneAndItsTextFile) {
  write("tmpmsg.1", kText);
  const std::string full_name = "Artist Name Of Thirty Letters!";
  // The length is checked first because the test is about a name of exactly 30 characters, which
  // must come back from the header uncut.
  ASSERT_EQ(full_name.size(), 30u);
  app::postMessage(app_test::kMessageDirectory, request("Ann Vel", full_name, "A dragon"),
                   "tmpmsg.1");

  const auto posted = headers();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(read("MSG/Msgbase/Headers.Dat").size(), 150u);
  const app::MessageHeader& h = posted[0];
  EXPECT_EQ(h.to(), full_name);
  EXPECT_EQ(h.from(), "Ann Vel");
  EXPECT_EQ(h.subject(), "BrackvelArtDesk v1.0");
  EXPECT_EQ(h.date(), "Mon Jan 05 13:07:09 1998");
  EXPECT_EQ(h.auxText(), "No");
  EXPECT_EQ(h.number(), 1);
  // The lowest byte of the number is at offset 143. With the high byte first, number 1 would put a
  // 0 here.
  EXPECT_EQ(h.bytes[143], 1);  // little-endian
  EXPECT_EQ(h.markByte(0), '*');
  EXPECT_EQ(h.markByte(1), ' ');
  EXPECT_EQ(h.markByte(2), ' ');
  EXPECT_EQ(read("MSG/Msgbase/00000001.Msg"), kText);
  EXPECT_FALSE(exists("MSG/Msgbase/00000002.Msg"));

  // The next post is number 2 with its text in 00000002.Msg.
  write("tmpmsg.1", crlfLines({"second"}));
  // The temporary file now holds another text, so the checks below also show that a second post
  // leaves the first message's file as it was.
  app::postMessage(app_test::kMessageDirectory, request("Bo", "Cy", "t"), "tmpmsg.1");
  ASSERT_EQ(headers().size(), 2u);
  EXPECT_EQ(headers()[1].number(), 2);
  EXPECT_EQ(headers()[1].to(), "Cy");
  EXPECT_EQ(read("MSG/Msgbase/00000001.Msg"), kText);
  EXPECT_EQ(read("MSG/Msgbase/00000002.Msg"), crlfLines({"second"}));
}

TEST_F(MessageBaseTest, AllArtistsPostsOneMessagePerArtistInRosterOrder) {
  // Two messages are there already; the roster file holds Cat, Bob, Ann, so
  // the list (newest first) runs Ann, Bob, Cat.
  write("MSG/Msgbase/Headers.Dat", std::string(2 * 150, '\0'));
  write("DOOR/Brackvel.Cnf", image(std::vector{artist("Cat"), artist("Bob"), artist("Ann")}));
  app::AppState& state = app::appState();
  // The short form of postToAllArtists takes its directory and file name from the state: node text
  // "3" makes it read tmpmsg.3. These fields must be set before the call.
  state.nodeText.assign("3");
  state.appDoorInfo.setMessageDirectory(app_test::kMessageDirectory);
  state.roster = app::loadRoster(app_test::kDoorDirectory);
  write("tmpmsg.3", kText);

  app::postToAllArtists(request("Requester", "ALL Artists", "For all"), state.roster);

  const auto posted = headers();
  ASSERT_EQ(posted.size(), 5u);
  const char* expected_to[] = {"Ann", "Bob", "Cat"};
  for (std::size_t i = 0; i < 3; ++i) {
    const app::MessageHeader& h = posted[2 + i];
    // The two headers already there are all zeros, so their stored numbers are 0, yet the new
    // messages start at 3. The number follows from the file's length: 300 / 150 = 2 records, plus
    // 1.
    EXPECT_EQ(h.number(), static_cast<std::int32_t>(3 + i)) << i;
    EXPECT_EQ(h.to(), expected_to[i]) << i;
    EXPECT_EQ(h.from(), "Requester") << i;
    EXPECT_EQ(read("MSG/Msgbase/" + app::messageFileName(h.number())), kText) << i;
  }
}

TEST_F(MessageBaseTest, AllArtistsWithAnEmptyRosterPostsNothing) {
  write("tmpmsg.1", kText);
  app::postToAllArtists(app_test::kMessageDirectory, request("R", "ALL Artists", "t"),
                        app::ArtistList{}, "tmpmsg.1");
  // Not even an empty Headers.Dat may appear when there is nobody to post to.
  EXPECT_TRUE(std::filesystem::is_empty(path("MSG/Msgbase")));
}

TEST_F(MessageBaseTest, ReadOnlyTemporaryFileIsCopied) {
  write("tmpmsg.1", kText);
  // With mode 0444 an open for reading and writing fails, so the post has to open the temporary
  // file for reading alone.
  ASSERT_EQ(chmod(path("tmpmsg.1").c_str(), 0444), 0);
  // Root may write anything, so the post runs as an unprivileged user then;
  // the tree must be open to that user.
  for (const char* dir : {"", "/MSG", "/MSG/Msgbase"}) {
    ASSERT_EQ(chmod((root_ + dir).c_str(), 0777), 0);
  }
  // The post runs in a child process, so giving up root there does not affect later tests. Exit
  // code 99 tells a failed setuid from a failed post.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(99);
        app::postMessage(app_test::kMessageDirectory, request("R", "A", "t"), "tmpmsg.1");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read("MSG/Msgbase/00000001.Msg"), kText);
}

TEST_F(MessageBaseTest, MissingMsgbaseIsRuntimeError3AtTheFirstPost) {
  std::filesystem::remove_all(path("MSG/Msgbase"));
  write("tmpmsg.1", kText);
  // The runtime error number is also the exit code. The pattern is a regular expression, so four
  // backslashes in the source match one in the message.
  EXPECT_EXIT(app::postMessage(app_test::kMessageDirectory, request("R", "A", "t"), "tmpmsg.1"),
              ::testing::ExitedWithCode(3), "Runtime error 3 at open C:\\\\MSG\\\\Msgbase");
}

}  // namespace
