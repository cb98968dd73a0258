/*
 * Checks that logging a request appends its record to Brackvel.Dat in the door directory and then
 * rebuilds Brackvel.Bul, in the current directory, from the newest thirty records. Expected log
 * content comes from the records themselves through image(), and the expected bulletin is built
 * separately by expectedBulletin(), so the app's layout is compared with a second one written
 * here. Both must change together when the layout changes. Directory listings show that no
 * temporary file stays behind.
 */
#include "app/request_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app_files.h"

namespace {

using app_test::crlfLines;
using app_test::image;
using app_test::request;

// The text a line shows once its "@Xnn" colour codes are taken out.
std::string visible(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A code is four characters: i moves on by 3 here and the loop adds the fourth. The length
    // test lets a code at the very end, such as the closing "@X07", be removed too, while a
    // cut-off one is kept as text.
    if (i + 3 < line.size() && line.compare(i, 2, "@X") == 0) {
      i += 3;
      continue;
    }
    out += line[i];
  }
  return out;
}

// Gives exactly width characters: longer text loses its end, shorter text gets spaces on the
// right.
std::string column(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The bulletin the log should give, built here from its lines.
std::string expectedBulletin(const std::vector<app::RequestRecord>& shown) {
  std::vector<std::string> lines = {
      "@X01.-----------------------------------------------------------------------------.",
      "|@X12 Requested by         Artist               Request                           @X01|",
      ")--------------------+--------------------+-----------------------------------(",
  };
  // Without colour codes a row is 79 wide: four bars, two columns of 18 and one of 33, each with a
  // space on both sides, so 4 + 20 + 20 + 35.
  for (const app::RequestRecord& r : shown) {
    lines.push_back("|@X03 " + column(r.requester().str(), 18) + "@X01 |@X03 " +
                    column(r.artist().str(), 18) + "@X01 |@X03 " + column(r.title().str(), 33) +
                    " @X01|");
  }
  lines.push_back(
      "@X01)--------------------+--------------------+-----------------------------------(");
  lines.push_back(
      "`-------------------------------------[@X06BrackvelArtDesk v1.0 - Last "
      "Requests@X01]--'@X07");
  // Tests the expected lines themselves, so a miscounted frame shows up here and not as a fault of
  // the log.
  for (const std::string& line : lines) {
    EXPECT_EQ(visible(line).size(), 79u) << "expected line: " << line;
  }
  return crlfLines(lines);
}

// Request i of a test: some names and titles run past their columns (and
// past their field capacities), others are short.
app::RequestRecord numbered(int i) {
  const std::string n = std::to_string(i);
  if (i % 3 == 0) {
    return request("Requester " + n + " with a name too long for any field",
                   "Artist " + n + " whose name fills all thirty",
                   "Title " + n + " that runs past thirty-three characters and on");
  }
  return request("Caller " + n, "Artist " + n, "Picture " + n);
}

class RequestLogTest : public app_test::AppFiles {
 protected:
  // What the current directory holds, by name.
  std::set<std::string> entries() const {
    // The listing does not go into subdirectories, so DOOR and MSG appear as names alone. A set
    // makes the order in which the system lists them irrelevant.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(RequestLogTest, BulletinShowsTheNewestThirtyOldestFirst) {
  struct Row {
    const char* name;
    int already_in_log;  // records put in the log before the run (-1: no log file)
    int logged;          // requests logged by the run
  };
  // The counts lie on both sides of the limit: thirty are all shown, thirty-one lose the first. A
  // missing log (-1) and an empty one (0) must both work.
  const Row rows[] = {
      {"first save ever", -1, 1}, {"existing empty log", 0, 1}, {"two saves", -1, 2},
      {"thirty", -1, 30},         {"thirty-one", -1, 31},       {"long log, one more", 44, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the log of the row before, so that the -1 rows really start without one.
    std::filesystem::remove(path("DOOR/Brackvel.Dat"));
    // An old, longer bulletin is replaced whole.
    write("Brackvel.Bul", std::string(8000, 'o'));

    std::vector<app::RequestRecord> all;
    for (int i = 0; i < row.already_in_log; ++i) all.push_back(numbered(i));
    if (row.already_in_log >= 0) write("DOOR/Brackvel.Dat", image(all));
    for (int i = 0; i < row.logged; ++i) {
      all.push_back(numbered(100 + i));
      app::logRequest(app_test::kDoorDirectory, all.back());
    }

    EXPECT_EQ(read("DOOR/Brackvel.Dat"), image(all));
    // With 44 old records and 1 new one, first is 45 - 30 = 15: the bulletin shows old records 15
    // to 43 and then the new one.
    const std::size_t first = all.size() > 30 ? all.size() - 30 : 0;
    const std::vector<app::RequestRecord> shown(all.begin() + static_cast<std::ptrdiff_t>(first),
                                                all.end());
    // Thirty rows of 105 bytes (79 visible, 24 of colour codes, 2 of line end) and the frame stay
    // well below the 8000 bytes written before, so any remainder of the old bulletin would show.
    EXPECT_EQ(read("Brackvel.Bul"), expectedBulletin(shown));
    EXPECT_EQ(entries(), (std::set<std::string>{"Brackvel.Bul", "DOOR", "MSG"}))
        << "the temporary bulletin is renamed into place";
  }
}

TEST_F(RequestLogTest, RowsAreCutAndPaddedToTheirColumns) {
  // "Exactly eighteen c" fills its column with nothing cut or padded; the requester beside it is
  // cut after "Quincy", also 18 characters, and the title from 40 to 33.
  std::vector<app::RequestRecord> logged = {
      request("Ann", "ALL Artists", "A dragon"),
      request("Bartholomew Quincy Vandermeer", "Exactly eighteen c", std::string(40, 'T')),
  };
  for (const auto& r : logged) app::logRequest(app_test::kDoorDirectory, r);

  const std::string bulletin = read("Brackvel.Bul");
  EXPECT_NE(bulletin.find("\r\n|@X03 Ann               @X01 |@X03 ALL Artists       @X01 |@X03 "
                          "A dragon                          @X01|\r\n"),
            std::string::npos);
  EXPECT_NE(bulletin.find("\r\n|@X03 Bartholomew Quincy@X01 |@X03 Exactly eighteen c@X01 |@X03 " +
                          std::string(33, 'T') + " @X01|\r\n"),
            std::string::npos);
  // The log keeps what the bulletin cuts.
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), image(logged));
}

TEST_F(RequestLogTest, AppStateNamesTheLogDirectory) {
  // The short form of logRequest takes the door directory from the node configuration, so this
  // must be set before the call.
  app::appState().appNodeConfig.setDoorDirectory(app_test::kDoorDirectory);
  const app::RequestRecord r = request("Caller", "Artist", "Title");
  app::logRequest(r);
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), image(std::vector{r}));
  EXPECT_EQ(read("Brackvel.Bul"), expectedBulletin({r}));
  EXPECT_EQ(entries(), (std::set<std::string>{"Brackvel.Bul", "DOOR", "MSG"}));
}

TEST_F(RequestLogTest, MissingDoorDirectoryIsRuntimeError3) {
  // A missing directory ends the program with the error number as its exit code, so the call is
  // made in a child process.
  EXPECT_EXIT(app::logRequest("C:\\NOWHERE", request("a", "b", "c")), ::testing::ExitedWithCode(3),
              "Runtime error 3 at open C:\\\\NOWHERE");
}

}  // namespace
