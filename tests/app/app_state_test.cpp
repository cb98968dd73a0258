/*
 * Checks that start-up turns the files of one node into application state, and that a bad node
 * file ends the process with a numbered runtime error. The fixture keeps the two records it writes
 * to the scratch tree, and the first test compares the loaded state with those same bytes. SYSTEM
 * and the door state's node number are process-wide inputs, so each case sets what it needs before
 * the call under test.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_files.h"
#include "doorkit/door_state.h"
#include "dos/program.h"

namespace {

using app_test::artist;
using app_test::image;

class AppStateTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    std::filesystem::create_directories(path("BBS"));
  }
  void TearDown() override {
    unsetenv("SYSTEM");
    AppFiles::TearDown();
  }

  // CONFIG.<node> in C:\BBS and QVDOOR.<node> in C:\DOOR, named as the BBS
  // names them, with a few fields set and the rest of the bytes patterned.
  void writeNodeFiles(const std::string& node) {
    // The cast keeps the low byte, so byte 37 holds 259 - 256 = 3. These loops overwrite the whole
    // record and therefore run before the setters.
    for (std::size_t i = 0; i < config_.bytes.size(); ++i) {
      config_.bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    for (std::size_t i = 0; i < info_.bytes.size(); ++i) {
      info_.bytes[i] = static_cast<std::uint8_t>(i * 13);
    }
    config_.setDoorDirectory(app_test::kDoorDirectory);
    info_.setCallerName("Ann Vel");
    info_.setMessageDirectory(app_test::kMessageDirectory);
    write("BBS/CONFIG." + node, std::string(config_.bytes.begin(), config_.bytes.end()));
    write("DOOR/QVDOOR." + node, std::string(info_.bytes.begin(), info_.bytes.end()));
  }

  kit::NodeConfig config_;
  kit::DoorInfo info_;
};

TEST_F(AppStateTest, StartReadsBothNodeFilesNamedByTheKitsNodeNumber) {
  // The argument as typed is not what names the files: the number is.
  struct Row {
    const char* argument;
    std::uint8_t node;
    std::string system;  // SYSTEM, used as it stands
    const char* node_text;
  };
  const Row rows[] = {
      {"3", 3, "C:\\BBS", "3"},
      {"01", 1, "C:\\BBS\\", "1"},
      {"$0A", 10, "C:\\bbs", "10"},
      {"255", 255, root_ + "/BBS", "255"},
  };
  write("DOOR/Brackvel.Cnf", image(std::vector{artist("Old"), artist("New")}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument);
    // A fresh state for each row, so nothing loaded for the row before can satisfy the checks.
    app::appState() = app::AppState{};
    writeNodeFiles(row.node_text);
    setenv("SYSTEM", row.system.c_str(), 1);
    const char* argv[] = {"artdesk", row.argument, nullptr};
    dos::setCommandLine(2, const_cast<char**>(argv));
    kit::doorState().nodeNumber = row.node;

    app::startApplication();

    const app::AppState& state = app::appState();
    EXPECT_EQ(state.nodeText, row.node_text);
    EXPECT_EQ(state.appNodeConfig.bytes, config_.bytes);
    EXPECT_EQ(state.appDoorInfo.bytes, info_.bytes);
    EXPECT_EQ(state.appDoorInfo.callerName(), "Ann Vel");
    EXPECT_EQ(app::countArtists(state.roster), 2);
    EXPECT_TRUE(state.inputLine.empty());
  }
}

TEST_F(AppStateTest, NodeFileFailuresAreRuntimeErrors) {
  struct Row {
    const char* name;
    const char* remove;       // a file taken away, or nothing
    std::size_t config_size;  // bytes of CONFIG.1 left
    int code;
    const char* message;
  };
  const Row rows[] = {
      {"missing CONFIG", "BBS/CONFIG.1", 10000, 2,
       "Runtime error 2 at open C:\\\\BBS\\\\Config\\.1\\."},
      {"missing QVDOOR", "DOOR/QVDOOR.1", 10000, 2,
       "Runtime error 2 at open C:\\\\DOOR\\\\Qvdoor\\.1\\."},
      {"short CONFIG", nullptr, 9999, 100, "Runtime error 100 at read C:\\\\BBS\\\\Config\\.1\\."},
  };
  setenv("SYSTEM", "C:\\BBS", 1);
  for (const Row& row : rows) {
    // Written anew for each row, because the row before may have removed or shortened a file.
    writeNodeFiles("1");
    // Resizing comes before removing: resize_file throws when the file is not there.
    std::filesystem::resize_file(path("BBS/CONFIG.1"), row.config_size);
    if (row.remove != nullptr) std::filesystem::remove(path(row.remove));
    // The exit happens in a child process, so the loop goes on. The message is a regular
    // expression: four backslashes in the source match one in the output.
    EXPECT_EXIT(app::readNodeFiles("1"), ::testing::ExitedWithCode(row.code), row.message)
        << row.name;
  }
}

}  // namespace
