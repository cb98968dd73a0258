// The machine as a whole: the interrupt flag and where interrupts are
// delivered, the UARTs of the mapped COM ports wired to the 8259s, and the
// COM port settings.
#include "pc/board.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/socket_line.h"
#include "pc/cpu.h"
#include "pc/interrupt_vectors.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"
#include "pc/poll.h"
#include "pc/uart_registers.h"
#include "support/machine_scope.h"
#include "support/scripted_line.h"

namespace pc {
namespace {

// What the handlers below saw; one test at a time uses them.
struct Seen {
  std::vector<std::string> order;
  int depth = 0;
  int deepest = 0;
  bool flag_on_inside = true;
};
Seen seen;

void endOfInterrupt() { outPort(pic::kFirstCommand, pic::kNonSpecificEoi); }

void irq5Handler() {
  ++seen.depth;
  seen.deepest = std::max(seen.deepest, seen.depth);
  seen.flag_on_inside = interruptsEnabled();
  seen.order.push_back("irq5");
  // A higher request comes in while this one is served, and the handler
  // even turns interrupts on and reaches the bus: no nesting happens.
  currentBoard().controllers().setIrqLevel(3, true);
  enableInterrupts();
  inPort(0x80);
  disableInterrupts();
  endOfInterrupt();
  --seen.depth;
}

void irq3Handler() {
  seen.order.push_back("irq3");
  currentBoard().controllers().setIrqLevel(3, false);
  endOfInterrupt();
}

void comHandler() {
  seen.order.push_back("com");
  endOfInterrupt();
}

// A fresh machine with IRQ 3 and 5 open and their handlers installed.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seen = Seen{};
    setInterruptVector(irqVector(5), &irq5Handler);
    setInterruptVector(irqVector(3), &irq3Handler);
    outPort(pic::kFirstData, 0xD0);  // IRQ 0-3 and 5 open
  }
  void raise5() {
    board.controllers().setIrqLevel(5, false);
    board.controllers().setIrqLevel(5, true);
  }

  test_support::MachineScope machine_;
  Board& board = machine_.board();
};

TEST_F(BoardTest, InterruptsAreDeliveredOnlyWhereTheFlagAllows) {
  const std::vector<std::string> both = {"irq5", "irq3"};
  // With the flag off a latched request waits through poll points and port
  // accesses; turning the flag back on delivers it.
  EXPECT_TRUE(disableInterrupts());
  raise5();
  pollPoint();
  inPort(0x80);
  EXPECT_TRUE(seen.order.empty());
  enableInterrupts();
  EXPECT_EQ(seen.order, both) << "the flag coming back on";

  // A guard's end is the flag coming back on.
  seen.order.clear();
  {
    InterruptsOff guard;
    raise5();
  }
  EXPECT_EQ(seen.order, both) << "the end of InterruptsOff";

  // With the flag on, a request latched by a device is delivered by the
  // next port access, or the next poll point.
  seen.order.clear();
  raise5();
  EXPECT_TRUE(seen.order.empty()) << "latching alone delivers nothing";
  outPort(0x80, 0);
  EXPECT_EQ(seen.order, both) << "a port access";
  seen.order.clear();
  raise5();
  pollPoint();
  EXPECT_EQ(seen.order, both) << "a poll point";
}

TEST_F(BoardTest, AHandlerRunsWithTheFlagOffAndIsNeverReentered) {
  raise5();
  pollPoint();
  EXPECT_EQ(seen.deepest, 1) << "the higher IRQ 3 waited for the IRET";
  EXPECT_FALSE(seen.flag_on_inside);
  EXPECT_EQ(seen.order, (std::vector<std::string>{"irq5", "irq3"}));
  EXPECT_TRUE(interruptsEnabled());
  EXPECT_EQ(board.interruptsDelivered(), 2u);
}

