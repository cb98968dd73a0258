// Taking a DOS name apart, before any look at the file system: where it
// starts and its components. Names joined from settings ("C:\BBS\" and
// "\FILE") bring doubled and trailing separators.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "dos/file_paths.h"

namespace {

using Start = dos::DosName::Start;

TEST(DosNameTest, StartAndComponents) {
  struct Row {
    std::string_view name;
    Start start;
    char drive;
    std::vector<std::string_view> parts;
  };
  const std::vector<Row> rows = {
      {"", Start::Relative, 0, {}},
      {"T:", Start::Drive, 'T', {}},
      {"t:\\bbs\\", Start::Drive, 'T', {"bbs"}},
      {"T:BBS", Start::Drive, 'T', {"BBS"}},
      {"T:\\\\BBS//Msg\\/X.1", Start::Drive, 'T', {"BBS", "Msg", "X.1"}},
      {"1:\\X", Start::Drive, '1', {"X"}},  // no letter: resolving refuses it
      {"\\", Start::Rooted, 0, {}},
      {"/srv/bbs\\X", Start::Rooted, 0, {"srv", "bbs", "X"}},
      {"C", Start::Relative, 0, {"C"}},
      {"BBS\\X:Y", Start::Relative, 0, {"BBS", "X:Y"}},  // a colon further on is no drive
      {".\\..\\A", Start::Relative, 0, {".", "..", "A"}},
  };
  for (const Row& row : rows) {
    const dos::DosName got = dos::splitDosName(row.name);
    EXPECT_EQ(got.start, row.start) << row.name;
    if (row.start == Start::Drive) {
      EXPECT_EQ(got.drive, row.drive) << row.name;
    }
    EXPECT_EQ(got.parts, row.parts) << row.name;
  }
}

}  // namespace
