// A call in progress for the tests of the door kit and the application.
//
// Each test gets a fresh machine (MachineScope: an empty local keyboard,
// blank video memory, no exit steps, the start-up state of the serial
// layer and the kit) on which the door's first start-up steps run: the
// headless console (no terminal is driven; the screen is the stand-in's
// video memory) with the whole-screen window, the port interface with
// every entry a stub, and the display file device. The DoorState has an
// hour left and the screen's last row as its bottom row, and ticks_ is the
// tick counter: it moves only when told. Graphics mode, page length, the
// cursor, the port and the rest of the call are each fixture's own.
//
// Base is the fixture's own base class, ::testing::Test or one derived
// from it; its SetUp runs first and its TearDown last.
//
// RemoteCallTest adds a remote call on node 3 over a FakeCallerLine with
// the carrier up: the bar's colours white on blue, the caller's name, the
// door's cursor at the top left, the tick counter at kCallStartTicks as
// the call's start and last key, and a temporary drive C: with a DOOR
// directory so that an end of the call can write QVDOOR.3. An end of the
// call throws CallEnded instead of leaving (callEndOf catches it). The
// graphics mode is each fixture's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "records/node_files.h"
#include "serial/port_ops.h"
#include "support/fake_caller_line.h"
#include "support/machine_scope.h"
#include "support/manual_ticks.h"
#include "term/display_file.h"

namespace test_support {

// The console without a terminal, at the default screen size.
inline void startHeadlessConsole() {
  setenv("ARTDESK_CONSOLE", "none", 1);
  unsetenv("ARTDESK_ROWS");
  dos::consoleStart();
}

// The two bytes the local keyboard gives for a key without a character:
// 0, then the scan code.
inline std::string extendedKey(std::uint8_t scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

// A cell of the 80-column screen (character and attribute), 1-based.
inline std::uint16_t cell(int column, int row) {
  return pc::textCells()[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
}

// `length` characters of a row from a column, without their attributes.
inline std::string screenText(int row, int column, int length) {
  std::string s;
  for (int x = column; x < column + length; ++x) s += static_cast<char>(cell(x, row) & 0xFF);
  return s;
}

template <typename Base = ::testing::Test>
class KitCallTest : public Base {
 protected:
  // In the constructor, so that a fixture's members made after it (a fake
  // caller's line taking PortOps entries) find the port interface started.
  KitCallTest() {
    startHeadlessConsole();
    serial::initPortInterface();
    kit::bindSharedTextDevice();
  }

  void SetUp() override {
    Base::SetUp();
    kit::DoorState& s = kit::doorState();
    s.doorInfo.setSecondsLeft(3600);
    s.bottomRow = static_cast<std::uint8_t>(dos::screenRows());
    test_support::useTime(&ticks_);
  }

  void TearDown() override {
    kit::doorState().captureFile.close();
    test_support::useTime(nullptr);
    Base::TearDown();
  }

  // Takes the keys still waiting on the local keyboard.
  static std::string localKeysLeft() {
    std::string left;
    while (dos::keyPressed()) left.push_back(dos::readKey());
    return left;
  }

  test_support::ManualTicks ticks_{1000};
  MachineScope machine_;
};

// What the end of a call throws in a RemoteCallTest.
struct CallEnded {
  kit::CallEnd reason;
};
inline void throwingCallExit(kit::CallEnd reason) { throw CallEnded{reason}; }

inline constexpr std::int32_t kCallStartTicks = 100000;

template <typename Base = ::testing::Test>
class RemoteCallTest : public KitCallTest<Base> {
 protected:
  void SetUp() override {
    KitCallTest<Base>::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "artdesk-call-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "door");
    setenv("ARTDESK_DRIVE_C", root_.c_str(), 1);
    kit::DoorState& s = kit::doorState();
    s.nodeNumber = 3;
    s.nodeConfig.setDoorDirectory("C:\\DOOR");
    s.nodeConfig.setBarForeground(15);
    s.nodeConfig.setBarBackground(1);
    s.doorInfo.setCallerName("Ada Lovelace");
    s.port = &line_.port;
    s.localColumn = 1;
    s.localRow = 1;
    this->ticks_.set(kCallStartTicks);
    s.startTicks = s.lastKeyTicks = s.lastRefreshTicks = kCallStartTicks;
    kit::setCallExit(&throwingCallExit);
  }

  void TearDown() override {
    kit::setCallExit(nullptr);
    KitCallTest<Base>::TearDown();
    std::filesystem::remove_all(root_);
  }

  // Runs `step`; the reason when the call ended in it.
  template <typename Step>
  static std::optional<kit::CallEnd> callEndOf(Step&& step) {
    try {
      step();
    } catch (const CallEnded& e) {
      return e.reason;
    }
    return std::nullopt;
  }

  // QVDOOR.3 as the end of the call wrote it.
  std::optional<records::DoorInfo> writtenDoorInfo() const {
    std::ifstream in(root_ / "door" / "QVDOOR.3", std::ios::binary);
    if (!in) return std::nullopt;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
    records::DoorInfo info;
    if (bytes.size() != info.bytes.size()) return std::nullopt;
    for (std::size_t i = 0; i < bytes.size(); ++i)
      info.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
    return info;
  }

  std::filesystem::path root_;
  FakeCallerLine line_;
};

}  // namespace test_support