TEST_F(BoardTest, TheBiosHandlersOnlyAcknowledge) {
  test_support::powerUpVectors();
  outPort(pic::kSecondData, 0xFB);  // IRQ 10 open on the second controller
  board.controllers().setIrqLevel(10, true);
  pollPoint();
  EXPECT_EQ(board.interruptsDelivered(), 1u);
  outPort(pic::kSecondCommand, pic::kOcw3 | pic::kOcw3ReadRegister | pic::kOcw3ReadIsr);
  outPort(pic::kFirstCommand, pic::kOcw3 | pic::kOcw3ReadRegister | pic::kOcw3ReadIsr);
  EXPECT_EQ(inPort(pic::kSecondCommand), 0) << "both controllers were sent their EOI";
  EXPECT_EQ(inPort(pic::kFirstCommand), 0);
}

TEST_F(BoardTest, AMappedComPortsUartAnswersAndInterrupts) {
  EXPECT_EQ(inPort(0x3F8 + uart::kIer), 0xFF) << "nothing at COM1 before it is mapped";
  test_support::ScriptedLine line;
  board.attachComPort(1, line);
  EXPECT_EQ(inPort(0x3F8 + uart::kIer), 0x00);
  EXPECT_EQ(inPort(0x2F8 + uart::kIer), 0xFF) << "COM2 is not mapped";
  EXPECT_EQ(board.line(1), &line);
  EXPECT_EQ(board.uart(2), nullptr);

  setInterruptVector(irqVector(4), &comHandler);
  outPort(pic::kFirstData, 0xC0);
  outPort(0x3F8 + uart::kIer, uart::kIerReceivedData);
  line.feed("k");
  pollPoint();
  EXPECT_TRUE(seen.order.empty()) << "OUT2 off: the UART's IRQ line stays low";
  outPort(0x3F8 + uart::kMcr, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
  EXPECT_EQ(seen.order, std::vector<std::string>{"com"});
  EXPECT_EQ(inPort(0x3F8 + uart::kRbr), 'k');
  EXPECT_TRUE(board.takeLineActivity());
  EXPECT_FALSE(board.takeLineActivity());
}

TEST_F(BoardTest, ComPortsSharingAnIrqDriveItTogether) {
  test_support::ScriptedLine com1, com3;
  board.attachComPort(1, com1);
  board.attachComPort(3, com3);  // 3E8h, IRQ 4 as well
  setInterruptVector(irqVector(4), &comHandler);
  outPort(pic::kFirstData, 0xC0);
  for (std::uint16_t base : {std::uint16_t{0x3F8}, std::uint16_t{0x3E8}}) {
    outPort(base + uart::kIer, uart::kIerReceivedData);
    outPort(base + uart::kMcr, uart::kMcrOut2);
  }
  com1.feed("a");
  pollPoint();
  EXPECT_EQ(seen.order.size(), 1u);
  com3.feed("b");
  pollPoint();
  EXPECT_EQ(seen.order.size(), 1u) << "the line is already high: no new edge";
  inPort(0x3F8);
  inPort(0x3E8);  // both read: the line falls
  com3.feed("c");
  pollPoint();
  EXPECT_EQ(seen.order.size(), 2u);
}

TEST_F(BoardTest, AHangUpDropsTheCarrierOfEveryLine) {
  test_support::ScriptedLine com1, com2;
  board.attachComPort(1, com1);
  board.attachComPort(2, com2);
  pollPoint();
  inPort(0x3F8 + uart::kMsr);
  inPort(0x2F8 + uart::kMsr);
  board.hangUpLines();
  pollPoint();
  EXPECT_TRUE(com1.hungUp());
  EXPECT_TRUE(com2.hungUp());
  EXPECT_EQ(inPort(0x3F8 + uart::kMsr) & (uart::kMsrDcd | uart::kMsrDcdChanged),
            uart::kMsrDcdChanged);
  EXPECT_EQ(inPort(0x2F8 + uart::kMsr) & (uart::kMsrDcd | uart::kMsrDcdChanged),
            uart::kMsrDcdChanged);
}

// A stdio line whose output is a pipe of its own (not the input's
// descriptor) has nothing to wake the wait on writable; the output it still
// holds at the end must leave all the same, while the reader takes it.
TEST_F(BoardTest, TheLastOutputOfAStdioLineOnTwoPipesLeavesAtTheEnd) {
  int in[2];
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[1], F_SETPIPE_SZ, 4096);  // the kernel takes only a little
  std::string error;
  std::unique_ptr<host::Line> line = host::openStdioLine(in[0], out[1], error);
  ASSERT_NE(line, nullptr) << error;
  constexpr std::size_t kBytes = 40000;
  for (std::size_t i = 0; i < kBytes; ++i) line->send(static_cast<std::uint8_t>('a' + i % 26));
  line->pump();
  ASSERT_TRUE(line->outputQueued()) << "the pipe took it all: nothing left for the end";
  board.attachComPort(1, std::move(line));

  std::size_t received = 0;
  std::thread reader([&] {
    // The reader comes late, as a slow caller does, and then takes all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char buffer[4096];
    pollfd p{out[0], POLLIN, 0};
    while (received < kBytes && poll(&p, 1, 30000) > 0) {
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received += static_cast<std::size_t>(n);
    }
  });
  board.shutDownLines(30000);
  close(out[1]);  // a shutdown that dropped bytes ends the reader's wait
  reader.join();
  EXPECT_EQ(received, kBytes);
  for (int fd : {in[0], in[1], out[0]}) close(fd);
}

