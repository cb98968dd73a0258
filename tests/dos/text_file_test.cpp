// The checked file layer: the shared text reader and writer, and the
// runtime-error exit of every failed operation.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "dos/checked_file.h"
#include "pc/poll.h"
#include "support/event_wait.h"
#include "temp_tree.h"

namespace {

using dos_test::TempTree;

std::vector<std::string> readLines(const std::string& dos_name) {
  dos::TextReader reader;
  reader.open(dos_name, dos::access::kRead);
  std::vector<std::string> lines;
  while (!reader.atEnd()) lines.push_back(reader.readLine().str());
  // Past the end a read gives an empty line and stays at the end.
  EXPECT_EQ(reader.readLine().str(), "");
  EXPECT_TRUE(reader.atEnd());
  reader.close();
  return lines;
}

TEST(TextReaderTest, LineRules) {
  const std::string x255(255, 'x');
  const std::string x300(300, 'x');
  // CR at the last byte of the first 4 KiB block, its LF the first of the next.
  const std::string x4095(4095, 'x');
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"CR ends a line", "one\rtwo\r", {"one", "two"}},
      {"LF after CR is skipped", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF only is an ordinary character", "one\ntwo\n", {"one\ntwo\n"}},
      {"LF not right after CR stays", "a\r\r\nb\n\rc", {"a", "", "b\n", "c"}},
      {"blank lines", "\r\n\r\n", {"", ""}},
      {"Ctrl-Z ends the data", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z at a line start", "one\r\n\x1atwo\r\n", {"one"}},
      {"300 characters: cut at 255, rest skipped", x300 + "\r\nnext\r\n", {x255, "next"}},
      {"exactly 255 characters", x255 + "\r\nnext", {x255, "next"}},
      {"last line without line end", "one\r\nlast", {"one", "last"}},
      {"empty file", "", {}},
      {"CR LF split across blocks", x4095 + "\r\nz", {x255, "z"}},
  };
  TempTree tree;
  for (const Row& row : rows) {
    tree.write("text.txt", row.bytes);
    EXPECT_EQ(readLines("T:\\TEXT.TXT"), row.lines) << row.what;
  }
}

TEST(TextWriterTest, CreateAppendAndFlushAtLineEnd) {
  TempTree tree;
  tree.write("Cap.cap", "stale contents");
  dos::TextWriter writer;
  writer.create("T:\\CAP.CAP");
  writer.write("ab");
  writer.writeLine("c");
  // A line end is on disk at once, before the close.
  EXPECT_EQ(tree.read("Cap.cap"), "abc\r\n");
  writer.write("tail");
  writer.close();
  EXPECT_EQ(tree.read("Cap.cap"), "abc\r\ntail");

  writer.append("t:\\cap.cap");
  writer.writeLine("more");
  writer.close();
  EXPECT_EQ(tree.read("Cap.cap"), "abc\r\ntailmore\r\n");

  // Appended text replaces a final Ctrl-Z (and whatever follows it).
  tree.write("z.txt", "x\r\n\x1a\x1a");
  writer.append("T:\\Z.TXT");
  writer.writeLine("y");
  writer.close();
  EXPECT_EQ(tree.read("z.txt"), "x\r\ny\r\n");
}

TEST(CheckedFileTest, RecordsAndPositions) {
  TempTree tree;
  dos::File f;
  f.create("T:\\REC.DAT");
  base::Record<4> rec;
  rec.bytes = {1, 2, 3, 4};
  f.writeRecord(rec.span());
  f.writeRecord(rec.span());
  EXPECT_EQ(f.position(), 8u);
  EXPECT_EQ(f.size(), 8u);
  EXPECT_EQ(f.position(), 8u);  // size keeps the position
  f.seek(6);
  f.truncateHere();
  EXPECT_EQ(f.seekEnd(), 6u);
  f.seek(0);
  base::Record<4> back;
  f.readRecord(back.span());
  EXPECT_EQ(back.bytes, rec.bytes);
  f.lock(0, 6);
  f.unlock(0, 6);
  f.close();
  EXPECT_FALSE(f.isOpen());
  EXPECT_EQ(dos::fileAccessMode(), 2);
}

// File::lock waits while another process holds the region. The child
// first sees the region busy, then waits in File::lock until the parent lets
// go; had it not waited, the lock violation would end it with code 33. The
// wait keeps the machine running (a poll point between tries): the child
// says so on a pipe, and only then does the parent let go, so the child is
// surely inside the wait when the region comes free.
TEST(CheckedFileTest, LockWaitsForAnotherProcess) {
  TempTree tree;
  tree.write("Brackvel.Dat", std::string(20, 'r'));
  dos::File held;
  held.open("T:\\BRACKVEL.DAT", dos::access::kReadWrite);
  held.lock(0, 10);
  int waiting[2];
  ASSERT_EQ(pipe(waiting), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(waiting[0]);
    dos::File f;
    f.open("T:\\BRACKVEL.DAT", dos::access::kReadWrite);
    if (dos::lockRegion(f.handle(), 0, 10) != dos::error::kLockViolation) _exit(1);
    pc::addPollHandler([fd = waiting[1]] {
      static bool said = false;
      if (!said && write(fd, "w", 1) == 1) said = true;
    });
    f.lock(0, 10);
    _exit(0);
  }
  close(waiting[1]);
  pollfd p{waiting[0], POLLIN, 0};
  char byte = 0;
  const bool in_the_wait =
      poll(&p, 1, test_support::kEventWaitMs) == 1 && read(waiting[0], &byte, 1) == 1;
  close(waiting[0]);
  EXPECT_TRUE(in_the_wait) << "the child never waited in File::lock";
  held.unlock(0, 10);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each failure ends the process with the code and names the operation and
// the DOS name in the message on stderr, with the Linux path of that name.
TEST(CheckedFileDeathTest, FailuresAreRuntimeErrors) {
  TempTree tree;
  tree.write("Short.dat", "abc");
  tree.write("Dir/x", "");
  setenv("ARTDESK_CONSOLE", "none", 1);
  struct Row {
    const char* what;
    std::function<void()> action;
    int code;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"open missing",
       [] {
         dos::File f;
         f.open("T:\\BBS\\CONFIG.3", dos::fileAccessMode());
       },
       3,
       "^Runtime error 3 at open T:\\\\BBS\\\\CONFIG\\.3\\. \\(T:\\\\BBS\\\\CONFIG\\.3: looked in "
       "/.*/BBS, which does not exist\\)\n$"},
      {"open missing file",
       [] {
         dos::File f;
         f.open("T:\\CONFIG.3", dos::fileAccessMode());
       },
       2,
       "^Runtime error 2 at open T:\\\\CONFIG\\.3\\. \\(T:\\\\CONFIG\\.3: looked for "
       "/.*/CONFIG\\.3, which does not exist\\)\n$"},
      {"short record read",
       [] {
         dos::File f;
         f.open("T:\\SHORT.DAT", dos::access::kRead);
         base::Record<4> rec;
         f.readRecord(rec.span());
       },
       100,
       "^Runtime error 100 at read T:\\\\SHORT\\.DAT\\. \\(T:\\\\SHORT\\.DAT is "
       "/.*/Short\\.dat\\)\n$"},
      {"short record write (full disk): a Linux path is its own path",
       [] {
         dos::File f;
         f.open("/dev/full", dos::access::kWrite);
         base::Record<4> rec;
         f.writeRecord(rec.span());
       },
       101, "^Runtime error 101 at write /dev/full\\.\n$"},
      {"create in a missing directory",
       [] {
         dos::TextWriter w;
         w.create("T:\\NODIR\\CAP.CAP");
       },
       3,
       "^Runtime error 3 at create T:\\\\NODIR\\\\CAP\\.CAP\\. \\(T:\\\\NODIR\\\\CAP\\.CAP: looked "
       "in "
       "/.*/NODIR, which does not exist\\)\n$"},
      {"read on a write-only handle",
       [] {
         dos::File f;
         f.open("T:\\SHORT.DAT", dos::access::kWrite);
         char c;
         f.read(&c, 1);
       },
       5,
       "^Runtime error 5 at read T:\\\\SHORT\\.DAT\\. \\(T:\\\\SHORT\\.DAT is "
       "/.*/Short\\.dat\\)\n$"},
      {"delete a directory", [] { dos::deleteFileChecked("T:\\DIR"); }, 5,
       "^Runtime error 5 at delete T:\\\\DIR\\. \\(T:\\\\DIR: looked for /.*/Dir, which is a "
       "directory\\)\n$"},
      {"rename a missing file: the path of the file renamed",
       [] { dos::renameFileChecked("T:\\A", "T:\\B"); }, 2,
       "^Runtime error 2 at rename T:\\\\A to T:\\\\B\\. \\(T:\\\\A: looked for /.*/A, which does "
       "not exist\\)\n$"},
  };
  for (const Row& row : rows) {
    EXPECT_EXIT(row.action(), ::testing::ExitedWithCode(row.code), row.message) << row.what;
  }
}

}  // namespace
