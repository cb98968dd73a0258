/*
 * Checks how the artist file becomes a linked list in memory and how new artists reach the file.
 * Loading puts each later record in front, so the list runs newest first and number 1 is the last
 * record of the file. Lookups by number or name copy into a record the caller supplies and leave
 * it alone when they fail. Lists take memory from a counted heap, which lets the tests check node
 * sizes, release and exhaustion.
 */
#include "app/roster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_files.h"
#include "dos/heap.h"
#include "support/dos_testing.h"

namespace {

using app_test::artist;
using app_test::image;

class RosterTest : public app_test::AppFiles {
 protected:
  void writeRoster(const std::vector<app::ArtistRecord>& artists) {
    write("DOOR/Brackvel.Cnf", image(artists));
  }
};

// A file that is absent and one of zero bytes must give the same result, without a runtime error.
TEST_F(RosterTest, MissingAndEmptyFilesGiveAnEmptyList) {
  const app::ArtistList missing = app::loadRoster(app_test::kDoorDirectory);
  EXPECT_TRUE(missing.empty());
  EXPECT_EQ(app::countArtists(missing), 0);

  write("DOOR/brackvel.cnf", "");  // found whatever the letter case
  const app::ArtistList empty = app::loadRoster(app_test::kDoorDirectory);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(app::countArtists(empty), 0);
}

TEST_F(RosterTest, LoadsNewestFirstAndNumbersFromOne) {
  writeRoster(
      {artist("Oldest", "G1", "Q1"), artist("Middle", "G2", "Q2"), artist("Newest", "G3", "Q3")});
  // Taken before the load, so the same figure can prove both the cost of three nodes and, after
  // freeRoster, that all of it came back.
  const std::int32_t free_before = dos::heapFreeBytes();
  app::ArtistList roster = app::loadRoster(app_test::kDoorDirectory);
  EXPECT_EQ(app::countArtists(roster), 3);
  EXPECT_EQ(dos::heapFreeBytes(),
            free_before - 3 * static_cast<std::int32_t>(app::kArtistNodeBytes));

  struct Row {
    std::int32_t n;
    bool found;
    const char* name;
    const char* group;
    const char* quote;
  };
  // The valid range is 1 to 3. Zero, negatives and the number just past the end must answer false.
  const Row rows[] = {
      {1, true, "Newest", "G3", "Q3"},         {2, true, "Middle", "G2", "Q2"},
      {3, true, "Oldest", "G1", "Q1"},         {0, false, "untouched", "", ""},
      {4, false, "untouched", "", ""},         {-1, false, "untouched", "", ""},
      {INT32_MIN, false, "untouched", "", ""},
  };
  for (const Row& row : rows) {
    // Made anew for each row, so a failed lookup is seen to keep "untouched" and cannot show the
    // record found by the row before.
    app::ArtistRecord got = artist("untouched", "", "");
    EXPECT_EQ(app::getArtist(roster, row.n, got), row.found) << "n = " << row.n;
    EXPECT_EQ(got.name(), row.name) << "n = " << row.n;
    EXPECT_EQ(got.group(), row.group) << "n = " << row.n;
    EXPECT_EQ(got.quote(), row.quote) << "n = " << row.n;
  }

  // Must also reset the list itself, as the checks below still use it after its nodes are gone.
  app::freeRoster(roster);
  EXPECT_TRUE(roster.empty());
  EXPECT_EQ(app::countArtists(roster), 0);
  EXPECT_EQ(dos::heapFreeBytes(), free_before);
}

// As the list is newest first, its last match is the earliest registration: for "Twin" the search
// passes "second registered" and ends on "first registered".
TEST_F(RosterTest, FindArtistComparesExactlyAndTakesTheLastMatchInListOrder) {
  // In list order: Twin (third file record), Solo, Twin (first file record).
  writeRoster({artist("Twin", "first registered"), artist("Solo", "solo group"),
               artist("Twin", "second registered")});
  const app::ArtistList roster = app::loadRoster(app_test::kDoorDirectory);

  struct Row {
    const char* name;
    bool found;
    const char* group;  // of the record afterwards
  };
  const Row rows[] = {
      {"Twin", true, "first registered"},
      {"Solo", true, "solo group"},
      {"twin", false, "mine"},  // letter case counts
      {"Twin ", false, "mine"},
      {"", false, "mine"},
  };
  for (const Row& row : rows) {
    // The probe is both key and result: its name is searched for, and a match overwrites the rest.
    // A group still reading "mine" shows that nothing was copied.
    app::ArtistRecord probe = artist(row.name, "mine", "my quote");
    EXPECT_EQ(app::findArtist(roster, probe), row.found) << "name \"" << row.name << "\"";
    EXPECT_EQ(probe.group(), row.group) << "name \"" << row.name << "\"";
    EXPECT_EQ(probe.name(), row.name) << "name \"" << row.name << "\"";
  }
}

TEST_F(RosterTest, AppendCreatesThenExtendsTheFileAndTheNewArtistIsNumberOne) {
  // The second name is longer than the 30 characters a record keeps, so it comes back as "A name
  // of more than thirty cha".
  const std::vector<app::ArtistRecord> added = {
      artist("First", "G1", "Q1"),
      artist("A name of more than thirty characters", "G2", "Q2"),
  };
  app::appendArtist(app_test::kDoorDirectory, added[0]);
  EXPECT_EQ(read("DOOR/Brackvel.Cnf"), image(std::vector{added[0]}));
  app::appendArtist(app_test::kDoorDirectory, added[1]);
  // The whole file is compared, which also shows that the first record was not disturbed.
  EXPECT_EQ(read("DOOR/Brackvel.Cnf"), image(added));

  const app::ArtistList roster = app::loadRoster(app_test::kDoorDirectory);
  app::ArtistRecord first;
  ASSERT_TRUE(app::getArtist(roster, 1, first));
  EXPECT_EQ(first.name(), "A name of more than thirty cha");
}

TEST_F(RosterTest, AppendGoesToAnExistingFileWhateverItsLetterCase) {
  write("DOOR/BRACKVEL.CNF", image(std::vector{artist("Old")}));
  app::appendArtist(app_test::kDoorDirectory, artist("New"));
  // Where file names are case-sensitive, a second file under the usual spelling would split the
  // roster in two.
  EXPECT_FALSE(exists("DOOR/Brackvel.Cnf"));
  EXPECT_EQ(read("DOOR/BRACKVEL.CNF"), image(std::vector{artist("Old"), artist("New")}));
}

TEST_F(RosterTest, TrailingPartialRecordIsRuntimeError100) {
  // One whole record and 60 stray bytes: the first read succeeds and the second comes up short.
  write("DOOR/Brackvel.Cnf", image(std::vector{artist("Whole")}) + std::string(60, 'x'));
  // The load ends the process, so it runs in a child. The message is a regular expression inside a
  // C++ literal, hence four backslashes for each one printed.
  EXPECT_EXIT(app::loadRoster(app_test::kDoorDirectory), ::testing::ExitedWithCode(100),
              "Runtime error 100 at read C:\\\\DOOR\\\\Brackvel\\.Cnf\\.");
}

TEST_F(RosterTest, FailedNodeAllocationIsRuntimeError203) {
  writeRoster({artist("One"), artist("Two"), artist("Three")});
  // The large budget comes first so that budget minus free bytes gives what is already allocated.
  // Adding two nodes to that makes the third artist's allocation fail. All this happens in the
  // child process, so the budget of later tests is unchanged.
  EXPECT_EXIT(
      {
        // Room for two nodes on top of what is allocated already.
        constexpr std::int32_t kLargeBudget = 1 << 30;
        test_support::setHeapBudget(kLargeBudget);
        const auto allocated = static_cast<std::size_t>(kLargeBudget - dos::heapFreeBytes());
        test_support::setHeapBudget(allocated + 2 * app::kArtistNodeBytes);
        app::loadRoster(app_test::kDoorDirectory);
      },
      ::testing::ExitedWithCode(203), "Runtime error 203");
}

}  // namespace