// ARTDESK_COM1..8 as the process's environment gives them.
class ComSettingTest : public BoardTest {
 protected:
  void TearDown() override {
    for (int com = 1; com <= 8; ++com) unsetenv(("ARTDESK_COM" + std::to_string(com)).c_str());
  }
};

TEST_F(ComSettingTest, ABadSettingIsOneLineNamingIt) {
  struct Row {
    int com;
    const char* value;
  } rows[] = {
      {3, "telnet,stdio"},
      {1, "stdio,telent"},
      {8, "listen:127.0.0.1:99999"},
  };
  for (const Row& row : rows) {
    const std::string variable = "ARTDESK_COM" + std::to_string(row.com);
    setenv(variable.c_str(), row.value, 1);
    const std::optional<std::string> error = mapComPortFromEnvironment(row.com);
    ASSERT_TRUE(error) << variable << "=" << row.value;
    EXPECT_EQ(error->rfind(variable + ": ", 0), 0u) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    EXPECT_EQ(board.uart(row.com), nullptr) << variable;
    unsetenv(variable.c_str());
  }
}

// Only the port asked for is mapped: another port's setting, however good,
// opens nothing (its listener is never bound).
TEST_F(ComSettingTest, OnlyTheNamedPortIsMapped) {
  setenv("ARTDESK_COM2", "listen:127.0.0.1:0", 1);
  ASSERT_EQ(mapComPortFromEnvironment(1), std::nullopt);
  for (int com = 1; com <= 8; ++com) EXPECT_EQ(board.uart(com), nullptr) << "COM" << com;
  EXPECT_TRUE(board.wakeFds().empty());
  ASSERT_EQ(mapComPortFromEnvironment(2), std::nullopt);
  EXPECT_NE(board.uart(2), nullptr);
  EXPECT_EQ(board.comPortsAwaitingCallers(), std::vector<int>{2});
  board.shutDownLines(100);
}

TEST_F(ComSettingTest, AnInheritedSocketIsACallersLine) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  setenv("ARTDESK_COM2", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  ASSERT_EQ(mapComPortFromEnvironment(2), std::nullopt);
  ASSERT_NE(board.uart(2), nullptr);
  EXPECT_FALSE(board.stdioTaken());
  const std::vector<host::WakeFd> fds = board.wakeFds();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].fd, pair[0]);

  ASSERT_EQ(send(pair[1], "hi", 2, MSG_NOSIGNAL), 2);
  pollPoint();
  EXPECT_NE(inPort(0x2F8 + uart::kLsr) & uart::kLsrDataReady, 0);
  EXPECT_EQ(inPort(0x2F8 + uart::kRbr), 'h');
  outPort(0x2F8 + uart::kThr, 'y');
  pollPoint();
  char got = 0;
  EXPECT_EQ(read(pair[1], &got, 1), 1);
  EXPECT_EQ(got, 'y');
  board.shutDownLines(100);
  EXPECT_EQ(board.uart(2), nullptr);
  close(pair[1]);
}

}  // namespace
}  // namespace pc
