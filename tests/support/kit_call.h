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
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "doorkit/door_state.h"
#include "dos/clock.h"
#include "dos/console.h"
#include "pc/video_memory.h"
#include "serial/port_ops.h"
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

}  // namespace test_support
