/*
 * Drives a pair of cascaded 8259 interrupt controllers with no board or CPU around them: tests
 * move input levels, write the command and data ports, and check what read, deliverable and
 * acknowledge answer. A rising edge latches a request in IRR; once the mask and the levels in
 * service let it through, acknowledge moves it to ISR and returns its vector. It then holds back
 * its own and lower levels until an end of interrupt is written. Tests build fresh controllers, so
 * they start from the power-up masks F8h and FFh and vector bases 08h and 70h.
 */
#include "pc/pic8259.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/pic_registers.h"

namespace pc {
namespace {

using namespace pic;

// A set mask bit closes its input, so zero opens all eight inputs of one controller. Opening the
// pair takes a write to both data ports.
constexpr std::uint8_t kAllOpen = 0x00;

// Raises and lowers the line: one rising edge.
void pulse(InterruptControllers& pics, int irq) {
  // The rise latches the request, which outlives the fall; ending low lets the next pulse on this
  // input be a new edge.
  pics.setIrqLevel(irq, true);
  pics.setIrqLevel(irq, false);
}

TEST(InterruptControllers, PowerUpIsWhatTheBiosLeaves) {
  InterruptControllers pics;
  // F8h is 11111000b: IRQ 0, 1 and the cascade input IR2 are open. The second controller's FFh
  // closes IRQ 8 to 15.
  EXPECT_EQ(pics.read(kFirstData), 0xF8);
  EXPECT_EQ(pics.read(kSecondData), 0xFF);
  EXPECT_EQ(pics.read(kFirstCommand), 0x00) << "no requests";
  EXPECT_FALSE(pics.deliverable());
  // With nothing to deliver the answer is empty, not the spurious level 7 vector that the real
  // chip gives.
  EXPECT_EQ(pics.acknowledge(), std::nullopt);
  pulse(pics, 0);
  EXPECT_EQ(pics.acknowledge(), 0x08) << "IRQ 0 is open at vector 08h";
}

TEST(InterruptControllers, AMaskedRequestWaitsInIrrUntilUnmasked) {
  InterruptControllers pics;
  pulse(pics, 4);  // IRQ 4 is masked at power-up
  EXPECT_FALSE(pics.deliverable());
  EXPECT_EQ(pics.read(kFirstCommand), 0x10) << "latched in IRR all the same";
  // E8h is 11101000b, which opens bit 4 beside 0 to 2. The line has already fallen, so only the
  // latched request can make this deliverable.
  pics.write(kFirstData, 0xE8);
  EXPECT_TRUE(pics.deliverable());
  EXPECT_EQ(pics.acknowledge(), 0x0C);
  EXPECT_FALSE(pics.deliverable()) << "taken into service";
}

TEST(InterruptControllers, OfTwoRequestsTheHigherPriorityIsTakenFirst) {
  struct Row {
    const char* name;
    int higher, lower;
    std::uint8_t higher_vector, lower_vector;
  };
  // The second controller hangs on IR2, so IRQ 8 to 15 rank between 1 and 3. That is why 15 goes
  // before 3.
  const Row rows[] = {
      {"0 before 1", 0, 1, 0x08, 0x09}, {"1 before 8", 1, 8, 0x09, 0x70},
      {"8 before 9", 8, 9, 0x70, 0x71}, {"15 before 3", 15, 3, 0x77, 0x0B},
      {"3 before 4", 3, 4, 0x0B, 0x0C}, {"6 before 7", 6, 7, 0x0E, 0x0F},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterruptControllers pics;
    pics.write(kFirstData, kAllOpen);
    pics.write(kSecondData, kAllOpen);
    // The lower one is raised first, so order of arrival can't explain the higher one winning.
    pulse(pics, row.lower);
    pulse(pics, row.higher);
    EXPECT_EQ(pics.acknowledge(), row.higher_vector);
    EXPECT_FALSE(pics.deliverable()) << "the lower one waits while the higher is in service";
    // Taking IRQ 8 or above puts a level in service on both controllers. In the row "8 before 9",
    // IRQ 9 stays blocked until both are ended.
    if (row.higher >= 8) pics.write(kSecondCommand, kNonSpecificEoi);
    pics.write(kFirstCommand, kNonSpecificEoi);
    EXPECT_EQ(pics.acknowledge(), row.lower_vector);
  }
}

TEST(InterruptControllers, AHigherRequestInterruptsALowerOneInService) {
  InterruptControllers pics;
  pics.write(kFirstData, kAllOpen);
  pulse(pics, 4);
  ASSERT_EQ(pics.acknowledge(), 0x0C);
  pulse(pics, 3);
  EXPECT_TRUE(pics.deliverable());
  EXPECT_EQ(pics.acknowledge(), 0x0B);
  pics.write(kFirstCommand, kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr);
  EXPECT_EQ(pics.read(kFirstCommand), 0x18) << "both in service, nested";
}

TEST(InterruptControllers, EndOfInterruptClearsTheRightLevel) {
  struct Row {
    const char* name;
    std::uint8_t eoi;
    std::uint8_t isr_after;
  };
  // IRQ 4 then IRQ 3 in service (ISR 18h) before each command.
  const Row rows[] = {
      {"non-specific EOI ends the highest level in service", kNonSpecificEoi, 0x10},
      {"specific EOI ends the level it names", kSpecificEoi | 4, 0x08},
      {"specific EOI of a level not in service changes nothing", kSpecificEoi | 5, 0x18},
      {"OCW2 without the EOI bit changes nothing", kOcw2Specific | 3, 0x18},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterruptControllers pics;
    pics.write(kFirstData, kAllOpen);
    // IRQ 4 must be acknowledged before IRQ 3 rises; with both pending, 3 would be taken first and
    // 4 would wait, so ISR would not reach 18h.
    pulse(pics, 4);
    pics.acknowledge();
    pulse(pics, 3);
    pics.acknowledge();
    pics.write(kFirstCommand, kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr);
    ASSERT_EQ(pics.read(kFirstCommand), 0x18);
    // The OCW3 choice of ISR survives this OCW2 write, so the next read shows ISR again: 18h less
    // bit 3 is 10h, less bit 4 is 08h.
    pics.write(kFirstCommand, row.eoi);
    EXPECT_EQ(pics.read(kFirstCommand), row.isr_after);
  }
}

TEST(InterruptControllers, IrqOfTheSecondControllerNeedsBothEndsOfInterrupt) {
  struct Row {
    const char* name;
    bool eoi_second, eoi_first;
    bool deliverable;
  };
  // IRQ 10 in service, IRQ 11 (lower) and IRQ 8 (higher) requested.
  const Row rows[] = {
      {"no EOI: IR2 of the first controller is in service", false, false, false},
      {"only the first's EOI: IRQ 8, above 10 in service, gets through", false, true, true},
      {"only the second's EOI: IR2 still in service on the first", true, false, false},
      {"both", true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterruptControllers pics;
    pics.write(kSecondData, kAllOpen);
    pulse(pics, 10);
    ASSERT_EQ(pics.acknowledge(), 0x72);
    // To the first controller IRQ 8 is just IR2 again, the level already in service, so it waits
    // there although it outranks IRQ 10 on the second.
    pulse(pics, 8);
    pulse(pics, 11);
    if (row.eoi_second) pics.write(kSecondCommand, kNonSpecificEoi);
    if (row.eoi_first) pics.write(kFirstCommand, kNonSpecificEoi);
    EXPECT_EQ(pics.deliverable(), row.deliverable);
    if (row.deliverable) {
      EXPECT_EQ(pics.acknowledge(), 0x70) << "IRQ 8 outranks 10 and 11";
    }
  }
  // With IRQ 10 still in service on the second controller, IRQ 11 waits.
  InterruptControllers pics;
  pics.write(kSecondData, kAllOpen);
  pulse(pics, 10);
  pics.acknowledge();
  pulse(pics, 11);
  // This frees IR2 on the first controller, leaving IRQ 10 in service on the second as the only
  // thing that holds IRQ 11 back.
  pics.write(kFirstCommand, kNonSpecificEoi);
  EXPECT_FALSE(pics.deliverable()) << "IRQ 11 is below IRQ 10 in service";
  pics.write(kSecondCommand, kNonSpecificEoi);
  EXPECT_EQ(pics.acknowledge(), 0x73);
}

TEST(InterruptControllers, TheSecondControllerReachesTheCpuOnlyThroughIr2) {
  InterruptControllers pics;
  pics.write(kFirstData, 0xFC);   // IRQ 2 closed
  pics.write(kSecondData, 0xFB);  // IRQ 10 open
  pulse(pics, 10);
  EXPECT_FALSE(pics.deliverable());
  pics.write(kFirstData, 0xF8);
  EXPECT_TRUE(pics.deliverable());
  // The two 04h values mean different inputs: bit 2 is the cascade on the first controller, and
  // IRQ 10 (8 + 2) on the second.
  EXPECT_EQ(pics.read(kFirstCommand), 0x04) << "the second's output shows as IR2";
  EXPECT_EQ(pics.read(kSecondCommand), 0x04);
  EXPECT_EQ(pics.acknowledge(), 0x72);
  pics.write(kFirstCommand, kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr);
  pics.write(kSecondCommand, kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr);
  EXPECT_EQ(pics.read(kFirstCommand), 0x04);
  EXPECT_EQ(pics.read(kSecondCommand), 0x04);

  // Closed on the second controller itself: nothing, though IR2 is open.
  InterruptControllers closed;
  pulse(closed, 10);
  EXPECT_FALSE(closed.deliverable());
}

TEST(InterruptControllers, ADeviceOnIrq2IsAcknowledgedAtVector0Ah) {
  InterruptControllers pics;
  // The second controller has no request here, so the first answers with its own vector, 08h + 2.
  pulse(pics, 2);
  EXPECT_EQ(pics.acknowledge(), 0x0A);
}

TEST(InterruptControllers, RequestsAreLatchedOnRisingEdgesOnly) {
  InterruptControllers pics;
  pics.write(kFirstData, kAllOpen);
  pics.setIrqLevel(4, true);
  pics.setIrqLevel(4, true);
  ASSERT_EQ(pics.acknowledge(), 0x0C);
  pics.setIrqLevel(4, true);
  // Ending IRQ 4 removes the level in service as a reason for waiting, so the check below can fail
  // only if the held level was latched again.
  pics.write(kFirstCommand, kNonSpecificEoi);
  EXPECT_FALSE(pics.deliverable()) << "a level held high is one request";
  pics.setIrqLevel(4, false);
  EXPECT_FALSE(pics.deliverable()) << "a falling level requests nothing";
  pics.setIrqLevel(4, true);
  pics.setIrqLevel(4, false);
  EXPECT_TRUE(pics.deliverable()) << "the request stays latched after the level fell";
  EXPECT_EQ(pics.acknowledge(), 0x0C);
}

TEST(InterruptControllers, AnInitialisationSequenceSetsTheVectorBase) {
  struct Row {
    const char* name;
    std::uint16_t command, data;
    std::vector<std::uint8_t> words;  // ICW1, then ICW2.. on the data port
    int irq;                          // opened by the mask written after the sequence
    std::uint8_t vector;
  };
  // ICW1 decides how many words follow: bit 0 announces ICW4, and bit 1 means single, without
  // ICW3. So 11h takes three more words and 12h only ICW2. The vector is ICW2 with its low three
  // bits cleared plus the input's number within its controller: 57h gives 50h + 1 = 51h.
  const Row rows[] = {
      {"cascade with ICW4, as the BIOS does",
       kFirstCommand,
       kFirstData,
       {0x11, 0x50, 0x04, 0x01},
       1,
       0x51},
      {"ICW2's low three bits are ignored",
       kFirstCommand,
       kFirstData,
       {0x11, 0x57, 0x04, 0x01},
       1,
       0x51},
      {"cascade without ICW4", kFirstCommand, kFirstData, {0x10, 0x30, 0x04}, 3, 0x33},
      {"single: no ICW3", kFirstCommand, kFirstData, {0x13, 0x60, 0x01}, 1, 0x61},
      {"single without ICW4", kFirstCommand, kFirstData, {0x12, 0x68}, 0, 0x68},
      {"second controller", kSecondCommand, kSecondData, {0x11, 0x78, 0x02, 0x01}, 9, 0x79},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InterruptControllers pics;
    pics.write(kSecondData, kAllOpen);
    // If this request survived ICW1, it would be deliverable once the mask below opens its input.
    pulse(pics, row.irq);  // ICW1 forgets this request
    pics.write(row.command, row.words[0]);
    for (std::size_t i = 1; i < row.words.size(); ++i) pics.write(row.data, row.words[i]);
    EXPECT_EQ(pics.read(row.data), 0x00) << "ICW1 clears the mask";
    // The mask bit is the number within the controller: IRQ 9 is bit 1, giving FDh. A sequence
    // still waiting for a word would swallow this write, and the read back would differ.
    std::uint8_t mask = static_cast<std::uint8_t>(~(1u << (row.irq & 7)));
    pics.write(row.data, mask);
    EXPECT_EQ(pics.read(row.data), mask) << "the sequence is over: the data port is the mask";
    EXPECT_FALSE(pics.deliverable());
    pulse(pics, row.irq);
    EXPECT_EQ(pics.acknowledge(), row.vector);
  }
}

TEST(InterruptControllers, Ocw3ChoosesWhatTheCommandPortReads) {
  InterruptControllers pics;
  pics.write(kFirstData, 0xE8);
  pulse(pics, 4);
  pulse(pics, 5);  // masked: stays in IRR
  EXPECT_EQ(pics.read(kFirstCommand), 0x30) << "IRR at power-up";
  // Moves IRQ 4 from IRR to ISR, leaving 20h and 10h, so the reads below tell the two registers
  // apart.
  pics.acknowledge();
  pics.write(kFirstCommand, kOcw3 | kOcw3ReadRegister | kOcw3ReadIsr);
  EXPECT_EQ(pics.read(kFirstCommand), 0x10) << "ISR";
  pics.write(kFirstCommand, kOcw3);
  EXPECT_EQ(pics.read(kFirstCommand), 0x10) << "OCW3 without bit 1 keeps the choice";
  pics.write(kFirstCommand, kOcw3 | kOcw3ReadRegister);
  EXPECT_EQ(pics.read(kFirstCommand), 0x20) << "IRR again";
  EXPECT_EQ(pics.read(kFirstData), 0xE8) << "the data port always reads the mask";
}

TEST(InterruptControllers, AWireDrivesItsInputAsDriveIrqDoes) {
  // Two sources on one input, driven through wires on one pair of
  // controllers and through driveIrq on another: the requests latched and
  // the vectors answered are the same at every step.
  struct Step {
    int source;  // 0 or 1
    bool level;
  };
  // The sources overlap twice, each being first to rise once, and then source 0 pulses alone.
  const std::vector<Step> steps = {{0, true}, {1, true},  {0, false}, {1, false},
                                   {1, true}, {0, true},  {1, false}, {0, false},
                                   {0, true}, {0, false}, {0, true}};
  // 16 and -1 lie outside the sixteen inputs; the test asks only that both ways treat them alike.
  for (int irq : {3, 4, 10, 15, 16, -1}) {
    SCOPED_TRACE("IRQ " + std::to_string(irq));
    InterruptControllers wired, driven;
    for (InterruptControllers* pics : {&wired, &driven}) {
      pics->write(kFirstData, kAllOpen);
      pics->write(kSecondData, kAllOpen);
    }
    // The second argument tells the sources on one input apart; driveIrq gets the same values.
    const InterruptControllers::Wire wires[] = {wired.wire(irq, 0x01), wired.wire(irq, 0x04)};
    const std::uint8_t sources[] = {0x01, 0x04};
    for (std::size_t i = 0; i < steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = steps[i];
      wires[step.source].drive(step.level);
      driven.driveIrq(irq, sources[step.source], step.level);
      ASSERT_EQ(wired.read(kFirstCommand), driven.read(kFirstCommand));
      ASSERT_EQ(wired.read(kSecondCommand), driven.read(kSecondCommand));
      // Acknowledging only after steps 2, 5 and 8 lets requests stay pending across level changes.
      if (i % 3 == 2) {
        const std::optional<std::uint8_t> vector = driven.acknowledge();
        ASSERT_EQ(wired.acknowledge(), vector);
        if (vector) {
          for (InterruptControllers* pics : {&wired, &driven}) {
            // Both commands are sent whatever the IRQ, so no level stays in service to mask a
            // difference in later steps. For IRQ 3 or 4 the second controller has nothing to end.
            pics->write(kSecondCommand, kNonSpecificEoi);
            pics->write(kFirstCommand, kNonSpecificEoi);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pc
