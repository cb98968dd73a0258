#include "doorkit/door_startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "dos/checked_file.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "dos/program.h"
#include "pc/video_memory.h"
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

// Before start-up, the COM port the call needs, from the same files by the
// same names; where the files do not say, nothing, and no screen or end
// (start-up shows its own later). The kit's state is not touched.
TEST_F(StartDoorTest, TheCallsComPortIsReadQuietlyBeforeStartUp) {
  enum class Spoil { kNothing, kNoConfig, kNoDoorInfo, kShortConfig, kShortDoorInfo };
  struct Case {
    const char* name;
    const char* argument;  // nullptr: none
    const char* system;    // nullptr: unset
    bool local;
    std::uint8_t com_port;
    Spoil spoil;
    std::optional<int> com;
  } cases[] = {
      {"a local call", "3", "C:\\BBS", true, 2, Spoil::kNothing, 0},
      {"a remote call on COM2", "3", "C:\\BBS", false, 2, Spoil::kNothing, 2},
      {"SYSTEM with its backslash, node $03", "$03", "C:\\BBS\\", false, 1, Spoil::kNothing, 1},
      {"a comPort no machine has, as stored", "3", "C:\\BBS", false, 9, Spoil::kNothing, 9},
      {"no argument", nullptr, "C:\\BBS", false, 1, Spoil::kNothing, std::nullopt},
      {"not a node number", "abc", "C:\\BBS", false, 1, Spoil::kNothing, std::nullopt},
      {"SYSTEM unset", "3", nullptr, false, 1, Spoil::kNothing, std::nullopt},
      {"no CONFIG", "3", "C:\\BBS", false, 1, Spoil::kNoConfig, std::nullopt},
      {"no QVDOOR", "3", "C:\\BBS", false, 1, Spoil::kNoDoorInfo, std::nullopt},
      {"CONFIG short of its record", "3", "C:\\BBS", false, 1, Spoil::kShortConfig, std::nullopt},
      {"QVDOOR short of its record", "3", "C:\\BBS", false, 1, Spoil::kShortDoorInfo, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doorState() = DoorState{};
    info_.setLocalMode(c.local);
    config_.setComPort(c.com_port);
    writeNodeFiles();
    if (c.spoil == Spoil::kNoConfig) fs::remove(root_ / "bbs" / "CONFIG.3");
    if (c.spoil == Spoil::kNoDoorInfo) fs::remove(root_ / "door" / "QVDOOR.3");
    if (c.spoil == Spoil::kShortConfig) fs::resize_file(root_ / "bbs" / "CONFIG.3", 9999);
    if (c.spoil == Spoil::kShortDoorInfo) fs::resize_file(root_ / "door" / "QVDOOR.3", 1452);
    if (c.system) {
      setenv("SYSTEM", c.system, 1);
    } else {
      unsetenv("SYSTEM");
    }
    static char program[] = "artdesk";
    std::string argument = c.argument ? c.argument : "";
    char* argv[] = {program, argument.data(), nullptr};
    dos::setCommandLine(c.argument ? 2 : 1, argv);
    const std::uint64_t screen_before = pc::videoGeneration();

    EXPECT_EQ(comPortOfTheCall(), c.com);

    EXPECT_EQ(pc::videoGeneration(), screen_before) << "something was shown";
    EXPECT_EQ(doorState().nodeNumber, 0);
    EXPECT_TRUE(doorState().bbsDirectory.empty());
  }
  setenv("SYSTEM", "C:\\BBS", 1);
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
