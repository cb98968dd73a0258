// The caller's port on a fresh machine: the node record's port settings
// reach the serial layer, the line is set to the call's speed, and the port
// is given back with DTR up.
#include "doorkit/callers_port.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "doorkit/door_state.h"
#include "pc/board.h"
#include "pc/io_bus.h"
#include "pc/uart_registers.h"
#include "serial/port_ops.h"
#include "serial/port_status.h"
#include "serial/uart_driver.h"
#include "support/kit_call.h"
#include "support/scripted_line.h"

namespace kit {
namespace {

namespace uart = pc::uart;

// A remote call's door state over a machine with COM2 on a scripted line
// and the serial layer started as the program starts it.
class CallersPortTest : public test_support::KitCallTest<> {
 protected:
  void SetUp() override {
    KitCallTest::SetUp();
    serial::initPortInterface();
    serial::initUartLayer();
    board_.attachComPort(2, line_);
    DoorState& s = doorState();
    s.doorInfo.setLocalMode(false);
    s.nodeConfig.setComPort(2);
  }
  void TearDown() override {
    DoorState& s = doorState();
    if (s.port != nullptr) serial::PortOps.closePort(s.port);
    // The line goes before the machine (the base's): its UART first.
    board_.shutDownLines(0);
    KitCallTest::TearDown();
  }

  pc::Board& board_ = machine_.board();
  test_support::ScriptedLine line_;
};

TEST_F(CallersPortTest, TheNodeRecordsAddressTextsAndTheCallsSpeed) {
  struct Row {
    const char* name;
    const char* address;  // comAddressText
    const char* vector;   // comVectorText
    std::int32_t baud;
    std::uint32_t line_baud;  // what the line was set to (0: never set)
  } rows[] = {
      {"hexadecimal address", "$2F8", "$0B", 38400, 38400},
      {"decimal address", "760", "11", 2400, 2400},
      {"empty texts keep the defaults", "", "", 19200, 19200},
      {"a text that is no number keeps the default", "COM2", "x", 9600, 9600},
      // Speed 0 keeps the divisor: only the frame is set (8N1), at the
      // speed the UART had from power-up.
      {"speed 0 keeps the UART's", "", "", 0, 115200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DoorState& s = doorState();
    s.nodeConfig.setComAddressText(row.address);
    s.nodeConfig.setComVectorText(row.vector);
    s.doorInfo.setBaudRate(row.baud);
    bringUpPort();
    ASSERT_NE(s.port, nullptr);
    EXPECT_EQ(s.port->base, 0x2F8);
    EXPECT_EQ(s.port->vector, 0x0B);
    EXPECT_EQ(s.portIndex, 1);
    EXPECT_EQ(s.port->rxSize, kCallOpenRxBytes);
    EXPECT_EQ(s.port->txSize, kCallOpenTxBytes);
    EXPECT_EQ(s.port->options & 0x30, 0) << "closing keeps the UART's lines";
    EXPECT_TRUE(line_.dtr());
    EXPECT_TRUE(line_.rts());
    EXPECT_EQ(pc::inPort(0x2F8 + uart::kLcr), 0x03) << "8 data bits, no parity, 1 stop bit";
    if (row.baud != 0) {
      ASSERT_TRUE(line_.settings());
      EXPECT_EQ(line_.settings()->baud, row.line_baud);
    }

    releasePort();
    EXPECT_EQ(s.port, nullptr);
    EXPECT_TRUE(line_.dtr()) << "the caller stays connected to the BBS";
    EXPECT_FALSE(line_.hungUp());
    EXPECT_EQ(pc::inPort(0x2F8 + uart::kMcr), uart::kMcrDtr | uart::kMcrRts) << "OUT2 cleared";
  }
}

TEST_F(CallersPortTest, ReleaseSendsWhatIsQueuedFirst) {
  bringUpPort();
  DoorState& s = doorState();
  for (char c : std::string("Goodbye"))
    serial::PortOps.putChar(s.port, static_cast<std::uint8_t>(c));
  releasePort();
  EXPECT_EQ(line_.takeSent(), "Goodbye");
}

TEST_F(CallersPortTest, AFailedOpeningIsOneLineAndTheEnd) {
  struct Row {
    const char* name;
    std::uint8_t com;
    const char* address;
    // On stderr before the screen's line: why the node's port has no line
    // (none for COM2, which has one here, at another address).
    std::string sysop_line;
  } rows[] = {
      {"no UART at the configured address", 2, "$3E8", ""},
      {"a COM port that is not mapped", 1, "",
       "ARTDESK_COM1 is not set; the node's files name COM1\n"},
      {"comPort 0", 0, "",
       "the machine has COM1 to COM8 \\(ARTDESK_COM1..ARTDESK_COM8\\); the node's files name "
       "COM0\n"},
      {"comPort 9", 9, "",
       "the machine has COM1 to COM8 \\(ARTDESK_COM1..ARTDESK_COM8\\); the node's files name "
       "COM9\n"},
  };
  unsetenv("ARTDESK_COM1");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    doorState().nodeConfig.setComPort(row.com);
    doorState().nodeConfig.setComAddressText(row.address);
    // The stderr copy (nobody watches the screen here) is UTF-8: ■ is U+25A0.
    EXPECT_EXIT(bringUpPort(), ::testing::ExitedWithCode(0),
                "^" + row.sysop_line + "\xE2\x96\xA0 Failed to open port: 8906\n$");
  }
}

TEST_F(CallersPortTest, ALocalCallTouchesNoSerialOperation) {
  doorState().doorInfo.setLocalMode(true);
  serial::initPortInterface();  // every operation a stub again
  serial::PortStatus = 0;
  bringUpPort();
  reopenPort();
  releasePort();
  EXPECT_EQ(serial::PortStatus, 0) << "a stub would have left 8905";
  EXPECT_EQ(doorState().port, nullptr);
  EXPECT_EQ(line_.modemControlCalls(), 1) << "only the UART's power-up";
}

}  // namespace
}  // namespace kit
