// The raw DOS file services over a scratch tree mapped as drive T:.
#include "dos/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace {

using dos_test::TempTree;

// Reads a whole file through the services; "" when it does not open.
std::uint16_t readAll(std::string_view name, std::string& content) {
  content.clear();
  dos::Handle h = 0;
  const std::uint16_t code = dos::openFile(name, dos::access::kRead, h);
  if (code != dos::error::kNone) return code;
  char buf[64];
  std::size_t got = 0;
  do {
    EXPECT_EQ(dos::readFile(h, buf, sizeof buf, got), dos::error::kNone);
    content.append(buf, got);
  } while (got == sizeof buf);
  EXPECT_EQ(dos::closeFile(h), dos::error::kNone);
  return code;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("Bbs/Config.3", "config");
    tree.write("Bbs/Msgbase/Headers.Dat", "headers");
    // Two names that differ only in case: the exact one wins.
    tree.write("Twin/File.txt", "upper");
    tree.write("Twin/file.txt", "lower");
    tree.write("plain.txt", "plain");
    // Longer names in several spellings, with and without the capital one.
    tree.write("Long/NOTICE.TXT", "capitals");
    tree.write("Long/Notice.txt", "mixed");
    tree.write("Long/notice.txt", "small");
    tree.write("Long/Readme.Txt", "first of two");
    tree.write("Long/readme.txt", "second of two");
  }
  TempTree tree;
};

TEST_F(FilesTest, OpenFindsNamesAndAnswersDosErrors) {
  struct Row {
    std::string name;
    std::uint16_t code;
    std::string content;
  };
  const std::vector<Row> rows = {
      {"T:\\BBS\\CONFIG.3", 0, "config"},
      {"t:/bbs/config.3", 0, "config"},               // drive letter in either case, slashes
      {"T:bbs\\msgbase\\HEADERS.DAT", 0, "headers"},  // no separator after the drive
      {"T:\\Bbs\\.\\Msgbase\\..\\Config.3", 0, "config"},
      {"T:\\Twin\\File.txt", 0, "upper"},
      {"T:\\Twin\\file.txt", 0, "lower"},
      {"T:\\Long\\notice.TxT", 0, "capitals"},  // the first of three in byte order
      {"T:\\Long\\Notice.txt", 0, "mixed"},     // the exact one
      {"T:\\LONG\\README.TXT", 0, "first of two"},
      {"T:\\Long\\NOTICES.TXT", 2, ""},
      {tree.root() + "/BBS\\config.3", 0, "config"},  // a rooted name is a host path
      {"T:\\BBS\\CONFIG.4", 2, ""},
      {"T:\\NODIR\\CONFIG.3", 3, ""},
      {"T:\\PLAIN.TXT\\CONFIG.3", 3, ""},  // a file used as a directory
      {"Q:\\CONFIG.3", 3, ""},             // drive Q: is not mapped
      {"T:\\BBS", 5, ""},                  // a directory opened as a file
      {"T:\\", 5, ""},
  };
  unsetenv("ARTDESK_DRIVE_Q");
  for (const Row& row : rows) {
    std::string content;
    EXPECT_EQ(readAll(row.name, content), row.code) << row.name;
    EXPECT_EQ(content, row.content) << row.name;
  }
}

// Names of few letters (a message text's "00000001.Msg") are looked for
// spelling by spelling instead of through the directory's listing, with
// the same answers: any case, the first in byte order, 2 and 3.
TEST_F(FilesTest, NamesOfFewLettersAreFoundInAnyCaseToo) {
  tree.write("Msg/00000001.MSG", "upper");
  tree.write("Msg/00000001.msg", "lower");
  tree.write("Msg/00000002.mSg", "mixed");
  tree.write("Msg/00000004.mSG", "later in byte order");
  tree.write("Msg/00000004.Msg", "first in byte order");
  struct Row {
    std::string name;
    std::uint16_t code;
    std::string content;
  };
  const std::vector<Row> rows = {
      {"T:\\MSG\\00000001.Msg", 0, "upper"},  // "MSG" sorts before "msg"
      {"T:\\msg\\00000002.MSG", 0, "mixed"},
      {"T:\\MSG\\00000003.MSG", 2, ""},
      {"T:\\MSG\\00000004.MSG", 0, "first in byte order"},
      {"T:\\NO\\00000001.MSG", 3, ""},
      {"T:\\MSG\\00000002.MSG\\1.A", 3, ""},  // a file used as a directory
  };
  for (const Row& row : rows) {
    std::string content;
    EXPECT_EQ(readAll(row.name, content), row.code) << row.name;
    EXPECT_EQ(content, row.content) << row.name;
  }
}

