#include "term/display_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/checked_file.h"
#include "dos/console.h"
#include "dos/files.h"
#include "dos/video_bios.h"
#include "pc/video_memory.h"
#include "support/dos_testing.h"
#include "support/fake_caller_line.h"
#include "support/kit_call.h"
#include "term/output.h"

namespace kit {
namespace {

// What the caller receives for the More prompt answered with `answer`
// (ASCII mode: the prompt's 24 visible characters, the echoed answer, then
// both erased with BS blank BS, each BS expanded again on the line).
std::string more(const std::string& answer) {
  std::string s = "(Pause)...More(Y/n/ns)? " + answer;
  for (std::size_t i = 0; i < 24 + answer.size(); ++i) s += "\b \b \b \b";
  return s;
}

// Lines "1".."n", each with CR LF, and what showing them sends.
std::string numberedLines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += std::to_string(i) + "\r\n";
  return s;
}

// A remote call in ASCII mode over a fake port (so colour codes send
// nothing and the caller receives the plain text), display files on drive
// T:, an hour left on a clock that stands still, and the device bound as
// start-up binds it.
class DisplayFileTest : public test_support::KitCallTest<> {
 protected:
  void SetUp() override {
    KitCallTest::SetUp();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "artdesk-display-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("ARTDESK_DRIVE_T", root_.c_str(), 1);

    dos::moveCursor(1, 5);
    DoorState& s = doorState();
    s.doorInfo.setPageLength(24);
    s.port = &line_.port;
    s.graphicsMode.assign("ASC");
    s.localColumn = 1;
    s.localRow = 5;
  }

