/*
 * Exercises the serial port interface without a driver, and the closing of ports still open at
 * program end. initPortInterface sets up the shared state: the PortOps table gets stubs that
 * report through PortStatus, and portSlots is emptied. The later tests put records with their own
 * close procedures into the slots, where closeAllPorts finds them and passes the slot itself as
 * the handle. Since table, slots and status are global, the fixture resets them around its tests.
 */
#include "serial/port_ops.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "dos/program.h"

namespace serial {
namespace {

// Each test starts from the start-up state: stubs in the table, no port.
class PortInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { initPortInterface(); }
  void TearDown() override {
    // Slots may still point at records on the finished test's stack. Emptying them keeps the exit
    // step from following those pointers.
    portSlots.fill(nullptr);
    PortStatus = 0;
  }
};

TEST_F(PortInterfaceTest, EveryStubAnswersNotSupported) {
  PortRecord record;
  // Kept apart from port because the open and close entries take the handle by reference and could
  // change it; the end of the test checks that they did not.
  PortRecord* handle = &record;
  PortRecord* port = &record;
  std::int32_t baud = 0;
  std::uint8_t byte = 0;
  bool flag = false, flag2 = false;
  std::uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  UartState state;
  using Result = std::optional<int>;
  // Stands for an entry that returns nothing: the comma expressions below make the call first and
  // then yield this value.
  const Result none;
  // Entry numbers jump from 18 to 20 because entry 19 is a null pointer at this stage, and calling
  // it would crash.
  struct Row {
    int entry;
    const char* name;
    std::function<Result()> call;
  } rows[] = {
      {1, "openPortWithLine",
       [&] { return PortOps.openPortWithLine(handle, 0, 2400, 0, 8, 1, 100, 100, 0x40), none; }},
      {2, "openPort", [&] { return PortOps.openPort(handle, 0, 100, 100), none; }},
      {3, "closePort", [&] { return PortOps.closePort(handle), none; }},
      {4, "setLine", [&] { return PortOps.setLine(port, 2400, 0, 8, 1), none; }},
      {5, "getLine", [&] { return PortOps.getLine(port, baud, byte, byte, byte, true), none; }},
      {6, "setDtrRts", [&] { return PortOps.setDtrRts(port, true, true), none; }},
      {7, "getDtrRts", [&] { return PortOps.getDtrRts(port, flag, flag2), none; }},
      {8, "getChar", [&] { return PortOps.getChar(port, byte), none; }},
      {9, "peekChar", [&] { return PortOps.peekChar(port, byte, 1), none; }},
      {10, "putChar", [&] { return PortOps.putChar(port, 'A'), none; }},
      {11, "startTransmit", [&] { return PortOps.startTransmit(port), none; }},
      {12, "charReady", [&] { return Result(PortOps.charReady(port)); }},
      {13, "canSend", [&] { return Result(PortOps.canSend(port)); }},
      {14, "sendBreak", [&] { return PortOps.sendBreak(port), none; }},
      {15, "activatePort", [&] { return PortOps.activatePort(port, true), none; }},
      {16, "deactivatePort", [&] { return PortOps.deactivatePort(port, true), none; }},
      {17, "saveUartState", [&] { return PortOps.saveUartState(port, state), none; }},
      {18, "restoreUartState", [&] { return PortOps.restoreUartState(port, state), none; }},
      {20, "readLineStatus", [&] { return Result(PortOps.readLineStatus(port)); }},
      {21, "modemStatusByte", [&] { return Result(PortOps.modemStatusByte(port)); }},
      {22, "setHardwareFlow", [&] { return PortOps.setHardwareFlow(port, true, 50, 20, 3), none; }},
      {23, "hardwareFlowState", [&] { return Result(PortOps.hardwareFlowState(port)); }},
      {24, "setSoftwareFlow", [&] { return PortOps.setSoftwareFlow(port, true, 50, 20, 3), none; }},
      {25, "softwareFlowState", [&] { return Result(PortOps.softwareFlowState(port)); }},
      {26, "setFlowChars", [&] { return PortOps.setFlowChars(port, 0x11, 0x13, true), none; }},
      {27, "bufferCounts", [&] { return PortOps.bufferCounts(port, w1, w2, w3, w4), none; }},
      {28, "flushBuffers", [&] { return PortOps.flushBuffers(port, true, true), none; }},
      {29, "setPortDefaults", [&] { return PortOps.setPortDefaults(0, 0x3F8, 4, 0x0C), none; }},
      {30, "putCharHook", [&] { return PortOps.putCharHook(port, 'A'), none; }},
  };
  // The record's fields are made non-zero so a stub that answered from the
  // record instead of 0 would show.
  record.rxCount = record.rxSize = 5;
  record.msr = record.lsr = 0xFF;
  record.swFlowMode = record.rxLineMask = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "entry " << row.entry << " " << row.name);
    // Without this preset a stub that sets no status would pass on the value left by the row
    // before it.
    PortStatus = 1;
    const Result result = row.call();
    EXPECT_EQ(PortStatus, status::kNotSupported);
    // Filled just for entries that have an answer, such as charReady; those must answer 0 or
    // false.
    if (result) {
      EXPECT_EQ(*result, 0);
    }
  }
  EXPECT_EQ(handle, &record) << "a stub leaves the handle alone";
  EXPECT_EQ(PortOps.reportError, nullptr) << "entry 19 stays empty until a driver installs";
}