TEST_F(FilesTest, NameWithoutDriveIsRelativeToCurrentDirectory) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(tree.root());
  std::string content;
  const std::uint16_t code = readAll("bbs\\CONFIG.3", content);
  std::filesystem::current_path(before);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(content, "config");
}

TEST_F(FilesTest, CreateUsesTheDirectoryAndNameFoundIgnoringCase) {
  dos::Handle h = 0;
  // An existing file matched in another case is truncated, not doubled.
  ASSERT_EQ(dos::createFile("T:\\BBS\\CONFIG.3", h), 0);
  std::size_t written = 0;
  ASSERT_EQ(dos::writeFile(h, "new", 3, written), 0);
  ASSERT_EQ(dos::closeFile(h), 0);
  EXPECT_EQ(tree.read("Bbs/Config.3"), "new");
  EXPECT_FALSE(tree.exists("Bbs/CONFIG.3"));

  // A new file goes into the directory found, under the name as given.
  ASSERT_EQ(dos::createFile("T:\\bbs\\msgBASE\\00000001.Msg", h), 0);
  ASSERT_EQ(dos::closeFile(h), 0);
  EXPECT_TRUE(tree.exists("Bbs/Msgbase/00000001.Msg"));
  EXPECT_FALSE(tree.exists("bbs"));

  EXPECT_EQ(dos::createFile("T:\\NODIR\\X.TXT", h), 3);
  EXPECT_EQ(dos::createFile("T:\\BBS\\MSGBASE", h), 5);
}

TEST_F(FilesTest, AccessByteDecidesWhatTheHandleMayDo) {
  std::size_t n = 0;
  char buf[8];
  dos::Handle h = 0;
  ASSERT_EQ(dos::openFile("T:\\PLAIN.TXT", dos::access::kRead, h), 0);
  EXPECT_EQ(dos::writeFile(h, "x", 1, n), 5);
  EXPECT_EQ(dos::closeFile(h), 0);

  ASSERT_EQ(dos::openFile("T:\\PLAIN.TXT", dos::access::kWrite, h), 0);
  EXPECT_EQ(dos::readFile(h, buf, sizeof buf, n), 5);
  EXPECT_EQ(dos::writeFile(h, "P", 1, n), 0);
  EXPECT_EQ(dos::closeFile(h), 0);
  EXPECT_EQ(tree.read("plain.txt"), "Plain");

  // Sharing bits are ignored; access 3..7 is invalid.
  ASSERT_EQ(dos::openFile("T:\\PLAIN.TXT", dos::access::kReadWrite | dos::access::kDenyNone, h), 0);
  EXPECT_EQ(dos::readFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "Plain");
  EXPECT_EQ(dos::closeFile(h), 0);
  EXPECT_EQ(dos::openFile("T:\\PLAIN.TXT", 3, h), dos::error::kInvalidAccess);
}