  void TearDown() override {
    KitCallTest::TearDown();
    unsetenv("ARTDESK_DRIVE_T");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(root_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
  test_support::FakeCallerLine line_;
};

TEST_F(DisplayFileTest, ShowsFilesLineByLineWithPagingAndBreaks) {
  const std::string line254(254, 'a');
  const std::string line255(255, 'b');
  const std::string line300 = std::string(255, 'c') + std::string(45, 'd');
  std::string lf_only;
  for (int i = 0; i < 40; ++i) lf_only += "lf line\n";  // 320 bytes, no CR

  struct Row {
    const char* name;
    std::string file;  // bytes of T:\SCREEN.TXT
    std::uint8_t page_length;
    bool local;                // local call: the caller's line is not looked at
    std::string local_keys;    // typed on the local keyboard before the display
    std::string caller_keys;   // typed by the caller before the display
    std::string sent;          // what reaches the caller (the capture file when local)
    std::uint8_t lines_shown;  // afterwards
    std::uint8_t stop;         // stopRequested afterwards
    std::string local_left;    // keys still waiting afterwards
    std::string caller_left;
  };
  const Row rows[] = {
      {"zero bytes: one empty line", "", 24, false, "", "", "\r\n", 1, 0, "", ""},
      {"final CR LF adds no empty line", "one\r\ntwo\r\n", 24, false, "", "", "one\r\ntwo\r\n", 2,
       0, "", ""},
      {"last line without CR LF gets one", "one\r\ntwo", 24, false, "", "", "one\r\ntwo\r\n", 2, 0,
       "", ""},
      {"CR alone ends a line", "one\rtwo\r", 24, false, "", "", "one\r\ntwo\r\n", 2, 0, "", ""},
      {"Ctrl-Z ends the data", "one\r\ntw\x1Ao\r\nthree\r\n", 24, false, "", "", "one\r\ntw\r\n", 2,
       0, "", ""},
      {"LF-only: one line of 255, the rest skipped", lf_only + "\rlast\r\n", 24, false, "", "",
       lf_only.substr(0, 255) + "last\r\n", 2, 0, "", ""},
      {"254 characters get only the CR", line254 + "\r\n", 24, false, "", "", line254 + "\r", 1, 0,
       "", ""},
      {"255 characters go out without a line end", line255 + "\r\nx", 24, false, "", "",
       line255 + "x\r\n", 2, 0, "", ""},
      {"a longer line is cut at 255", line300 + "\r\nx", 24, false, "", "",
       std::string(255, 'c') + "x\r\n", 2, 0, "", ""},
      {"page length 0: More after every line", "one\r\ntwo\r\n", 0, false, "\r\r", "",
       "one\r\n" + more("") + "two\r\n" + more(""), 0, 0, "", ""},
      {"page length 9: Ctrl-C is never polled", numberedLines(1, 18), 9, false, "\x03\r\r", "",
       numberedLines(1, 9) + more("") + numberedLines(10, 18) + more(""), 0, 0, "", ""},
      {"local Ctrl-C taken at the 11th line", numberedLines(1, 15), 24, false, "a\x03", "",
       numberedLines(1, 11), 11, 1, "", ""},
      {"caller's Ctrl-C taken at the 10th line", numberedLines(1, 15), 24, false, "", "\x03x",
       numberedLines(1, 10), 10, 1, "", "x"},
      {"a local key in the same poll drops the caller's Ctrl-C", numberedLines(1, 12), 24, false,
       "z", "\x03", numberedLines(1, 12), 12, 0, "", ""},
      {"local call: the caller's line is not polled", numberedLines(1, 12), 24, true, "", "\x03",
       numberedLines(1, 12), 12, 0, "", "\x03"},
      {"N at the More prompt ends without another line", numberedLines(1, 5), 2, false, "n\rq", "",
       numberedLines(1, 2) + more("n"), 0, 1, "q", ""},
      {"NS: no More prompt for the rest of the display", numberedLines(1, 6), 2, false, "ns\rq", "",
       numberedLines(1, 2) + more("ns") + numberedLines(3, 6), 4, 0, "q", ""},
      // The More prompt's key reads take 3 of the caller's 250 characters;
      // the rest are polled from line 12 on, so the Ctrl-C is taken at line
      // 259, where a count that wrapped to 0 at line 258 would not poll.
      {"after NS the count stops at 255 and the Ctrl-C poll goes on", numberedLines(1, 300), 2,
       false, "ns\r", std::string(250, 'x') + "\x03",
       numberedLines(1, 2) + more("ns") + numberedLines(3, 259), 255, 1, "", ""},
      {"type-ahead survives a file of 9 lines", numberedLines(1, 9), 24, false, "xy", "z",
       numberedLines(1, 9), 9, 0, "xy", "z"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("SCREEN.TXT", row.file);
    DoorState& s = doorState();
    s.doorInfo.setPageLength(row.page_length);
    s.doorInfo.setLocalMode(row.local);
    if (row.local) {
      s.doorInfo.setCaptureOn(true);
      s.captureFile.create("T:\\QVCAP1.CAP");
    }
    s.stopRequested = 1;  // a display starts with both flags clear
    s.nonStopRequested = 1;
    line_.sent.clear();
    line_.typed = row.caller_keys;
    test_support::pushLocalKeys(row.local_keys);

    showDisplayFile("t:\\screen.txt");  // DOS names: any letter case

    if (row.local) {
      s.captureFile.close();
      s.doorInfo.setCaptureOn(false);
      EXPECT_EQ(line_.sent, "");
      EXPECT_EQ(read("QVCAP1.CAP"), row.sent);
    } else {
      EXPECT_EQ(line_.sent, row.sent);
    }
    EXPECT_EQ(s.linesShown, row.lines_shown);
    EXPECT_EQ(s.stopRequested, row.stop);
    EXPECT_EQ(localKeysLeft(), row.local_left);
    EXPECT_EQ(line_.typed, row.caller_left);
    EXPECT_EQ(dos::fileAccessMode(), dos::access::kReadWrite);
    EXPECT_TRUE(dos::hardwareCursor().visible);
  }
}

TEST_F(DisplayFileTest, NameThatIsNoFileSendsNothingAndChangesNothing) {
  std::filesystem::create_directories(root_ + "/SCREENS");
  const char* names[] = {"T:\\MISSING.TXT", "T:\\SCREENS", "T:\\NODIR\\SCREEN.TXT"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    DoorState& s = doorState();
    hideCursor();
    s.linesShown = 7;
    s.stopRequested = 1;
    s.localRow = 1;
    s.doorInfo.setStatusBarShown(true);
    line_.sent.clear();
    showDisplayFile(name);
    EXPECT_EQ(line_.sent, "");
    EXPECT_FALSE(dos::hardwareCursor().visible);
    EXPECT_EQ(s.linesShown, 7);
    EXPECT_EQ(s.stopRequested, 1);
    EXPECT_EQ(s.localRow, 1);
  }
}

TEST_F(DisplayFileTest, WithTheStatusBarShownTheLocalEchoStartsOnRow3) {
  dos::setWindow(1, 3, 80, dos::screenRows());
  DoorState& s = doorState();
  s.doorInfo.setStatusBarShown(true);
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    pc::resetVideoMemory(dos::screenRows());
    s.localColumn = 1;
    s.localRow = static_cast<std::uint8_t>(row);
    write("SCREEN.TXT", "Hi\r\n");
    showDisplayFile("T:\\SCREEN.TXT");
    const auto cells = pc::textCells();
    EXPECT_EQ(cells[2 * 80] & 0xFF, 'H');  // row 3, column 1
    EXPECT_EQ(cells[2 * 80 + 1] & 0xFF, 'i');
    EXPECT_NE(cells[static_cast<std::size_t>((row - 1) * 80)] & 0xFF, 'H');
    EXPECT_EQ(s.localRow, 4);
    EXPECT_EQ(dos::hardwareCursor().row, 4);
  }
}

// The kernel's sysctl files refuse write access even to root, so this file
// is read-only for every user the tests run as.
TEST_F(DisplayFileTest, ReadOnlyDisplayFileIsShown) {
  setenv("ARTDESK_DRIVE_P", "/proc/sys/kernel", 1);
  dos::Handle handle = 0;
  ASSERT_NE(dos::openFile("P:\\ostype", dos::access::kReadWrite, handle), dos::error::kNone)
      << "the fixture file must refuse read/write access";
  std::ifstream in("/proc/sys/kernel/ostype", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());

  showDisplayFile("P:\\ostype");
  unsetenv("ARTDESK_DRIVE_P");
  // Its LF line end is no line end to the reader.
  EXPECT_EQ(line_.sent, text + "\r\n");
  EXPECT_EQ(doorState().linesShown, 1);
}

// The device's own 128-byte buffer, refilled from the file as it is read:
// the line rules hold across the buffer's edges.
TEST_F(DisplayFileTest, DeviceReadsLinesAcrossItsBufferEdges) {
  const std::string a127(127, 'a');
  const std::string b300(300, 'b');
  struct Row {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
  } rows[] = {
      {"LF of CR LF in the next block", a127 + "\r\nnext", {a127, "next"}},
      {"Ctrl-Z at the start of a block", a127 + "\r" + "\x1A" + "rest", {a127}},
      {"long line cut, its rest skipped over two fills",
       b300 + "\r\nend\r\n",
       {std::string(255, 'b'), "end"}},
      {"empty file: one empty line", "", {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write("LINES.TXT", row.file);
    SharedTextFile file;
    assignSharedText(file, "T:\\LINES.TXT");
    openSharedText(file);
    EXPECT_EQ(file.state, SharedTextState::Input);
    std::vector<std::string> lines;
    do {
      lines.push_back(readSharedText(file).str());
    } while (!sharedTextAtEnd(file));
    EXPECT_EQ(lines, row.lines);
    closeSharedText(file);
    EXPECT_EQ(file.state, SharedTextState::Closed);
    EXPECT_EQ(file.handle, SharedTextFile::kNoHandle);
  }
}

}  // namespace
}  // namespace kit