TEST_F(PortInterfaceTest, StartUpEmptiesEverySlot) {
  PortRecord record;
  // portSlot counts from 1 and portSlots from 0, so these two lines fill the first and the last
  // element.
  portSlot(1) = &record;
  portSlot(kPortSlotCount) = &record;
  // A second call has to clear slots that are in use, not merely set up a fresh array.
  initPortInterface();
  for (std::size_t i = 0; i < portSlots.size(); ++i)
    EXPECT_EQ(portSlots[i], nullptr) << "slot " << i + 1;
}

// A close procedure that logs which slot it closed and whether the handle it
// was given is the slot itself, then empties handle and slot as closePort does.
struct CloseLog {
  std::uint8_t slot;
  bool handle_is_slot;
  bool operator==(const CloseLog&) const = default;
};
// Global because a close procedure gets the handle and no other context.
std::vector<CloseLog> closes;

void fakeClose(PortRecord*& handle) {
  // Copied before anything is emptied. When handle is the slot itself, clearing the slot also
  // nulls handle, and reading handle->slot after that would go through a null pointer.
  const std::uint8_t slot = handle->slot;
  // Compares addresses, not values: true when the caller passed the array element itself.
  closes.push_back({slot, &handle == &portSlot(slot)});
  portSlot(slot) = nullptr;
  handle = nullptr;
}

TEST_F(PortInterfaceTest, ExitStepClosesRemainingPortsInSlotOrder) {
  closes.clear();
  PortRecord records[4];
  const std::uint8_t slots[4] = {5, 2, 36, 1};  // filled out of order
  for (int i = 0; i < 4; ++i) {
    records[i].slot = slots[i];
    records[i].closeProc = &fakeClose;
    portSlot(slots[i]) = &records[i];
  }
  // The caller closes the port in slot 2 itself, through its own handle.
  PortRecord* handle = &records[1];
  // Goes through a local variable, so the log says false for slot 2, while the slot is emptied all
  // the same.
  handle->closeProc(handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(portSlot(2), nullptr);

  closeAllPorts();
  // Slot 2 comes first from the call above; closeAllPorts then goes upwards through 1, 5 and 36,
  // whatever the order of filling, and skips the emptied slot 2.
  const std::vector<CloseLog> expected = {{2, false}, {1, true}, {5, true}, {36, true}};
  EXPECT_EQ(closes, expected);
  for (std::size_t i = 0; i < portSlots.size(); ++i)
    EXPECT_EQ(portSlots[i], nullptr) << "slot " << i + 1;

  closeAllPorts();
  EXPECT_EQ(closes.size(), expected.size()) << "nothing is closed twice";
}

void printingClose(PortRecord*& handle) {
  // Goes to stderr because that is the stream a death test matches its pattern against.
  std::fprintf(stderr, "closed slot %d\n", handle->slot);
  portSlot(handle->slot) = nullptr;
  handle = nullptr;
}

// The exit step is registered with the program's exit steps and runs before
// the steps registered earlier.
TEST(PortInterfaceDeathTest, ProgramEndClosesOpenPortsBeforeEarlierSteps) {
  // The block runs in a child process, so exitProgram ends that process and not the test run. Exit
  // steps run last registered first: the step added before initPortInterface prints second, and
  // the pattern fixes that order.
  EXPECT_EXIT(
      {
        dos::addExitStep([] { std::fputs("earlier step\n", stderr); });
        initPortInterface();
        static PortRecord record;
        record.slot = 3;
        record.closeProc = &printingClose;
        portSlot(3) = &record;
        dos::exitProgram(0);
      },
      testing::ExitedWithCode(0), "closed slot 3\nearlier step");
}

}  // namespace
}  // namespace serial
