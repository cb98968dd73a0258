/*
 * Drives the door's menu loop, registration, artist list and shutdown through a simulated caller
 * session and checks the text sent, the state left in memory and the files on disk. A test queues
 * its keys with type() before it calls the app function, because that call reads its answers while
 * it runs, and reads transcript() afterwards. The app works on the global appState() and
 * doorState(), so tests that loop over rows must reset what the row before left there. Expected
 * text is put together from the same pieces the screens are made of, in the order they appear.
 */
#include "app/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/roster.h"
#include "app/roster_screens.h"
#include "door_session.h"
#include "doorkit/door_state.h"

namespace {

using app_test::artist;
using app_test::entryShown;
using app_test::kMenuPromptShown;
using app_test::pauseShown;

class MenuTest : public app_test::DoorSession {
 protected:
  // Each file gets its own text, so a transcript shows which one was sent: choice 2 sends Header
  // and then Bulletin, 3 sends Artists, 4 sends Register.
  void SetUp() override {
    DoorSession::SetUp();
    write("Brackvel.Pcb", "Menu\r\n");
    write("Brackvel.Hdr", "Header\r\n");
    write("Brackvel.Bul", "Bulletin\r\n");
    write("Brackvel.Art", "Artists\r\n");
    write("brackvel.sub", "Register\r\n");
  }
  static std::string menuShown() { return "Menu\r\n" + std::string(kMenuPromptShown); }
};

TEST_F(MenuTest, EnterAloneQuitsLike5) {
  struct Row {
    const char* keys;
    const char* echoed;
  } rows[] = {{"\r", ""}, {"5\r", "5"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.echoed);
    // Creating the capture file anew drops the output of the row before, so the transcript can be
    // compared as a whole.
    kit::doorState().captureFile.create("C:\\CAP.TXT");
    // The row before leaves "5" in the input line. Without this clear the second row would start
    // with a filled line, and the "\r\n" expected before the menu would be missing.
    app::appState().inputLine.clear();
    type(row.keys);
    app::menuLoop();
    EXPECT_EQ(transcript(), "\r\n" + menuShown() + row.echoed + "\r\n");
    // Enter alone is stored as if 5 had been typed, in both the choice and the input line,
    // although nothing is echoed for it.
    EXPECT_EQ(app::appState().menuChoice, '5');
    EXPECT_EQ(app::appState().inputLine, "5");
  }
}

// Only an empty input line from the pass before (the start, or a request
// whose detail lines ended) puts an empty line before the menu screen.
TEST_F(MenuTest, EachEntryAndTheEmptyLineBeforeTheMenu) {
  // The roster is given oldest first but numbered newest first, so New becomes 1 and Old becomes
  // 3.
  setRoster({artist("Old", "G1"), artist("Mid", "G2"), artist("New", "G3")});
  const std::string list3 =
      entryShown(1, "New", "G3") + entryShown(2, "Mid", "G2") + "\r\n" + entryShown(3, "Old", "G1");
  // Entries stand two to a line. Three artists leave the second line half full, so "All Artists"
  // fills it as number 4, and the prompt's range grows to 1-4.
  const std::string request_screen = list3 + entryShown(4, "All Artists", "All Groups") + "\r\n" +
                                     "BrackvelArtDesk Options. Enter Your Choice: (1-4) >: ";
  type("9\r");             // not an entry
  type("2\r ");            // bulletin, then the Pause prompt
  type("3\r ");            // artist list, then the Pause prompt
  type("1\rx\r");          // a request that is no number
  // In order: menu choice 1, artist 1 (New), the one-line title T, an empty line that ends the
  // details, and n to the save question.
  type("1\r1\rT\r\rn\r");  // a request with detail lines, not saved
  type("4\r\r\r");         // a refused registration
  type("\r");              // quit
  app::menuLoop();

  const std::string details_asked =
      "Requesting an ascii from New G3 .\r\nNew says: 'Quote'.\r\n\r\n"
      "Which ascii do you need (1 line)? ... : T\r\n\r\n"
      "Now you have as many lines as you need to describe the request in details.\r\n\r\n"
      "---[ (Enter) on an empty line ends.]-------------------------------------------\r\n"
      ": \r\n";
  const std::string refused =
      "Artist's Name .......: Ann Vel\r\nArtist's Group(s) ...: \r\n"
      "Artist's Wise Quote .: \r\n\r\n"
      "For some reason, you could not be accepted as a new artist.\r\n"
      "Maybe you're already an artist, or maybe you didn't enter all the\r\n"
      "information we asked you about.. \r\n";
  // One string per pass, in the order of the typed keys. The sixth starts with "\r\n" because the
  // details before it ended on an empty line; the n typed after that does not change this. The
  // last has none, although the refused registration took two empty answers.
  const std::string passes[] = {
      "\r\n" + menuShown() + "9\r\n",
      menuShown() + "2\r\nHeader\r\nBulletin\r\n" + pauseShown(),
      menuShown() + "3\r\nArtists\r\n" + list3 + "\r\n\r\n" + pauseShown(),
      menuShown() + "1\r\n" + request_screen + "x\r\n\r\n\r\n",
      menuShown() + "1\r\n" + request_screen + "1\r\n\r\n" + details_asked +
          "\r\nDo you want to save the request (y/N)? n\r\n\r\n",
      "\r\n" + menuShown() + "4\r\nRegister\r\n" + refused,
      menuShown() + "\r\n",
  };
  std::string expected;
  for (const std::string& pass : passes) expected += pass;
  EXPECT_EQ(transcript(), expected);
  // A leftover key would mean that some prompt read less than the script meant for it.
  EXPECT_EQ(localKeysLeft(), "");
}

TEST_F(MenuTest, RegistrationRefusesIncompleteOrKnownArtistsAndAddsNewOnesAsNumber1) {
  // The name is not among the keys: it comes from the session's caller, Ann Vel, so the rows vary
  // the roster to make that name known or new.
  struct Row {
    const char* name;
    std::vector<app::ArtistRecord> roster;
    std::string keys;  // group, quote
    bool accepted;
  } rows[] = {
      {"empty group", {artist("Someone")}, "\rMy quote\r", false},
      {"empty quote", {artist("Someone")}, "My group\r\r", false},
      {"name already registered", {artist("Ann Vel"), artist("Someone")}, "G\rQ\r", false},
      {"a name differing in case is new", {artist("ann vel")}, "G\rQ\r", true},
      {"new artist", {artist("Old"), artist("Someone")}, "My group\rMy quote\r", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    kit::doorState().captureFile.create("C:\\CAP.TXT");
    setRoster(row.roster);
    const std::string file_before = read("DOOR/Brackvel.Cnf");
    type(row.keys);

    app::registerArtist(app::appState().roster);

    const std::string text = transcript();
    const std::string asked =
        "Register\r\nArtist's Name .......: Ann Vel\r\nArtist's Group(s) ...: ";
    EXPECT_EQ(text.substr(0, asked.size()), asked);
    const app::ArtistList& roster = app::appState().roster;
    if (!row.accepted) {
      EXPECT_NE(text.find("\r\n\r\nFor some reason, you could not be accepted as a new artist.\r\n"
                          "Maybe you're already an artist, or maybe you didn't enter all the\r\n"
                          "information we asked you about.. \r\n"),
                std::string::npos);
      EXPECT_EQ(read("DOOR/Brackvel.Cnf"), file_before);
      EXPECT_EQ(app::countArtists(roster), static_cast<std::int32_t>(row.roster.size()));
      continue;
    }
    // The closing text is 32 characters: 4 for the two line ends, 26 for the words and 2 for the
    // last line end.
    EXPECT_EQ(text.substr(text.size() - 32), "\r\n\r\nAdding new artist ... Done\r\n");
    // Reloaded from the file: the newcomer is number 01, the others move up.
    EXPECT_EQ(app::countArtists(roster), static_cast<std::int32_t>(row.roster.size() + 1));
    app::ArtistRecord first;
    ASSERT_TRUE(app::getArtist(roster, 1, first));
    EXPECT_EQ(first.name(), "Ann Vel");
    app::ArtistRecord second;
    ASSERT_TRUE(app::getArtist(roster, 2, second));
    // The last record of the old roster was number 1 before. With Old and Someone the new order is
    // Ann Vel, Someone, Old.
    EXPECT_EQ(second.name(), row.roster.back().name());
    EXPECT_EQ(read("DOOR/Brackvel.Cnf").size(), (row.roster.size() + 1) * app::ArtistRecord::kSize);
  }
}

TEST_F(MenuTest, ArtistListHasTwoEntriesOfThirtySevenCharactersALine) {
  setRoster(
      {artist("A name longer than fifteen", "A group longer than fifteen"), artist("Bo", "")});
  app::listArtists(app::appState().roster);
  const std::string text = transcript();
  // An entry is 6 characters of number, 15 of name, a space and 15 of group, 37 in all. "  01. Bo"
  // takes 8, so 29 spaces follow; the longer name and group are cut at 15.
  EXPECT_EQ(text, "  01. Bo" + std::string(29, ' ') + "  02. A name longer t A group longer \r\n");
  EXPECT_EQ(text.find("  02."), 37u);
}

// The end of the door: the kit's shutdown writes the seconds left into
// QVDOOR.<node>, and the program ends with exit code 0.
TEST_F(MenuTest, TheEndShutsTheDoorAndExitsWithCode0) {
  // endApplication() ends the process, so it runs in a child of the test. The file it writes stays
  // on disk, where the parent can look for it.
  EXPECT_EXIT(app::endApplication(), ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(exists("DOOR/QVDOOR.3"));
}

}  // namespace
