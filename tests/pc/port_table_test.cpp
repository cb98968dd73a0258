// The board's port table: who answers a port as devices come and go. A
// later registration wins where two overlap, removing one uncovers what it
// covered, and the board's own chips (the 8259 pair, a mapped UART) take
// part in the same order as registered handlers.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/board.h"
#include "pc/io_bus.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"
#include "support/machine_scope.h"
#include "support/scripted_line.h"

namespace pc {
namespace {

// A handler device that answers `tag` on reads and notes its writes.
struct Tagged {
  Tagged(std::uint16_t first, std::uint16_t count, std::uint8_t tag)
      : registration(
            first, count, [tag](std::uint16_t) { return tag; },
            [this](std::uint16_t port, std::uint8_t value) {
              writes.push_back({port, value});
            }) {}
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  PortRegistration registration;
};

TEST(PortTable, ALaterRangeWinsAndRemovingOneUncoversTheOther) {
  test_support::MachineScope machine;
  std::optional<Tagged> low(std::in_place, 0x300, 8, 0xA1);
  std::optional<Tagged> high(std::in_place, 0x304, 8, 0xB2);
  auto answers = [] {
    std::string text;
    for (std::uint16_t port = 0x2FF; port <= 0x30C; ++port) {
      text += inPort(port) == 0xA1 ? 'a' : inPort(port) == 0xB2 ? 'b' : '-';
    }
    return text;
  };
  EXPECT_EQ(answers(), "-aaaabbbbbbbb-");
  outPort(0x305, 7);
  EXPECT_TRUE(low->writes.empty());
  EXPECT_EQ(high->writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x305, 7}}));

  low.reset();
  EXPECT_EQ(answers(), "-----bbbbbbbb-") << "the later range keeps its ports";
  low.emplace(0x300, 8, 0xA1);
  EXPECT_EQ(answers(), "-aaaaaaaabbbb-") << "registered again, it is the later one";
  low.reset();
  EXPECT_EQ(answers(), "-----bbbbbbbb-");
  high.reset();
  EXPECT_EQ(answers(), "--------------");
  outPort(0x305, 7);  // nobody: ignored
}

TEST(PortTable, AHandlerOverAChipShadowsItUntilItGoes) {
  test_support::MachineScope machine;
  Board& board = machine.board();
  test_support::ScriptedLine line;
  board.attachComPort(1, line);
  outPort(0x3F8 + uart::kScr, 0x5A);
  std::optional<Tagged> over(std::in_place, 0x3FC, 2, 0xC3);  // MCR and LSR
  EXPECT_EQ(inPort(0x3F8 + uart::kScr), 0x5A) << "the UART keeps the ports not covered";
  EXPECT_EQ(inPort(0x3F8 + uart::kLsr), 0xC3);
  outPort(0x3F8 + uart::kMcr, 0x00);
  EXPECT_TRUE(line.dtr()) << "the write went to the handler, not the UART";
  over.reset();
  EXPECT_EQ(inPort(0x3F8 + uart::kLsr) & uart::kLsrThrEmpty, uart::kLsrThrEmpty);
  outPort(0x3F8 + uart::kMcr, 0x00);
  EXPECT_FALSE(line.dtr());

  std::optional<Tagged> pics(std::in_place, pic::kFirstCommand, 2, 0xD4);
  EXPECT_EQ(inPort(pic::kFirstData), 0xD4);
  pics.reset();
  EXPECT_EQ(inPort(pic::kFirstData), 0xF8) << "the power-up mask again";

  board.shutDownLines(0);
  EXPECT_EQ(inPort(0x3F8 + uart::kScr), 0xFF) << "no UART after the lines are shut down";
}

// A driver names a register as base and offset (inRegister, outRegister);
// the UART's block and port 20h's end of interrupt have their own short
// ways, which a handler over them must still take over.
TEST(PortTable, AHandlerOverAWholeUartOrPort20hTakesTheirRegisterAccesses) {
  test_support::MachineScope machine;
  Board& board = machine.board();
  test_support::ScriptedLine line;
  board.attachComPort(1, line);
  outRegister(0x3F8, uart::kScr, 0x5A);
  std::optional<Tagged> over(std::in_place, 0x3F8, 8, 0xC3);
  EXPECT_EQ(inRegister(0x3F8, uart::kScr), 0xC3);
  EXPECT_EQ(inPort(0x3F8 + uart::kScr), 0xC3);
  outRegister(0x3F8, uart::kMcr, 0x00);
  EXPECT_TRUE(line.dtr()) << "the write went to the handler, not the UART";
  over.reset();
  EXPECT_EQ(inRegister(0x3F8, uart::kScr), 0x5A) << "the UART again, its scratch byte kept";
  outRegister(0x3F8, uart::kMcr, 0x00);
  EXPECT_FALSE(line.dtr());
  EXPECT_EQ(inRegister(0x3F9, 6), 0x5A) << "a base off the block: port 3FFh's owner, SCR";

  // IRQ 4 in service, then an end of interrupt that a handler takes.
  outPort(pic::kFirstData, 0xE8);
  board.controllers().setIrqLevel(4, true);
  ASSERT_EQ(board.controllers().acknowledge(), std::optional<std::uint8_t>(0x0C));
  outPort(pic::kFirstCommand, pic::kOcw3 | pic::kOcw3ReadRegister | pic::kOcw3ReadIsr);
  std::optional<Tagged> command(std::in_place, pic::kFirstCommand, 1, 0xD4);
  outPort(pic::kFirstCommand, pic::kNonSpecificEoi);
  EXPECT_EQ(command->writes, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{
                                 {pic::kFirstCommand, pic::kNonSpecificEoi}}));
  command.reset();
  EXPECT_EQ(inPort(pic::kFirstCommand), 0x10) << "IRQ 4 still in service";
  outPort(pic::kFirstCommand, pic::kNonSpecificEoi);
  EXPECT_EQ(inPort(pic::kFirstCommand), 0x00);
}

