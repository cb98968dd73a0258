#include "doorkit/door_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/program.h"
#include "records/node_files.h"
#include "support/kit_call.h"
#include "support/machine_scope.h"
#include "support/manual_ticks.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// Start-up and shutdown of a local call over a temporary BBS tree on drive
// C:, headless, with a tick counter that moves only when told. Only the
// paths that return are run here; the fatal ones end the process and are
// run as whole processes in tests/e2e.
class StartDoorTest : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  void SetUp() override {
    test_support::startHeadlessConsole();
    std::string pattern = (fs::temp_directory_path() / "artdesk-kit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bbs");
    fs::create_directories(root_ / "door");
    setenv("ARTDESK_DRIVE_C", root_.c_str(), 1);
    setenv("SYSTEM", "C:\\BBS", 1);

    config_.setDoorDirectory("C:\\DOOR");
    config_.setCaptureDirectory("C:\\DOOR");
    info_.setCallerName("Ada Lovelace");
    info_.setSecondsLeft(5400);
    info_.setTerminalMode("ANS");
    info_.setLocalMode(true);

    test_support::useTime(&ticks_);
    dos::setWindow(1, 1, 80, dos::screenRows());
  }

  void TearDown() override {
    test_support::useTime(nullptr);
    fs::remove_all(root_);
  }

  void writeNodeFiles() {
    writeBytes(root_ / "bbs" / "CONFIG.3", config_.bytes.data(), config_.bytes.size());
    writeBytes(root_ / "door" / "QVDOOR.3", info_.bytes.data(), info_.bytes.size());
  }

  static void writeBytes(const fs::path& p, const std::uint8_t* data, std::size_t n) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(n));
  }

  static std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void startNode3() {
    static char program[] = "artdesk";
    static char node[] = "3";
    static char* argv[] = {program, node, nullptr};
    dos::setCommandLine(2, argv);
    startDoor();
  }

  fs::path root_;
  NodeConfig config_;
  DoorInfo info_;
  test_support::ManualTicks ticks_{1000};
};

TEST_F(StartDoorTest, WindowAndCursorFollowTheStatusBarFlag) {
  struct Case {
    const char* name;
    bool bar;
    int window_top;
    int cursor_column, cursor_row;  // window-relative, after start-up
  } cases[] = {
      // Bar off: the whole screen, and a line end from the row above puts
      // the cursor at column 1 of the row where it stood.
      {"status bar off", false, 1, 1, 12},
      // Bar on: the window starts at row 3 and the cursor keeps its place
      // on the screen.
      {"status bar on", true, 3, 17, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doorState() = DoorState{};
    info_.setStatusBarShown(c.bar);
    writeNodeFiles();
    dos::setWindow(1, 1, 80, dos::screenRows());
    dos::moveCursor(17, 12);

    startNode3();

    const dos::Window w = dos::currentWindow();
    EXPECT_EQ(w.left, 1);
    EXPECT_EQ(w.top, c.window_top);
    EXPECT_EQ(w.right, 80);
    EXPECT_EQ(w.bottom, dos::screenRows());
    EXPECT_EQ(dos::cursorColumn(), c.cursor_column);
    EXPECT_EQ(dos::cursorRow(), c.cursor_row);
    const DoorState& s = doorState();
    EXPECT_EQ(s.localColumn, 17);
    EXPECT_EQ(s.localRow, 12);
    EXPECT_EQ(s.bottomRow, dos::screenRows());
  }
}

TEST_F(StartDoorTest, ReadsBothRecordsAndStartsTheClocks) {
  writeNodeFiles();
  startNode3();
  const DoorState& s = doorState();
  EXPECT_EQ(s.nodeNumber, 3);
  EXPECT_EQ(s.bbsDirectory.view(), "C:\\BBS\\");
  EXPECT_EQ(s.nodeConfig.bytes, config_.bytes);
  EXPECT_EQ(s.doorInfo.bytes, info_.bytes);
  EXPECT_EQ(s.startTicks, 1000);
  EXPECT_EQ(s.lastKeyTicks, 1000);
  EXPECT_EQ(s.lastRefreshTicks, 1000);
  EXPECT_FALSE(s.warningGiven);
  EXPECT_FALSE(s.captureFile.isOpen());
  EXPECT_EQ(dos::fileAccessMode(), 2) << "back to the default after the CONFIG open";
}

TEST_F(StartDoorTest, GraphicsModeIsAnsOnlyForExactlyAns) {
  struct Case {
    const char* terminal_mode;
    const char* graphics_mode;
  } cases[] = {{"ANS", "ANS"}, {"ans", "ASC"}, {"", "ASC"}, {"AN", "ASC"}, {"ASC", "ASC"}};
  for (const auto& c : cases) {
    doorState() = DoorState{};
    info_.setTerminalMode(c.terminal_mode);
    writeNodeFiles();
    startNode3();
    EXPECT_EQ(doorState().graphicsMode.view(), c.graphics_mode) << c.terminal_mode;
  }
}

// Shutdown charges the ticks since start-up and writes the record back
// whole: only secondsLeft differs from what the BBS wrote.
TEST_F(StartDoorTest, EndDoorWritesTheSecondsLeft) {
  for (std::size_t i = 1000; i < 1400; ++i) info_.bytes[i] = static_cast<std::uint8_t>(i * 7);
  info_.setLocalMode(true);
  writeNodeFiles();
  startNode3();
  ticks_.advance(1092);  // 60 seconds
  endDoor(CallEnd::Quit);

  DoorInfo expected = info_;
  expected.setSecondsLeft(5400 - 60);
  const std::vector<std::uint8_t> written = readBytes(root_ / "door" / "QVDOOR.3");
  EXPECT_EQ(written, std::vector<std::uint8_t>(expected.bytes.begin(), expected.bytes.end()));
}

TEST_F(StartDoorTest, CaptureFileIsOpenWhileCaptureIsOn) {
  info_.setCaptureOn(true);
  writeNodeFiles();
  startNode3();
  EXPECT_TRUE(doorState().captureFile.isOpen());
  EXPECT_TRUE(fs::exists(root_ / "door" / "QVCAP3.CAP"));
  endDoor(CallEnd::Quit);
  EXPECT_FALSE(doorState().captureFile.isOpen());
}

}  // namespace
}  // namespace kit
