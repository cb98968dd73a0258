// The UART's interrupt output at the one access that changes it: each row
// brings the UART to a state, makes one register access and checks the
// pin's level after it and the changes it saw. The pin is evaluated only
// by accesses that can change a source, so every kind of access that
// clears or raises one is here, and so are accesses that must leave it.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "pc/uart16550.h"
#include "pc/uart_registers.h"
#include "support/machine_scope.h"
#include "support/machine_time.h"
#include "support/scripted_line.h"

namespace pc {
namespace {

using namespace uart;

// The modem control value each row starts from. OUT2 has to be among its bits for the pin to
// follow the sources: the "OUT2 off" row writes the same value without that bit and expects the
// pin to fall.
constexpr std::uint8_t kOut2 = kMcrDtr | kMcrRts | kMcrOut2;

// Holds references to objects that live for one pass of the row loop, so a lambda must not keep
// them beyond its call.
struct Rig {
  test_support::ScriptedLine& line;
  Uart16550& uart;
  test_support::ManualTime& clock;
};

struct Row {
  const char* name;
  bool pace;
  std::function<void(Rig&)> setup;   // leaves the pin at `before`
  std::function<void(Rig&)> access;  // one register access (the last row: a driver's LSR poll)
  bool before;
  bool after;
};

// Every row gets its own line, clock and UART, so no register state carries over from one row to
// the next and rows can be added in any order.
TEST(UartPin, FollowsTheSourcesAtTheAccessThatChangesThem) {
  const Row rows[] = {
      {"reading RBR takes the last byte: received data ends", false,
       [](Rig& r) {
         r.uart.write(kIer, kIerReceivedData);
         r.uart.deliver({'a', 0});
       },
       [](Rig& r) { r.uart.read(kRbr); }, true, false},
      {"reading an empty RBR changes nothing", false,
       [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); }, [](Rig& r) { r.uart.read(kRbr); }, true,
       true},
      {"reading LSR clears a line error", false,
       [](Rig& r) {
         r.uart.write(kIer, kIerLineStatus);
         r.uart.deliver({'a', host::line_error::kParity});
       },
       [](Rig& r) { r.uart.read(kLsr); }, true, false},
      {"reading MSR clears the modem deltas", false,
       [](Rig& r) {
         r.uart.write(kIer, kIerModemStatus);
         // New inputs on the line come first, then pump() lets the UART take them in, so the delta
         // is pending before the read of MSR.
         r.line.setModemInputs({true, true, false, false});
         r.uart.pump();
       },
       [](Rig& r) { r.uart.read(kMsr); }, true, false},
      {"reading IIR that reports THR empty clears it", false,
       [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); }, [](Rig& r) { r.uart.read(kIir); }, true,
       false},
      {"reading IIR that reports a line error leaves the pin high", false,
       [](Rig& r) {
         // Two sources are pending here. IIR reports the line error, which outranks THR empty, so
         // the read consumes neither and the pin stays high.
         r.uart.write(kIer, kIerThrEmpty | kIerLineStatus);
         r.uart.deliver({'a', host::line_error::kFraming});
       },
       [](Rig& r) { r.uart.read(kIir); }, true, true},
      {"rewriting the THR-empty enable raises it again", false,
       [](Rig& r) {
         // The first write raises THR empty and the IIR read clears it, so the pin is low although
         // the enable bit is still set. The access then writes the same IER value again.
         r.uart.write(kIer, kIerThrEmpty);
         r.uart.read(kIir);
       },
       [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); }, false, true},
      {"an IER write that disables the source", false,
       [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); },
       [](Rig& r) { r.uart.write(kIer, kIerReceivedData); }, true, false},
      {"a DLM write with DLAB set is not an IER write", false,
       [](Rig& r) {
         r.uart.write(kIer, kIerThrEmpty);
         // With DLAB set, the next write goes to the divisor latch. Its value is 0x00 because that
         // would disable every source, and so drop the pin, if it were taken for an IER write.
         r.uart.write(kLcr, kLcrDlab | 0x03);
       },
       [](Rig& r) { r.uart.write(kDlm, 0x00); }, true, true},
      {"an LCR write leaves the pin", false, [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); },
       [](Rig& r) { r.uart.write(kLcr, 0x1B); }, true, true},
      {"a THR write clears THR empty while the line holds the byte", false,
       [](Rig& r) {
         r.uart.write(kIer, kIerThrEmpty);
         // The hold must precede the THR write, so that the byte stays in the UART and THR is
         // still occupied when the pin is checked.
         r.line.holdTransmitter(true);
       },
       [](Rig& r) { r.uart.write(kThr, 'x'); }, true, false},
      {"OUT2 off", false, [](Rig& r) { r.uart.write(kIer, kIerThrEmpty); },
       [](Rig& r) { r.uart.write(kMcr, kMcrDtr | kMcrRts); }, true, false},
      {"in loop-back a THR byte comes back as received data", false,
       [](Rig& r) {
         // A write replaces the whole of MCR, so OUT2 is repeated along with the loop bit.
         r.uart.write(kMcr, kOut2 | kMcrLoop);
         r.uart.write(kIer, kIerReceivedData);
       },
       [](Rig& r) { r.uart.write(kThr, 'x'); }, false, true},
      {"paced: the LSR read that lets the waiting byte go raises THR empty", true,
       [](Rig& r) {
         r.uart.write(kThr, 'a');  // into the shift register
         r.uart.write(kThr, 'b');  // waits in THR
         // Enabled only once 'b' occupies THR, so this write finds no THR-empty condition and the
         // pin starts low.
         r.uart.write(kIer, kIerThrEmpty);
         r.clock.us += 1000;  // past a character time at 115200
       },
       [](Rig& r) { r.uart.read(kLsr); }, false, true},
      {"held: the LSR reads until the byte goes anyway raise THR empty once", false,
       [](Rig& r) {
         r.line.holdTransmitter(true);
         r.uart.write(kThr, 'a');
         r.uart.write(kIer, kIerThrEmpty);
       },
       [](Rig& r) {
         while (r.line.sent().empty()) r.uart.read(kLsr);
       },
       false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test_support::MachineScope machine;
    test_support::ManualTime clock{1'000'000};
    test_support::useTime(clock);
    test_support::ScriptedLine line;
    Uart16550::Options options;
    options.pace = row.pace;
    Uart16550 uart(line, options);
    std::vector<bool> changes;
    uart.setInterruptOutput([&changes](bool level) { changes.push_back(level); });
    uart.write(kMcr, kOut2);
    Rig rig{line, uart, clock};
    row.setup(rig);
    // A failed ASSERT ends the whole test, later rows included, since a row whose setup went wrong
    // proves nothing about its access.
    ASSERT_EQ(uart.irqLevel(), row.before);
    // Drops the changes made by setup, so that only those caused by the access are compared.
    changes.clear();
    row.access(rig);
    EXPECT_EQ(uart.irqLevel(), row.after);
    // Going from true to false expects {false}; true to true expects an empty list. A brief drop
    // and return would record {false, true} and fail, although the final level is right.
    const std::vector<bool> expected =
        row.before == row.after ? std::vector<bool>{} : std::vector<bool>{row.after};
    EXPECT_EQ(changes, expected) << "one change of level at most, to the new level";
  }
}

}  // namespace
}  // namespace pc