TEST(PortTable, ARangeRunningPastTheLastPortEndsThere) {
  test_support::MachineScope machine;
  Tagged top(0xFFFE, 4, 0xE5);
  EXPECT_EQ(inPort(0xFFFF), 0xE5);
  EXPECT_EQ(inPort(0x0000), 0xFF) << "the range does not wrap to port 0";
  EXPECT_EQ(inPort(0x0001), 0xFF);
}

// A driver's routine finds its UART's registers once (Board::Registers,
// Board::UartBlock) and then makes its accesses through them: each reaches
// what in() and out() at base + offset reach, and a request an access
// raises is delivered after that access when the flag was on, as for in()
// and out(), and when the flag comes on when it was off.
int delivered_thr_interrupts = 0;
void countThrInterrupt() { ++delivered_thr_interrupts; }

TEST(PortTable, RegistersFoundOnceReachWhatThePortsReach) {
  enum class Way { kRegisters, kUartBlock };
  struct Case {
    const char* name;
    Way way;
    bool handler_over_block;
  } cases[] = {
      {"registers of a UART's block", Way::kRegisters, false},
      {"the UART block itself", Way::kUartBlock, false},
      {"registers of a block a handler took over", Way::kRegisters, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MachineScope machine;
    Board& board = machine.board();
    test_support::ScriptedLine line;
    board.attachComPort(1, line);
    std::optional<Tagged> over;
    if (c.handler_over_block) over.emplace(0x3F8, 8, 0xC3);

    const bool previous = board.disableInterrupts();
    std::uint8_t scratch = 0;
    if (c.way == Way::kUartBlock) {
      Uart16550* chip = board.uartBlockAt(0x3F8);
      ASSERT_NE(chip, nullptr);
      Board::UartBlock regs(board, *chip);
      regs.out(uart::kScr, 0x5A);
      scratch = regs.in(uart::kScr);
    } else {
      Board::Registers regs(board, 0x3F8, Board::Registers::kFlagOff);
      regs.out(uart::kScr, 0x5A);
      scratch = regs.in(uart::kScr);
    }
    board.restoreInterrupts(previous);
    EXPECT_EQ(scratch, inPort(0x3F8 + uart::kScr));
    EXPECT_EQ(scratch, c.handler_over_block ? 0xC3 : 0x5A);
    if (c.handler_over_block) {
      EXPECT_EQ(over->writes,
                (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0x3F8 + uart::kScr, 0x5A}}));
      EXPECT_EQ(board.uartBlockAt(0x3F8), nullptr) << "the UART no longer answers the block";
    }
  }
}

TEST(PortTable, ARequestARegisterAccessRaisesIsDeliveredAsForAPortAccess) {
  test_support::MachineScope machine;
  Board& board = machine.board();
  test_support::ScriptedLine line;
  board.attachComPort(1, line);
  board.setVector(0x0C, &countThrInterrupt);
  outPort(pic::kFirstData, 0xE8);                               // IRQ 4 open
  outPort(0x3F8 + uart::kMcr, uart::kMcrDtr | uart::kMcrOut2);  // the IRQ line enabled
  delivered_thr_interrupts = 0;

  {
    Board::Registers regs(board, 0x3F8);  // the flag on
    regs.out(uart::kIer, uart::kIerThrEmpty);
    EXPECT_EQ(delivered_thr_interrupts, 1) << "delivered right after the access";
    outPort(pic::kFirstCommand, pic::kNonSpecificEoi);
    regs.out(uart::kIer, 0);
  }
  {
    const bool previous = board.disableInterrupts();
    Board::Registers regs(board, 0x3F8, Board::Registers::kFlagOff);
    regs.out(uart::kIer, uart::kIerThrEmpty);
    EXPECT_EQ(delivered_thr_interrupts, 1) << "nothing while the flag is off";
    board.restoreInterrupts(previous);
  }
  EXPECT_EQ(delivered_thr_interrupts, 2) << "delivered as the flag comes on";
}

}  // namespace
}  // namespace pc
