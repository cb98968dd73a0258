#include "serial/port_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "dos/clock.h"
#include "pc/cpu.h"
#include "serial/port_ops.h"
#include "support/manual_ticks.h"

namespace serial {
namespace {

// What the driver stand-ins below saw.
struct DriverCalls {
  int modem_status_reads = 0;
  // Starts as true so that a routine which never reads the status fails the check for interrupts
  // being off.
  bool interrupts_on_during_read = true;
  std::vector<std::pair<bool, bool>> dtr_rts;
  std::optional<std::uint8_t> fresh_status;  // answered instead of msr when set
};
// Global because the table entries get the port and no test context; SetUp starts it afresh.
DriverCalls calls;

// Entry 21 as the UART driver has it: the recorded modem status.
std::uint8_t recordedModemStatus(PortRecord* port) {
  ++calls.modem_status_reads;
  calls.interrupts_on_during_read = pc::interruptsEnabled();
  return calls.fresh_status.value_or(port->msr);
}

void recordDtrRts(PortRecord* /*port*/, bool dtr, bool rts) {
  calls.dtr_rts.emplace_back(dtr, rts);
}

// Distinct answers, so a routine that took the wrong one shows.
void fixedBufferCounts(PortRecord* /*port*/, std::uint16_t& rxFree, std::uint16_t& txFree,
                       std::uint16_t& rxUsed, std::uint16_t& txUsed) {
  rxFree = 1;
  txFree = 2;
  rxUsed = 3;
  txUsed = 4;
}

// The port interface after start-up, with the few driver entries these
// routines call put in by hand.
class PortRoutinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come first: it fills the table with stubs and would overwrite the entries put in
    // below.
    initPortInterface();
    // Start-up leaves this entry null, so it is filled by hand here.
    PortOps.reportError = &reportError;
    PortOps.modemStatusByte = &recordedModemStatus;
    PortOps.setDtrRts = &recordDtrRts;
    PortOps.bufferCounts = &fixedBufferCounts;
    calls = DriverCalls{};
  }
  void TearDown() override {
    // Also done here in case a test ends early, since the tick source in use lives on that test's
    // stack.
    test_support::useTime(nullptr);
    PortStatus = 0;
  }
  PortRecord port;
};

// A tick counter that moves one tick per read; each read may also send bytes
// out of the transmit ring, as the interrupt handler would at that poll point.
class SendingLine final : public test_support::TickSource {
 public:
  SendingLine(PortRecord& port, std::uint16_t bytes_per_read)
      : port_(port), rate_(bytes_per_read) {}
  std::int32_t ticks() override {
    ++reads;
    // The smaller of the two, so the count stops at 0 instead of wrapping round to a large
    // unsigned value.
    const auto sent = std::min(port_.txCount, rate_);
    port_.txCount = static_cast<std::uint16_t>(port_.txCount - sent);
    // Stays within one day, as the real tick count does. The first read gives 1001.
    now_ = (now_ + 1) % dos::kTicksPerDay;
    return now_;
  }
  int reads = 0;

 private:
  PortRecord& port_;
  std::uint16_t rate_;
  std::int32_t now_ = 1000;
};

// Set to 3, it makes the check below answer true at its third call.
int polls_until_abort = 0;
bool abortAfterSomePolls() { return --polls_until_abort <= 0; }

// Gets the code by reference and zeroes it, so the status checks in the test also prove that the
// caller's result does not depend on what a hook does to its argument.
void collectCodes(void* data, std::uint16_t& code) {
  if (data == nullptr) {
    ADD_FAILURE() << "the hook was not given the port's errorHookData";
    return;
  }
  static_cast<std::vector<std::uint16_t>*>(data)->push_back(code);
  code = 0;  // the hook's copy only
}