TEST_F(FilesTest, PermissionDeniedIsAccessDenied) {
  // Root may write anything, so as root the checks run in a child that has
  // become nobody; the tree is opened to others and the modes set for them.
  namespace fs = std::filesystem;
  const bool root = dos_test::runningAsRoot();
  const fs::perms read_only =
      root ? fs::perms::owner_read | fs::perms::others_read : fs::perms::owner_read;
  const fs::perms listable = root ? read_only | fs::perms::owner_exec | fs::perms::others_exec
                                  : fs::perms::owner_read | fs::perms::owner_exec;
  if (root) fs::permissions(tree.root(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(tree.path("plain.txt"), read_only, fs::perm_options::replace);
  fs::permissions(tree.path("Twin"), listable, fs::perm_options::replace);

  // Each check answers 0 when it holds; the child reports the first that failed.
  auto checks = []() -> int {
    dos::Handle h = 0;
    if (dos::openFile("T:\\PLAIN.TXT", dos::access::kWrite, h) != 5) return 1;
    if (dos::openFile("T:\\PLAIN.TXT", dos::access::kReadWrite, h) != 5) return 2;
    if (dos::createFile("T:\\PLAIN.TXT", h) != 5) return 3;
    if (dos::createFile("T:\\TWIN\\NEW.TXT", h) != 5) return 4;
    if (dos::deleteFile("T:\\TWIN\\FILE.TXT") != 5) return 5;
    return 0;
  };
  if (!root) {
    EXPECT_EQ(checks(), 0) << "the numbered check failed";
    return;
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    _exit(checks());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the numbered check failed (99: could not become nobody)";
}

TEST_F(FilesTest, ReadWriteSeekAndTheZeroByteTruncate) {
  dos::Handle h = 0;
  ASSERT_EQ(dos::createFile("T:\\DATA.BIN", h), 0);
  EXPECT_GE(h, 5);  // 0-4 are the standard devices under DOS
  std::size_t n = 0;
  ASSERT_EQ(dos::writeFile(h, "hello world", 11, n), 0);
  EXPECT_EQ(n, 11u);
  std::uint32_t pos = 0;
  ASSERT_EQ(dos::seekFile(h, -6, dos::SeekFrom::Current, pos), 0);
  EXPECT_EQ(pos, 5u);
  ASSERT_EQ(dos::writeFile(h, nullptr, 0, n), 0);  // truncates here
  ASSERT_EQ(dos::seekFile(h, 0, dos::SeekFrom::End, pos), 0);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(dos::seekFile(h, -6, dos::SeekFrom::End, pos), dos::error::kSeekError);
  ASSERT_EQ(dos::seekFile(h, 1, dos::SeekFrom::Start, pos), 0);
  char buf[16];
  ASSERT_EQ(dos::readFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "ello");
  ASSERT_EQ(dos::readFile(h, buf, sizeof buf, n), 0);
  EXPECT_EQ(n, 0u);  // at the end: no error, nothing read
  ASSERT_EQ(dos::closeFile(h), 0);
  EXPECT_EQ(tree.read("DATA.BIN"), "hello");

  EXPECT_EQ(dos::closeFile(h), dos::error::kInvalidHandle);
  EXPECT_EQ(dos::readFile(h, buf, 1, n), dos::error::kInvalidHandle);
  EXPECT_EQ(dos::closeFile(0), dos::error::kInvalidHandle);
}

TEST_F(FilesTest, FullDiskIsAShortWrite) {
  // /dev/full answers every write with ENOSPC.
  dos::Handle h = 0;
  ASSERT_EQ(dos::openFile("/dev/full", dos::access::kWrite, h), 0);
  std::size_t n = 99;
  EXPECT_EQ(dos::writeFile(h, "abc", 3, n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(dos::closeFile(h), 0);
}

TEST_F(FilesTest, DeleteRenameAndAttributes) {
  EXPECT_EQ(dos::deleteFile("T:\\TWIN\\FILE.TXT"), 0);  // no exact match: the first in any case
  EXPECT_EQ(dos::deleteFile("T:\\NOPE.TXT"), 2);
  EXPECT_EQ(dos::deleteFile("T:\\NODIR\\NOPE.TXT"), 3);
  EXPECT_EQ(dos::deleteFile("T:\\BBS\\MSGBASE"), 5);

  // Rename replaces an existing target, found in any case, in one step.
  tree.write("Bbs/Brackvel.Bul", "old");
  tree.write("Bbs/Brackvel.$$$", "new");
  EXPECT_EQ(dos::renameFile("T:\\BBS\\BRACKVEL.$$$", "T:\\BBS\\BRACKVEL.BUL"), 0);
  EXPECT_EQ(tree.read("Bbs/Brackvel.Bul"), "new");
  EXPECT_FALSE(tree.exists("Bbs/Brackvel.$$$"));
  EXPECT_FALSE(tree.exists("Bbs/BRACKVEL.BUL"));
  EXPECT_EQ(dos::renameFile("T:\\BBS\\GONE", "T:\\BBS\\X"), 2);
  EXPECT_EQ(dos::renameFile("T:\\PLAIN.TXT", "T:\\NODIR\\X"), 3);

  std::uint16_t attributes = 0;
  EXPECT_EQ(dos::getAttributes("T:\\bbs", attributes), 0);
  EXPECT_TRUE(attributes & dos::attribute::kDirectory);
  std::filesystem::permissions(tree.path("plain.txt"), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::replace);
  EXPECT_EQ(dos::getAttributes("T:\\PLAIN.TXT", attributes), 0);
  EXPECT_EQ(attributes, dos::attribute::kArchive | dos::attribute::kReadOnly);
  EXPECT_EQ(dos::getAttributes("T:\\MISSING", attributes), 2);

  EXPECT_TRUE(dos::fileExists("t:\\plain.TXT"));
  EXPECT_FALSE(dos::fileExists("T:\\BBS"));  // a directory is not a file
  EXPECT_FALSE(dos::fileExists("T:\\MISSING"));
  EXPECT_FALSE(dos::fileExists("T:\\NODIR\\MISSING"));
}

// The attributes come from the entry the lookup chose, however it found
// it: the exact name, the capital spelling, one of the other spellings of
// a short name (two of which exist here, a file and a directory: the first
// in byte order is the one), or a listing of the directory for a longer
// name.
TEST_F(FilesTest, AttributesAreTheChosenEntrysHoweverTheLookupFoundIt) {
  namespace fs = std::filesystem;
  tree.write("Ro/Locked.Txt", "r");
  fs::permissions(tree.path("Ro/Locked.Txt"), fs::perms::owner_read, fs::perm_options::replace);
  tree.write("Pair/ab", "file");
  fs::create_directories(tree.path("Pair/AB"));
  tree.write("Pair/cd", "file");
  fs::create_directories(tree.path("Pair/Cd"));
  tree.write("Pair/Q", "q");
  fs::permissions(tree.path("Pair/Q"), fs::perms::owner_read, fs::perm_options::replace);

  struct Row {
    const char* name;
    std::uint16_t attributes;
  };
  const std::vector<Row> rows = {
      {"T:\\Ro\\Locked.Txt", dos::attribute::kArchive | dos::attribute::kReadOnly},  // exact
      {"T:\\RO\\LOCKED.TXT", dos::attribute::kArchive | dos::attribute::kReadOnly},  // listed
      {"T:\\Pair\\ab", dos::attribute::kArchive},    // exact: the file
      {"T:\\PAIR\\aB", dos::attribute::kDirectory},  // capitals: "AB", not "ab"
      {"T:\\PAIR\\CD", dos::attribute::kDirectory},  // spelled: "Cd" before "cd"
      {"T:\\PAIR\\q", dos::attribute::kArchive | dos::attribute::kReadOnly},  // capitals
      {"T:\\Pair\\Q", dos::attribute::kArchive | dos::attribute::kReadOnly},  // exact
  };
  for (const Row& row : rows) {
    std::uint16_t attributes = 0xFFFF;
    EXPECT_EQ(dos::getAttributes(row.name, attributes), 0) << row.name;
    EXPECT_EQ(attributes, row.attributes) << row.name;
  }
}

TEST_F(FilesTest, HostPathOf) {
  std::uint16_t code = 99;
  EXPECT_EQ(dos::hostPathOf("T:\\bbs\\config.3", code), tree.root() + "/Bbs/Config.3");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dos::hostPathOf("T:\\bbs\\NEW.TXT", code), tree.root() + "/Bbs/NEW.TXT");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dos::hostPathOf("T:\\NODIR\\NEW.TXT", code), "");
  EXPECT_EQ(code, 3);
}

// A region another process holds answers 33 at once; so does a region held
// through another handle of the same process (the locks belong to the
// open file, as DOS's belong to the handle).
TEST_F(FilesTest, RegionLockAgainstAnotherProcess) {
  tree.write("Brackvel.Dat", std::string(100, 'r'));
  dos::Handle held = 0;
  ASSERT_EQ(dos::openFile("T:\\BRACKVEL.DAT", dos::access::kReadWrite, held), 0);
  ASSERT_EQ(dos::lockRegion(held, 0, 10), 0);

  // The child reports its answers for an overlapping and a separate region.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dos::Handle h = 0;
    if (dos::openFile("T:\\brackvel.dat", dos::access::kReadWrite, h) != 0) _exit(100);
    const std::uint16_t overlapping = dos::lockRegion(h, 5, 10);
    const std::uint16_t separate = dos::lockRegion(h, 10, 10);
    _exit(overlapping == 33 && separate == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "child saw the wrong lock answers";

  dos::Handle other = 0;
  ASSERT_EQ(dos::openFile("T:\\BRACKVEL.DAT", dos::access::kRead, other), 0);
  EXPECT_EQ(dos::lockRegion(other, 0, 1), 33);
  // Closing another descriptor of the file keeps the lock.
  EXPECT_EQ(dos::closeFile(other), 0);
  ASSERT_EQ(dos::openFile("T:\\BRACKVEL.DAT", dos::access::kRead, other), 0);
  EXPECT_EQ(dos::lockRegion(other, 9, 1), 33);
  EXPECT_EQ(dos::unlockRegion(held, 0, 10), 0);
  EXPECT_EQ(dos::lockRegion(other, 9, 1), 0);
  EXPECT_EQ(dos::closeFile(other), 0);
  EXPECT_EQ(dos::closeFile(held), 0);
  EXPECT_EQ(dos::lockRegion(held, 0, 1), dos::error::kInvalidHandle);
}

}  // namespace
