// The door information record goes back to the BBS at the end of every
// call. It is written beside the old QVDOOR and put in its place only once
// whole, so a full disk or a directory the door may not write leaves the
// BBS's record byte for byte as it was, with no temporary file left over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bbs_tree.h"

namespace {

namespace fs = std::filesystem;
using e2e::BbsTree;
using e2e::DoorRun;
using e2e::readBytes;

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    found.insert(entry.path().filename().string());
  }
  return found;
}

// A QVDOOR whose every byte carries a pattern, so any change shows.
void writePatternedDoorInfo(BbsTree& tree) {
  for (std::size_t i = 0; i < tree.info.bytes.size(); ++i) {
    if (i < 740 || i > 766) tree.info.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  tree.info.setSecondsLeft(3600);
  tree.info.setLocalMode(true);
  tree.writeDoorInfo(3);
}

TEST(QvdoorWriteBack, AFailedWriteLeavesTheOldRecord) {
  struct Case {
    const char* name;
    bool read_only_directory;
    std::uint64_t file_size_limit;
    int code;
    const char* operation;  // of the stderr line
  } cases[] = {
      {"a file-size limit below the record (a full disk)", false, 1000, 101, "write"},
      {"the door directory read-only", true, 0, 5, "create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BbsTree tree;
    tree.writeConfig(3);
    writePatternedDoorInfo(tree);
    const std::vector<std::uint8_t> before = readBytes(tree.path("DOOR/QVDOOR.3"));
    e2e::RunOptions options;
    options.file_size_limit = c.file_size_limit;
    if (c.read_only_directory) {
      const auto prefix = tree.runAsOtherUser();
      if (!prefix) GTEST_SKIP() << "needs setpriv to drop root";
      options.prefix = *prefix;
      fs::permissions(tree.path("DOOR"),
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }

    const DoorRun r = tree.run({"3"}, options);

    EXPECT_EQ(r.stderr_text, e2e::runtimeErrorLine(c.code, c.operation, "C:\\DOOR\\QVDOOR.3",
                                                   tree.path("DOOR/QVDOOR.3")));
    EXPECT_EQ(r.exit_code, c.read_only_directory ? 5 : 101);
    EXPECT_EQ(readBytes(tree.path("DOOR/QVDOOR.3")), before) << "the old record is intact";
    EXPECT_EQ(names(tree.path("DOOR")), std::set<std::string>{"QVDOOR.3"})
        << "no temporary file is left";
  }
}

// A sysop who keeps the node files elsewhere links QVDOOR there: the file
// the link names gets the new record (with its permission bits), and the
// link stays a link.
TEST(QvdoorWriteBack, ASymbolicLinkIsWrittenThrough) {
  BbsTree tree;
  tree.writeConfig(3);
  writePatternedDoorInfo(tree);
  fs::create_directories(tree.path("NODES"));
  fs::rename(tree.path("DOOR/QVDOOR.3"), tree.path("NODES/qvdoor-node3"));
  fs::permissions(tree.path("NODES/qvdoor-node3"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("../NODES/qvdoor-node3", tree.path("DOOR/QVDOOR.3"));

  const DoorRun r = tree.run({"3"});

  ASSERT_EQ(r.exit_code, 0) << r.stderr_text;
  EXPECT_TRUE(fs::is_symlink(tree.path("DOOR/QVDOOR.3")));
  const std::vector<std::uint8_t> written = readBytes(tree.path("NODES/qvdoor-node3"));
  ASSERT_EQ(written.size(), 1453u);
  EXPECT_LT(base::getInt32(written, 368), 3600) << "the seconds left were written";
  EXPECT_EQ(fs::status(tree.path("NODES/qvdoor-node3")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names(tree.path("NODES")), std::set<std::string>{"qvdoor-node3"});
  EXPECT_EQ(names(tree.path("DOOR")), std::set<std::string>{"QVDOOR.3"});
}

}  // namespace
