/*
 * Plays an artist request through typed keys, then compares the whole screen transcript and the
 * files left on disk with text built here. Table rows share one fixture, so each clears the
 * earlier files, sets a roster and queues its keys before requestPicture runs. The helpers build
 * the screen, the keys and the message from the same title and detail lines, which keeps the three
 * in step. A saved request is followed from its header to the numbered text and then to the log.
 */
#include "app/request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/message_base.h"
#include "app/request_log.h"
#include "app/roster.h"
#include "door_session.h"

namespace {

using app_test::artist;
using app_test::entryShown;

// Artists "Artist 1".."Artist n" in file order, so list number k (newest
// first) is "Artist n+1-k".
std::vector<app::ArtistRecord> artists(int n) {
  std::vector<app::ArtistRecord> out;
  for (int i = 1; i <= n; ++i) {
    out.push_back(artist("Artist " + std::to_string(i), "Group " + std::to_string(i)));
  }
  return out;
}

// The request screen for a roster of `count` artists made by artists():
// two entries to a line, the all-artists entry after the last, the prompt.
std::string requestScreen(int count) {
  // An odd count leaves the all-artists entry on the last artist's line, an even one puts it on
  // its own. For count 3 the lines hold entries 1 and 2, then 3 and 4, then the prompt (1-4); for
  // count 0 the sole entry is 1.
  std::string s;
  for (int k = 1; k <= count; ++k) {
    const int i = count + 1 - k;
    s += entryShown(k, "Artist " + std::to_string(i), "Group " + std::to_string(i));
    if (k % 2 == 0) s += "\r\n";
  }
  s += entryShown(count + 1, "All Artists", "All Groups") + "\r\n";
  return s + "BrackvelArtDesk Options. Enter Your Choice: (1-" + std::to_string(count + 1) +
         ") >: ";
}

// The composition as shown, with the typed title and detail lines.
std::string composeShown(const app::ArtistRecord& a, const std::string& title,
                         const std::vector<std::string>& details) {
  std::string s = "Requesting an ascii from " + a.name().str() + " " + a.group().str() + " .\r\n" +
                  a.name().str() + " says: '" + a.quote().str() + "'.\r\n\r\n" +
                  "Which ascii do you need (1 line)? ... : " + title + "\r\n" +
                  "\r\nNow you have as many lines as you need to describe the request in details."
                  "\r\n\r\n---[ (Enter) on an empty line ends.]----------------------------------"
                  "---------\r\n";
  for (const std::string& d : details) s += ": " + d + "\r\n";
  // The last ": " is the prompt at which the empty line was entered, so it appears even without
  // details.
  return s + ": \r\n";
}

// The keys that compose: title, detail lines, the empty line.
std::string composeKeys(const std::string& title, const std::vector<std::string>& details) {
  // composeKeys("Logo", {"Wide"}) gives "Logo\rWide\r\r". With no details the two Enters follow
  // each other directly after the title.
  std::string keys = title + "\r";
  for (const std::string& d : details) keys += d + "\r";
  return keys + "\r";
}

// Serves for both the temporary file and the posted text, which must be equal. The sender's name
// is fixed, so it fits just a session whose caller is Ann Vel. An empty line closes the text even
// when there are no details.
std::string messageText(const std::string& title, const std::vector<std::string>& details) {
  std::vector<std::string> lines = {"You have received an ascii request from Ann Vel.", "",
                                    "Request: " + title, "", "Details about the request:"};
  lines.insert(lines.end(), details.begin(), details.end());
  lines.push_back("");
  return app_test::crlfLines(lines);
}

class RequestTest : public app_test::DoorSession {
 protected:
  std::vector<app::MessageHeader> headers() {
    return app_test::records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
  }
  std::vector<app::RequestRecord> logged() {
    return app_test::records<app::RequestRecord>(read("DOOR/Brackvel.Dat"));
  }
  // Takes the number from a posted header, so a header that points at the wrong text fails the
  // comparison.
  std::string messageFile(std::int32_t number) {
    return read("MSG/Msgbase/" + app::messageFileName(number));
  }
  // A fresh call's files: no message base, log, bulletin or transcript.
  void clearFiles() {
    // remove_all accepts a path that does not exist, which matters because many rows leave some of
    // these unmade. It also takes the message directory itself, hence the new one below.
    for (const char* f : {"MSG/Msgbase", "DOOR/Brackvel.Dat", "Brackvel.Bul", "tmpmsg.3"}) {
      std::filesystem::remove_all(path(f));
    }
    std::filesystem::create_directories(path("MSG/Msgbase"));
    // Creating the capture file again empties the transcript; otherwise a row would be compared
    // with the output of all rows before it.
    kit::doorState().captureFile.create("C:\\CAP.TXT");
  }
};

// Two ways out are told apart by the temporary file: an answer that is no number leaves the old
// one in place, while a number that matches no entry still deletes it.
TEST_F(RequestTest, AnswersThatChooseNobodyComposeNothing) {
  struct Row {
    const char* name;
    int count;
    std::string keys;
    std::string echoed;
    bool temporary_left;  // a tmpmsg.3 from an earlier call
  } rows[] = {
      {"no artists: the all-artists entry is 01, a letter fails", 0, "x\r", "x", true},
      {"Enter alone fails the conversion", 1, "\r", "", true},
      {"0 converts, chooses nobody, cleans up", 2, "0\r", "0", false},
      {"above N", 3, "9\r", "9", false},
      {"nine artists: two characters, the third ignored", 9, "123\r", "12", false},
      {"nine artists: negative", 9, "-1\r", "-1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearFiles();
    // Planted before the call, so that its presence afterwards shows whether the cleanup ran.
    write("tmpmsg.3", "old text\r\n");
    setRoster(artists(row.count));
    type(row.keys);

    app::requestPicture(app::appState().roster);

    EXPECT_EQ(transcript(), requestScreen(row.count) + row.echoed + "\r\n\r\n\r\n");
    EXPECT_EQ(exists("tmpmsg.3"), row.temporary_left);
    EXPECT_FALSE(exists("MSG/Msgbase/Headers.Dat"));
    EXPECT_FALSE(exists("DOOR/Brackvel.Dat"));
    // Leftover keys would be read by the next row. With nine artists the highest entry is 10, so
    // the answer holds two characters: "123" becomes 12, which is above 10, and the 3 must still
    // be consumed.
    EXPECT_EQ(localKeysLeft(), "");
  }
}

TEST_F(RequestTest, OneArtistIsSavedOnYOrSmallYOnly) {
  struct Row {
    const char* name;
    std::string answer;
    bool saved;
    std::vector<std::string> details;
  } rows[] = {
      {"small y saves", "y", true, {"Big wings", "Green"}},
      {"Y saves; no detail lines", "Y", true, {}},
      {"Enter alone does not save", "", false, {"Big wings"}},
      {"n does not save", "n", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearFiles();
    setRoster({artist("Old", "Old Group", "Old quote"), artist("New", "New Group", "New quote")});
    // Old comes first in the file and is therefore entry 2. The keys answer the list, the
    // composition and the save question in that order.
    type("2\r" + composeKeys("A dragon", row.details) + row.answer + "\r");

    app::requestPicture(app::appState().roster);

    const app::ArtistRecord old = artist("Old", "Old Group", "Old quote");
    const std::string screen = entryShown(1, "New", "New Group") +
                               entryShown(2, "Old", "Old Group") + "\r\n" +
                               entryShown(3, "All Artists", "All Groups") + "\r\n" +
                               "BrackvelArtDesk Options. Enter Your Choice: (1-3) >: 2\r\n\r\n";
    const std::string asked = screen + composeShown(old, "A dragon", row.details) + "\r\n" +
                              "Do you want to save the request (y/N)? " + row.answer + "\r\n";
    // Saving adds the two progress lines; the closing line end comes with either answer.
    EXPECT_EQ(transcript(), asked +
                                (row.saved ? "\r\nSaving your request ... Done\r\n"
                                             "Updating Request Bulletin ... Done\r\n"
                                           : "") +
                                "\r\n");
    // The temporary file goes whether or not the request was saved.
    EXPECT_FALSE(exists("tmpmsg.3"));
    EXPECT_TRUE(app::appState().inputLine.empty());
    if (!row.saved) {
      EXPECT_FALSE(exists("MSG/Msgbase/Headers.Dat"));
      EXPECT_FALSE(exists("DOOR/Brackvel.Dat"));
      continue;
    }
    const auto posted = headers();
    // Stops the test here on a wrong count, since posted[0] below would be out of range for an
    // empty vector.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].to(), "Old");
    EXPECT_EQ(posted[0].from(), "Ann Vel");
    EXPECT_EQ(messageFile(posted[0].number()), messageText("A dragon", row.details));
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].requester(), "Ann Vel");
    EXPECT_EQ(log[0].artist(), "Old");
    EXPECT_EQ(log[0].title(), "A dragon");
    EXPECT_TRUE(exists("Brackvel.Bul"));
  }
}

// The all-artists entry is always count + 1: 4 for three artists, 1 for none. "$A" is hexadecimal
// 10 and fits the two characters allowed with nine artists.
TEST_F(RequestTest, AllArtistsPostsOneMessagePerArtistAndLogsOnce) {
  struct Row {
    const char* name;
    int count;
    std::string answer;
  } rows[] = {
      {"three artists", 3, "4"},
      {"none: nothing posted, still logged", 0, "1"},
      {"nine artists: the entry is 10", 9, "10"},
      {"nine artists: $A is 10 too", 9, "$A"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clearFiles();
    setRoster(artists(row.count));
    type(row.answer + "\r" + composeKeys("Logo", {"Wide"}) + "y\r");

    app::requestPicture(app::appState().roster);

    EXPECT_EQ(transcript(), requestScreen(row.count) + row.answer + "\r\n\r\n" +
                                composeShown(app::allArtistsRecord(), "Logo", {"Wide"}) +
                                "\r\nDo you want to save the request (y/N)? y\r\n"
                                "\r\nSaving your request ... Done\r\n"
                                "Updating Request Bulletin ... Done\r\n\r\n");
    const auto posted = headers();
    // Also guards the indexing in the loop. For a count of 0 the loop does not run, and the log is
    // still checked.
    ASSERT_EQ(posted.size(), static_cast<std::size_t>(row.count));
    for (int k = 0; k < row.count; ++k) {
      SCOPED_TRACE(k);
      // Roster order: the newest registration first.
      EXPECT_EQ(posted[static_cast<std::size_t>(k)].to(),
                "Artist " + std::to_string(row.count - k));
      EXPECT_EQ(messageFile(posted[static_cast<std::size_t>(k)].number()),
                messageText("Logo", {"Wide"}));
    }
    // One log record stands for the whole request, however many messages were posted. Its artist
    // is spelled "ALL Artists", unlike the "All Artists" of the list.
    const auto log = logged();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].artist(), "ALL Artists");
    EXPECT_FALSE(exists("tmpmsg.3"));
  }
}

TEST_F(RequestTest, ComposeWritesTheTemporaryFileAndFillsTheRequest) {
  // Longer than the new text, so writing over it without truncating would leave its tail behind
  // and fail the comparison.
  write("tmpmsg.3", "an old request that is much longer than the new one\r\n");
  // Five characters too many in the title and two in the detail line; the surplus must be
  // swallowed and not spill into the next prompt.
  type(composeKeys(std::string(45, 't'), {std::string(80, 'd')}));
  app::RequestRecord request;
  app::composeRequest(artist("Ink", "Pens", "Less is more"), request);

  // The title stops at 40 characters and a detail line at 78.
  EXPECT_EQ(read("tmpmsg.3"), messageText(std::string(40, 't'), {std::string(78, 'd')}));
  EXPECT_EQ(request.requester(), "Ann Vel");
  EXPECT_EQ(request.artist(), "Ink");
  // The record holds the same cut title as the file, so log and message agree.
  EXPECT_EQ(request.title(), std::string(40, 't'));
  EXPECT_EQ(localKeysLeft(), "");
}

}  // namespace