// Covers the ways a wait can end: ring empty, time-out or abort. In the timely case 50 bytes leave
// at one per tick, well inside the 100 ticks allowed. With stripClass the ten-thousands digit
// goes: 12923 becomes 2923.
TEST_F(PortRoutinesTest, DrainOutput) {
  struct Case {
    const char* name;
    std::uint16_t tx_count, bytes_per_read, timeout_ticks;
    int abort_after_polls;  // 0: never
    bool strip_class;
    std::uint16_t status, left_in_ring;
    std::vector<std::uint16_t> hook_codes;
    // Left empty where the number of reads is not checked. In the last row the timer starts at
    // tick 1001 with 0 ticks allowed, and the second read, 1002, is past it; the abort check would
    // have said yes at its first call, so code 12923 shows which test comes first.
    std::optional<int> tick_reads;
  } cases[] = {
      // The timer is started (one read) but never polled.
      {"empty ring returns at once", 0, 0, 100, 0, false, 0, 0, {}, 1},
      {"ring empties in time", 50, 1, 100, 0, false, 0, 0, {}, std::nullopt},
      {"ring never empties", 7, 0, 100, 0, false, 12923, 7, {12923}, std::nullopt},
      {"abort check ends the wait", 7, 0, 100, 3, false, 12926, 7, {12926}, std::nullopt},
      // The hook is told the full code before the class is taken off.
      {"stripClass leaves the condition", 7, 0, 100, 0, true, 2923, 7, {12923}, std::nullopt},
      {"time-out is tested before the abort check", 7, 0, 0, 1, false, 12923, 7, {12923}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port = PortRecord{};
    port.txSize = 100;
    port.txCount = c.tx_count;
    port.stripClass = c.strip_class;
    std::vector<std::uint16_t> codes;
    port.errorHook = &collectCodes;
    port.errorHookData = &codes;
    polls_until_abort = c.abort_after_polls;
    // Installed just for the rows that need it; the other rows also cover a port without an abort
    // check.
    if (c.abort_after_polls > 0) port.abortCheck = &abortAfterSomePolls;
    SendingLine line(port, c.bytes_per_read);
    test_support::useTime(&line);
    // A value no row expects, so drainOutput must set the status itself, even to 0 for an empty
    // ring.
    PortStatus = 4711;

    drainOutput(&port, c.timeout_ticks);

    EXPECT_EQ(PortStatus, c.status);
    EXPECT_EQ(port.txCount, c.left_in_ring);
    EXPECT_EQ(codes, c.hook_codes);
    if (c.tick_reads) {
      EXPECT_EQ(line.reads, *c.tick_reads);
    }
    test_support::useTime(nullptr);
  }
}

// Bit 0x1000 survives every mask: 0x1077 with mask 0xFFFF leaves 0x1000. With mask 0x0030 the
// other bits go as asked, giving 0x1047. The second row shows that the bit is kept, not switched
// on.
TEST_F(PortRoutinesTest, ClearOptionsNeverClearsTheSecondControllerBit) {
  struct Case {
    std::uint16_t options, mask, result;
  } cases[] = {
      {0x1077, 0xFFFF, 0x1000},
      {0x0077, 0xFFFF, 0x0000},
      {0x1077, 0x0030, 0x1047},  // the door's call after opening
      {0x1077, 0x1000, 0x1077},
  };
  for (const Case& c : cases) {
    port.options = c.options;
    clearOptions(&port, c.mask);
    EXPECT_EQ(port.options, c.result) << std::hex << "options " << c.options << " mask " << c.mask;
  }
}

TEST_F(PortRoutinesTest, ModemStatusKeepsOnlyTheMaskedBits) {
  struct Case {
    // The answer is the status before masking, and msr_after is what stays recorded: 0xBB with
    // mask 0xF0 answers 0xBB and leaves 0xB0.
    std::uint8_t msr, keep_mask, answer, msr_after;
  } cases[] = {
      {0xBB, 0xFF, 0xBB, 0xBB},  // reads without clearing
      {0xBB, 0xF0, 0xBB, 0xB0},  // clears the accumulated change bits
      {0x8B, 0x00, 0x8B, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "msr " << +c.msr << " mask " << +c.keep_mask);
    port.msr = c.msr;
    EXPECT_EQ(modemStatus(&port, c.keep_mask), c.answer);
    EXPECT_EQ(port.msr, c.msr_after);
  }
  EXPECT_EQ(calls.modem_status_reads, 3) << "the status comes through entry 21";

  // What the driver answers is what msr holds afterwards.
  calls.fresh_status = 0x9A;
  // Differs from the driver's answer on purpose. The result must come from 0x9A, and 0x9A & 0xF0 =
  // 0x90 is stored.
  port.msr = 0x00;
  EXPECT_EQ(modemStatus(&port, 0xF0), 0x9A);
  EXPECT_EQ(port.msr, 0x90);
}

TEST_F(PortRoutinesTest, ModemStatusReadsWithInterruptsOffAndRestoresTheFlag) {
  ASSERT_TRUE(pc::interruptsEnabled());
  modemStatus(&port, 0xFF);
  EXPECT_FALSE(calls.interrupts_on_during_read);
  EXPECT_TRUE(pc::interruptsEnabled());

  // With interrupts already off, modemStatus must put back the state it found; switching them on
  // regardless would break a caller's own protected section.
  const bool previous = pc::disableInterrupts();
  modemStatus(&port, 0xFF);
  EXPECT_FALSE(pc::interruptsEnabled()) << "a caller's disabled state is kept";
  pc::restoreInterrupts(previous);
}

// Bit 0x80 alone decides: 0x7F has every other bit set and still means no carrier.
TEST_F(PortRoutinesTest, CarrierDetectReadsTheRecordedStatus) {
  struct Case {
    std::uint8_t msr;
    bool carrier;
  } cases[] = {{0x80, true}, {0xB8, true}, {0x7F, false}, {0x00, false}};
  for (const Case& c : cases) {
    port.msr = c.msr;
    EXPECT_EQ(carrierDetect(&port), c.carrier) << std::hex << "msr " << +c.msr;
    EXPECT_EQ(port.msr, c.msr) << "change bits are kept";
  }
}

// The driver entry sets both lines at once, so each routine takes the other line's state from the
// recorded mcr, where bit 0 is DTR and bit 1 is RTS. For example, 0x0B with DTR switched off must
// ask for (false, true).
TEST_F(PortRoutinesTest, SetDtrAndSetRtsKeepTheOtherLine) {
  struct Case {
    const char* name;
    std::uint8_t mcr;
    void (*routine)(PortRecord*, bool);
    bool on, dtr, rts;
  } cases[] = {
      {"DTR off, RTS stays on", 0x0B, &setDtr, false, false, true},
      {"DTR on, RTS stays off", 0x09, &setDtr, true, true, false},
      {"RTS on, DTR stays on", 0x09, &setRts, true, true, true},
      {"RTS off, DTR stays off", 0x0A, &setRts, false, false, false},
  };
  for (const Case& c : cases) {
    calls.dtr_rts.clear();
    port.mcr = c.mcr;
    c.routine(&port, c.on);
    // A single pair, so a second call to the driver would fail the comparison too.
    const std::vector<std::pair<bool, bool>> expected = {{c.dtr, c.rts}};
    EXPECT_EQ(calls.dtr_rts, expected) << c.name;
  }
}

TEST_F(PortRoutinesTest, TxFreeIsTheTransmitRoomOfBufferCounts) {
  EXPECT_EQ(txFree(&port), 2);
  // Puts the stubs back in place of the fixed answers, so txFree has to cope with an entry that
  // reports no counts.
  initPortInterface();
  PortStatus = 0;
  EXPECT_EQ(txFree(&port), 0) << "without a driver";
  EXPECT_EQ(PortStatus, status::kNotSupported);
}

}  // namespace
}  // namespace serial
