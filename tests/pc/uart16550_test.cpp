/*
 * Exercises the 16550 UART model on a fake line and a hand-moved clock, from single registers up
 * to paced output. Bytes come in from the line through pump() or are forced in by deliver(), and a
 * driver's register reads and writes then take effect on the line, the interrupt output and the
 * pending sources. Register rules are written as scripts of steps that run() plays on a fresh
 * UART. The other tests use a fixture whose line and recorded changes outlive a single UART, so
 * loops over rows clear what they compare. Many register reads have side effects, so the order of
 * reads is part of what is tested.
 */
#include "pc/uart16550.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/line.h"
#include "pc/uart_registers.h"
#include "support/machine_scope.h"
#include "support/machine_time.h"

namespace host {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// LineSettings. A failure then prints 9600 8N1; int{} makes the two bit counts print as numbers
// even where their type is a character type.
void PrintTo(const LineSettings& s, std::ostream* os) {
  *os << s.baud << ' ' << int{s.data_bits} << s.parity << int{s.stop_bits};
}
}  // namespace host

namespace pc {
namespace {

using namespace uart;

// A line the test drives: bytes to receive, what the UART sent and set.
class FakeLine : public host::Line {
 public:
  // Queues the bytes without line errors. They stay here until the UART asks for them with
  // receive().
  void feed(std::string_view bytes) {
    for (char c : bytes) incoming.push_back({static_cast<std::uint8_t>(c), 0});
  }
  // The fake reports no work of its own; what changes between two pumps is what the test has put
  // in.
  bool pump() override { return false; }
  std::optional<host::ReceivedByte> receive() override {
    if (incoming.empty()) return std::nullopt;
    host::ReceivedByte b = incoming.front();
    incoming.pop_front();
    return b;
  }
  // Setting held stands for a far end that takes no more bytes. send() does not check it and
  // records whatever the UART passes on.
  bool readyToSend() override { return !held; }
  void send(std::uint8_t byte) override { sent.push_back(static_cast<char>(byte)); }
  // Each call is recorded, repeats too, which lets tests prove that the UART pushes changes and
  // not every register write.
  void setModemControl(bool dtr, bool rts) override { modem_control.emplace_back(dtr, rts); }
  host::ModemInputs modemInputs() override { return inputs; }
  void setSettings(const host::LineSettings& s) override { settings.push_back(s); }
  // Empty by default, meaning a line without settings of its own; the UART then powers up at
  // divisor 1 and 8N1.
  std::optional<host::LineSettings> hostSettings() const override { return host_settings; }
  void setBreak(bool on) override { breaks.push_back(on); }
  void hangUp() override {}

  std::deque<host::ReceivedByte> incoming;
  std::string sent;
  bool held = false;
  host::ModemInputs inputs;
  std::optional<host::LineSettings> host_settings;
  std::vector<std::pair<bool, bool>> modem_control;
  std::vector<host::LineSettings> settings;
  std::vector<bool> breaks;
};

// A UART on a fake line, on a machine whose clock moves only when told to.
class UartTest : public ::testing::Test {
 protected:
  // Replaces the UART but keeps the fixture's line, clock and pin_changes, so records of an
  // earlier row carry over unless cleared. The clock is installed before construction. Without
  // pace, time plays no part in when a byte leaves.
  Uart16550& make(bool pace = false) {
    test_support::useTime(clock);
    Uart16550::Options options;
    options.pace = pace;
    uart = std::make_unique<Uart16550>(line, std::move(options));
    // An output that is low when bound reports nothing, so pin_changes starts with the first rise.
    uart->setInterruptOutput([this](bool level) { pin_changes.push_back(level); });
    return *uart;
  }
  // Offsets 0 and 1 reach the divisor while DLAB is set. The last write must have DLAB clear, or
  // later THR and IER writes would go into the divisor; it is also the moment at which the new
  // settings count.
  void setDivisor(std::uint16_t divisor, std::uint8_t lcr) {
    uart->write(kLcr, kLcrDlab);
    uart->write(kDll, static_cast<std::uint8_t>(divisor & 0xFF));
    uart->write(kDlm, static_cast<std::uint8_t>(divisor >> 8));
    uart->write(kLcr, lcr);
  }

  test_support::MachineScope machine;
  // The start lies away from 0, because nextDeadlineUs() answers 0 for nothing to time.
  test_support::ManualTime clock{5'000'000};
  FakeLine line;
  std::vector<bool> pin_changes;
  // Declared last and so destroyed first, while the line and pin_changes it refers to still exist.
  std::unique_ptr<Uart16550> uart;
};

// --- register scripts: write this, read that, each row on a fresh UART ---

constexpr std::uint8_t kDcd = 0x80, kRi = 0x40, kDsr = 0x20, kCts = 0x10;  // as in MSR

// One action or check. What value means depends on op: the byte written, the byte expected, the
// byte received or the modem inputs as MSR bits. Just kSent uses text.
struct Step {
  enum class Op { kWrite, kRead, kPump, kDeliver, kHold, kRelease, kInputs, kSent };
  Op op = Op::kPump;
  std::uint16_t offset = 0;
  std::uint8_t value = 0;
  std::uint8_t mask = 0xFF;  // kRead: the bits compared; kDeliver: the line errors
  std::string text;
};
Step makeStep(Step::Op op, std::uint16_t offset = 0, std::uint8_t value = 0,
              std::uint8_t mask = 0xFF) {
  Step s;
  s.op = op;
  s.offset = offset;
  s.value = value;
  s.mask = mask;
  return s;
}
Step W(std::uint16_t offset, std::uint8_t value) {
  return makeStep(Step::Op::kWrite, offset, value);
}
// run() masks the byte read but not the expectation, so expect must have no bits outside mask:
// R(kLsr, 0x61, 0x60) could not pass.
Step R(std::uint16_t offset, std::uint8_t expect, std::uint8_t mask = 0xFF) {
  return makeStep(Step::Op::kRead, offset, expect, mask);
}
// The errors travel in the step's mask field, which run() hands to deliver() beside the byte.
Step Deliver(char c, std::uint8_t errors = 0) {
  return makeStep(Step::Op::kDeliver, 0, static_cast<std::uint8_t>(c), errors);
}
Step Inputs(std::uint8_t msr_bits) { return makeStep(Step::Op::kInputs, 0, msr_bits); }
// The text is everything sent since the script began, not what was added after the previous check:
// "x", then "xy".
Step Sent(std::string text) {
  Step s = makeStep(Step::Op::kSent);
  s.text = std::move(text);
  return s;
}
// Steps without an operand are plain constants and are named in a script without parentheses.
const Step kPump = makeStep(Step::Op::kPump);
const Step kHold = makeStep(Step::Op::kHold);
const Step kRelease = makeStep(Step::Op::kRelease);

struct Script {
  const char* name;
  std::vector<Step> steps;
};

// Plays one script on its own machine, line and unpaced UART, with the clock standing at 0. A
// failed check does not stop the script, so the first message is the one to trust when a wrong
// read upsets later steps.
void run(const Script& script) {
  test_support::MachineScope machine;
  test_support::ManualTime clock{0};
  test_support::useTime(clock);
  FakeLine line;
  Uart16550 uart(line);
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const Step& s = script.steps[i];
    switch (s.op) {
      case Step::Op::kWrite:
        uart.write(s.offset, s.value);
        break;
      case Step::Op::kRead: {
        // The register is read exactly once and the result kept, since a second read for the
        // message could clear bits or take a byte.
        int got = uart.read(s.offset) & s.mask;
        if (got != s.value) {
          // std::hex comes after the step number and offset, so those two print in decimal and the
          // values behind it in hex.
          ADD_FAILURE() << script.name << ", step " << i << ": offset " << s.offset << " read "
                        << std::hex << got << "h (under mask " << int{s.mask} << "h), want "
                        << int{s.value} << "h";
        }
        break;
      }
      case Step::Op::kPump:
        uart.pump();
        break;
      case Step::Op::kDeliver:
        // Bypasses the line and the check for room, which is how scripts provoke an overrun.
        uart.deliver({s.value, s.mask});
        break;
      case Step::Op::kHold:
        line.held = true;
        break;
      case Step::Op::kRelease:
        line.held = false;
        break;
      case Step::Op::kInputs:
        // This changes the line alone. The UART takes the inputs over at a pump, so scripts put
        // kPump between Inputs and the MSR read.
        line.inputs = {(s.value & kDcd) != 0, (s.value & kDsr) != 0, (s.value & kCts) != 0,
                       (s.value & kRi) != 0};
        break;
      case Step::Op::kSent:
        EXPECT_EQ(line.sent, s.text) << script.name << ", step " << i;
        break;
    }
  }
}

// The unused bits matter as much as the used ones, because drivers probe them: IER written as FFh
// must read 0Fh and MCR 1Fh. LSR reads 60h when idle, which is THR empty (20h) plus transmitter
// empty (40h).
TEST(Uart16550Registers, AsADriverIdentifiesA16550A) {
  const Script scripts[] = {
      {"power-up",
       {R(kIer, 0x00), R(kIir, 0x01), R(kLcr, 0x03), R(kMcr, kMcrDtr | kMcrRts),
        R(kLsr, kLsrThrEmpty | kLsrTransmitterEmpty), R(kMsr, 0x00)}},
      {"scratch keeps any byte", {W(kScr, 0xF0), R(kScr, 0xF0), W(kScr, 0x0F), R(kScr, 0x0F)}},
      {"FCR C1h: IIR bits 7-6 11b, bits 5-4 0", {W(kFcr, 0xC1), R(kIir, 0xC1)}},
      {"FCR 01h then 00h: the FIFO is off again",
       {W(kFcr, 0xC1), W(kFcr, 0x01), R(kIir, 0xC0, 0xC0), W(kFcr, 0x00), R(kIir, 0x01)}},
      {"IER keeps bits 3-0, bits 7-4 read 0",
       {W(kIer, 0xFF), R(kIer, 0x0F), W(kIer, 0xA5), R(kIer, 0x05), W(kIer, 0xF0), R(kIer, 0x00)}},
      {"MCR bits 7-5 read 0", {W(kMcr, 0xFF), R(kMcr, 0x1F), W(kMcr, 0xE3), R(kMcr, 0x03)}},
      {"LCR reads back", {W(kLcr, 0x5B), R(kLcr, 0x5B), W(kLcr, 0x03), R(kLcr, 0x03)}},
      {"divisor latch at offsets 0 and 1 while DLAB is set",
       {W(kLcr, 0x83), W(kDll, 0x0C), W(kDlm, 0x01), R(kDll, 0x0C), R(kDlm, 0x01), W(kLcr, 0x03),
        R(kIer, 0x00), W(kLcr, 0x83), R(kDll, 0x0C), R(kDlm, 0x01)}},
      {"DLAB clear: offsets 0 and 1 leave the divisor alone",
       {W(kThr, 'x'), W(kIer, 0x05), W(kLcr, 0x80), R(kDll, 0x01), R(kDlm, 0x00), W(kLcr, 0x03),
        R(kIer, 0x05)}},
      {"LSR and MSR writes are ignored",
       {W(kLsr, 0xFF), R(kLsr, 0x60), W(kMsr, 0xFF), R(kMsr, 0x00)}},
  };
  for (const Script& s : scripts) run(s);
}

// LSR 65h is the idle 60h plus data ready (01h) and parity error (04h). In FIFO mode bit 7
// outlasts the last bad byte: after 'c' is taken LSR reads E0h once and then 60h. For MSR, RI
// counts when it ends, not when it starts, so its rise reads F0h without a delta and its fall B4h.
TEST(Uart16550Registers, ReadClearRulesAndPriorities) {
  const Script scripts[] = {
      {"each source, cleared by its own read, uncovers the next",
       {W(kIer, 0x0F), Inputs(kDcd), kPump, Deliver('a', host::line_error::kParity),
        R(kIir, kIirLineStatus), R(kLsr, 0x65), R(kIir, kIirReceivedData), R(kRbr, 'a'),
        R(kIir, kIirThrEmpty), R(kIir, kIirModemStatus), R(kMsr, kDcd | kMsrDcdChanged),
        R(kIir, kIirNoInterrupt)}},
      {"a disabled source is not reported",
       {W(kIer, 0x08), Deliver('a', host::line_error::kFraming), R(kIir, kIirNoInterrupt),
        W(kIer, 0x01), R(kIir, kIirReceivedData)}},
      {"LSR read clears the error bits, not data ready",
       {Deliver('a', host::line_error::kBreak), R(kLsr, 0x71), R(kLsr, 0x61)}},
      {"overrun with the FIFO off: OE, the new byte dropped",
       {W(kIer, kIerLineStatus), Deliver('a'), Deliver('b'), R(kIir, kIirLineStatus), R(kLsr, 0x63),
        R(kIir, kIirNoInterrupt), R(kLsr, 0x61), R(kRbr, 'a'), R(kLsr, 0x60)}},
      {"FIFO mode: errors show when their byte reaches the top; bit 7 while it is inside",
       {W(kFcr, 0x01), W(kIer, kIerLineStatus), Deliver('a'),
        Deliver('b', host::line_error::kParity), Deliver('c', host::line_error::kFraming),
        R(kIir, 0xC1), R(kLsr, 0xE1), R(kRbr, 'a'), R(kIir, 0xC6), R(kLsr, 0xE5), R(kLsr, 0xE1),
        R(kIir, 0xC1), R(kRbr, 'b'), R(kLsr, 0xE9), R(kRbr, 'c'), R(kLsr, 0xE0), R(kLsr, 0x60)}},
      {"an error shows once, also when more bytes arrive behind it",
       {W(kFcr, 0x01), Deliver('a', host::line_error::kParity), R(kLsr, 0xE5), Deliver('b'),
        R(kLsr, 0xE1)}},
      {"MSR: inputs in bits 7-4, deltas cleared by reading",
       {Inputs(kDcd | kDsr | kCts), kPump, R(kMsr, 0xBB), R(kMsr, 0xB0),
        Inputs(kDcd | kDsr | kCts | kRi), kPump, R(kMsr, 0xF0), Inputs(kDcd | kDsr | kCts), kPump,
        R(kMsr, 0xB4), Inputs(0), kPump, R(kMsr, 0x0B), R(kMsr, 0x00)}},
      {"modem status pending until MSR is read",
       {W(kIer, kIerModemStatus), Inputs(kCts), kPump, R(kIir, kIirModemStatus),
        R(kIir, kIirModemStatus), R(kMsr, 0x11), R(kIir, kIirNoInterrupt)}},
  };
  for (const Script& s : scripts) run(s);
}

// The THR empty interrupt is an event and not a copy of the LSR bit. It is raised by the register
// becoming empty or by writing the enable while it is empty, and taken away by a THR write or by
// the IIR read that reports it. LSR can therefore say empty while IIR says nothing is pending.
TEST(Uart16550Registers, ThrEmptyRules) {
  const Script scripts[] = {
      {"nothing pending at power-up, enabling it raises it",
       {R(kIir, kIirNoInterrupt), kPump, R(kIir, kIirNoInterrupt), W(kIer, kIerThrEmpty),
        R(kIir, kIirThrEmpty)}},
      {"reading IIR that reports it clears it",
       {W(kIer, kIerThrEmpty), R(kIir, kIirThrEmpty), R(kIir, kIirNoInterrupt)}},
      {"reading IIR that reports a higher source leaves it",
       {W(kIer, kIerThrEmpty | kIerLineStatus), Deliver('a', host::line_error::kParity),
        R(kIir, kIirLineStatus), R(kLsr, 0x65), R(kIir, kIirThrEmpty), R(kIir, kIirNoInterrupt)}},
      {"writing IER bit 1 again while THR is empty raises it again",
       {W(kIer, kIerThrEmpty), R(kIir, kIirThrEmpty), R(kIir, kIirNoInterrupt),
        W(kIer, kIerThrEmpty), R(kIir, kIirThrEmpty)}},
      {"writing IER bit 1 while THR holds a byte does not",
       {kHold, W(kThr, 'x'), W(kIer, kIerThrEmpty), R(kIir, kIirNoInterrupt)}},
      {"a THR write clears it; the byte leaving raises it",
       {kHold, W(kIer, kIerThrEmpty), W(kThr, 'x'), R(kIir, kIirNoInterrupt), R(kLsr, 0x00, 0x60),
        kPump, R(kLsr, 0x00, 0x60), Sent(""), kRelease, kPump, Sent("x"), R(kLsr, 0x60, 0x60),
        R(kIir, kIirThrEmpty)}},
      {"without pace a THR byte leaves inside the write",
       {W(kThr, 'x'), Sent("x"), R(kLsr, 0x60), W(kIer, kIerThrEmpty), W(kThr, 'y'), Sent("xy"),
        R(kIir, kIirThrEmpty)}},
      {"FIFO off and held: THR holds one byte, the next write is lost",
       {kHold, W(kThr, 'a'), W(kThr, 'b'), kRelease, kPump, Sent("a")}},
  };
  for (const Script& s : scripts) run(s);
}

// Switching the FIFO in either direction empties the receiver, so bytes not yet read are lost.
// Clearing the transmit FIFO counts as THR becoming empty: IIR goes from C1h back to C2h, and the
// dropped bytes do not reach the line after the hold ends.
TEST(Uart16550Registers, FifoControl) {
  const Script scripts[] = {
      {"FCR bit 1 clears the receive FIFO",
       {W(kFcr, 0x01), Deliver('a'), Deliver('b'), R(kLsr, 0x01, 0x01), W(kFcr, 0x03),
        R(kLsr, 0x00, 0x01)}},
      {"FCR bit 2 clears the transmit FIFO, which is THR empty",
       {kHold, W(kFcr, 0x01), W(kIer, kIerThrEmpty), R(kIir, 0xC2), W(kThr, 'a'), W(kThr, 'b'),
        R(kIir, 0xC1), R(kLsr, 0x00, 0x60), W(kFcr, 0x05), R(kLsr, 0x60, 0x60), R(kIir, 0xC2),
        kRelease, kPump, Sent("")}},
      {"turning the FIFO off clears both",
       {W(kFcr, 0x01), Deliver('a'), kHold, W(kThr, 'b'), W(kFcr, 0x00), R(kLsr, 0x60, 0x61),
        kRelease, kPump, Sent("")}},
      {"turning the FIFO on clears RBR", {Deliver('a'), W(kFcr, 0x01), R(kLsr, 0x00, 0x01)}},
      {"the clear bits need bit 0 in the same write",
       {Deliver('a'), W(kFcr, 0x02), R(kLsr, 0x01, 0x01), R(kRbr, 'a')}},
      {"FIFO off: one byte in RBR and no time-out",
       {W(kIer, kIerReceivedData), Deliver('a'), kPump, R(kIir, kIirReceivedData), R(kRbr, 'a'),
        R(kIir, kIirNoInterrupt)}},
  };
  for (const Script& s : scripts) run(s);
}

// --- the IIR decision over every input ---

TEST(IirFor, EveryEnableMaskAndPendingCombination) {
  // The rule as checks on the answer: the reported source is enabled and
  // pending, none enabled and pending outranks it, "none" only when no
  // source is both; received data beats the time-out, which exists only
  // in FIFO mode; bits 7-6 tell the FIFO mode, bits 5-4 are 0.
  struct Source {
    std::uint8_t enable;
    // Received data and the time-out share a rank, as they share an enable bit; the order between
    // those two is checked separately below.
    int rank;  // higher first
    // The source as IIR shows it in bits 3-1. Modem status is 0, so it differs from no interrupt
    // just by bit 0.
    std::uint8_t id;
  };
  const Source line_status{kIerLineStatus, 4, 0x06}, received{kIerReceivedData, 3, 0x04},
      time_out{kIerReceivedData, 3, 0x0C}, thr_empty{kIerThrEmpty, 2, 0x02},
      modem{kIerModemStatus, 1, 0x00};
  // 2 FIFO modes, 16 enable masks and 32 pending sets make 1024 cases, few enough to try them all.
  for (int fifo = 0; fifo < 2; ++fifo) {
    for (int ier = 0; ier < 16; ++ier) {
      for (int bits = 0; bits < 32; ++bits) {
        PendingSources p;
        p.line_status = bits & 1;
        p.received_data = bits & 2;
        p.time_out = bits & 4;
        p.thr_empty = bits & 8;
        p.modem_status = bits & 16;
        std::vector<const Source*> active;
        // Collects the sources that may be reported, without ordering them, so the test does not
        // repeat the priority logic it checks.
        auto consider = [&](bool pending, const Source& s) {
          if (pending && (ier & s.enable)) active.push_back(&s);
        };
        consider(p.line_status, line_status);
        consider(p.received_data, received);
        // A pending time-out outside FIFO mode must have no effect. If it is the sole source, the
        // answer has to be no interrupt.
        consider(p.time_out && fifo, time_out);
        consider(p.thr_empty, thr_empty);
        consider(p.modem_status, modem);

        std::uint8_t iir = iirFor(static_cast<std::uint8_t>(ier), p, fifo != 0);
        std::string where = "ier=" + std::to_string(ier) + " pending=" + std::to_string(bits) +
                            " fifo=" + std::to_string(fifo) + " iir=" + std::to_string(iir);
        ASSERT_EQ(iir & 0xC0, fifo ? 0xC0 : 0x00) << where;
        ASSERT_EQ(iir & 0x30, 0) << where;
        if (active.empty()) {
          ASSERT_EQ(iir & 0x0F, 0x01) << where;
          continue;
        }
        ASSERT_EQ(iir & 0x01, 0) << where;
        const Source* reported = nullptr;
        for (const Source* s : active) {
          // 0Eh leaves bit 0 out, which the line above has already found clear.
          if (s->id == (iir & 0x0E)) reported = s;
        }
        ASSERT_NE(reported, nullptr) << where << ": reports a source not enabled and pending";
        for (const Source* s : active) {
          ASSERT_LE(s->rank, reported->rank) << where << ": a higher source is waiting";
        }
        // Equal ranks pass the loop above, so a time-out hiding received data would go unnoticed
        // without this check.
        if (reported == &time_out) {
          ASSERT_FALSE(p.received_data) << where << ": received data comes before the time-out";
        }
      }
    }
  }
}

// --- settings pushed to the line ---

TEST_F(UartTest, SettingsReachTheLineOnlyWhenDlabClearsWithAChange) {
  using host::LineSettings;
  struct Row {
    const char* name;
    // Offset and value, written in this order to a UART fresh from power-up at 115200 8N1.
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::vector<LineSettings> pushed;
  };
  // The rate is 115200 divided by the divisor: 80h and 01h make 0180h = 384, hence 300 baud, and
  // divisor 0 is passed on as 0 baud. In LCR, bits 1-0 give 5 to 8 data bits, bit 2 the longer
  // stop and bit 3 parity, so 33h with bit 3 clear is still 8N1 and pushes nothing.
  const Row rows[] = {
      {"keeping the power-up settings", {{kLcr, 0x03}}, {}},
      {"a divisor change, once DLAB clears",
       {{kLcr, 0x83}, {kDll, 0x0C}, {kDlm, 0x00}, {kLcr, 0x03}},
       {{9600, 8, 1, 'N'}}},
      {"the steps of a divisor change", {{kLcr, 0x83}, {kDll, 0x06}, {kDlm, 0x00}}, {}},
      {"divisor 0", {{kLcr, 0x80}, {kDll, 0x00}, {kDlm, 0x00}, {kLcr, 0x03}}, {{0, 8, 1, 'N'}}},
      {"divisor 384", {{kLcr, 0x80}, {kDll, 0x80}, {kDlm, 0x01}, {kLcr, 0x03}}, {{300, 8, 1, 'N'}}},
      {"odd parity", {{kLcr, 0x0B}}, {{115200, 8, 1, 'O'}}},
      {"even parity", {{kLcr, 0x1B}}, {{115200, 8, 1, 'E'}}},
      {"mark parity", {{kLcr, 0x2B}}, {{115200, 8, 1, 'M'}}},
      {"space parity", {{kLcr, 0x3B}}, {{115200, 8, 1, 'S'}}},
      {"parity kind bits without parity on", {{kLcr, 0x33}}, {}},
      {"7 data bits, 2 stop bits", {{kLcr, 0x06}}, {{115200, 7, 2, 'N'}}},
      {"5 data bits", {{kLcr, 0x00}}, {{115200, 5, 1, 'N'}}},
      {"a change and back",
       {{kLcr, 0x0B}, {kLcr, 0x03}},
       {{115200, 8, 1, 'O'}, {115200, 8, 1, 'N'}}},
      {"the break bit is no setting", {{kLcr, 0x43}, {kLcr, 0x03}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The line is shared by the rows, and clearing it before make() lets the next check see a push
    // made during construction.
    line.settings.clear();
    make();
    EXPECT_TRUE(line.settings.empty()) << "nothing at power-up";
    for (auto [offset, value] : row.writes) uart->write(offset, value);
    EXPECT_EQ(line.settings, row.pushed);
  }
}

// Taking over the host's settings keeps a program that merely reads and rewrites LCR from changing
// the real line. 2400 7E1 gives 115200 / 2400 = 48 and 02h + 08h + 10h = 1Ah; for 110 baud the
// quotient 1047.27 is rounded to 1047.
TEST_F(UartTest, PowerUpDivisorAndLcrComeFromTheHostLine) {
  using host::LineSettings;
  struct Row {
    const char* name;
    std::optional<LineSettings> host;
    std::uint16_t divisor;
    std::uint8_t lcr;
  };
  const Row rows[] = {
      {"a line without settings", std::nullopt, 1, 0x03},
      {"2400 7E1", LineSettings{2400, 7, 1, 'E'}, 48, 0x1A},
      {"38400 8N2", LineSettings{38400, 8, 2, 'N'}, 3, 0x07},
      {"110 8N1: the nearest divisor", LineSettings{110, 8, 1, 'N'}, 1047, 0x03},
      {"19200 8M1", LineSettings{19200, 8, 1, 'M'}, 6, 0x2B},
      {"9600 6S1", LineSettings{9600, 6, 1, 'S'}, 12, 0x39},
      {"9600 8O1", LineSettings{9600, 8, 1, 'O'}, 12, 0x0B},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    line.host_settings = row.host;
    line.settings.clear();
    make();
    EXPECT_EQ(uart->read(kLcr), row.lcr);
    // DLAB is added to the row's own LCR value. Writing that value back is then no change, and
    // nothing may be pushed.
    uart->write(kLcr, static_cast<std::uint8_t>(row.lcr | kLcrDlab));
    EXPECT_EQ(uart->read(kDll) | (uart->read(kDlm) << 8), row.divisor);
    uart->write(kLcr, row.lcr);
    EXPECT_TRUE(line.settings.empty()) << "a door keeping the settings pushes none";
  }
}

// --- modem control, break, the interrupt output ---

TEST_F(UartTest, DtrRtsAndBreakGoToTheLineOnChange) {
  // Seven pin states would be recorded if construction and MCR writes were passed on blindly, yet
  // the OUT1 and OUT2 changes leave DTR and RTS as they were, so they add no entry.
  make();
  using Pins = std::vector<std::pair<bool, bool>>;
  EXPECT_EQ(line.modem_control, (Pins{{true, true}})) << "pushed at construction";
  uart->write(kMcr, 0x00);
  uart->write(kMcr, kMcrOut1 | kMcrOut2);
  uart->write(kMcr, kMcrDtr);
  uart->write(kMcr, kMcrDtr | kMcrOut2);
  uart->write(kMcr, kMcrRts);
  EXPECT_EQ(line.modem_control, (Pins{{true, true}, {false, false}, {true, false}, {false, true}}));

  EXPECT_TRUE(line.breaks.empty());
  uart->write(kLcr, 0x43);
  uart->write(kLcr, 0x43);
  // C3h is 80h + 40h + 03h. Setting DLAB must not end the break, which lasts until bit 6 is
  // cleared by the next write.
  uart->write(kLcr, 0xC3);  // DLAB with break still on
  uart->write(kLcr, 0x03);
  EXPECT_EQ(line.breaks, (std::vector<bool>{true, false}));
}

TEST_F(UartTest, Out2GatesTheInterruptOutput) {
  make();
  // THR is empty at power-up, so the enable alone makes the source pending and the output depends
  // on OUT2 from here on.
  uart->write(kIer, kIerThrEmpty);  // pending at once
  EXPECT_FALSE(uart->irqLevel()) << "OUT2 off at power-up";
  EXPECT_TRUE(pin_changes.empty());
  uart->write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(uart->irqLevel());
  // OUT1 is set in place of OUT2, which shows that the gate follows the right bit; the source is
  // still pending when the output falls.
  uart->write(kMcr, kMcrDtr | kMcrRts | kMcrOut1);
  EXPECT_EQ(pin_changes, (std::vector<bool>{true, false}));
}

// The 8259 latches rising edges, so an output that stays high gives no further interrupt. Drivers
// force a new edge by switching the enable or OUT2 off and on; writing the same IER value again
// must not make one.
TEST_F(UartTest, RewritingTheEnablesGivesAFreshRisingEdge) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
    std::vector<bool> changes;  // after the first rise
  };
  constexpr std::uint8_t kOn = kMcrDtr | kMcrRts | kMcrOut2;
  const Row rows[] = {
      {"IER 0, then the old value", {{kIer, 0x00}, {kIer, kIerReceivedData}}, {false, true}},
      {"IER unchanged", {{kIer, kIerReceivedData}}, {}},
      {"OUT2 off and on", {{kMcr, kMcrDtr | kMcrRts}, {kMcr, kOn}}, {false, true}},
      {"FCR clearing the byte", {{kFcr, kFcrEnable | kFcrClearRx}}, {false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    uart->write(kMcr, kOn);
    uart->write(kIer, kIerReceivedData);
    uart->deliver({'a', 0});
    // The delivered byte must have caused exactly one rise. It is then removed from the record so
    // that the row lists what its own writes did.
    ASSERT_EQ(pin_changes, (std::vector<bool>{true}));
    pin_changes.clear();
    for (auto [offset, value] : row.writes) uart->write(offset, value);
    EXPECT_EQ(pin_changes, row.changes);
    pin_changes.clear();
  }
}

// A callback bound to an output that is already high is called at once. Without that, the listener
// would believe the line low and miss the pending interrupt.
TEST_F(UartTest, BindingTheOutputWhileHighReportsTheLevel) {
  make();
  uart->write(kMcr, kMcrOut2);
  uart->write(kIer, kIerThrEmpty);
  ASSERT_TRUE(uart->irqLevel());
  std::vector<bool> seen;
  uart->setInterruptOutput([&seen](bool level) { seen.push_back(level); });
  EXPECT_EQ(seen, (std::vector<bool>{true}));
}

// --- receiving ---

TEST_F(UartTest, PumpTakesOnlyWhatTheReceiverHasRoomFor) {
  struct Row {
    const char* name;
    std::uint8_t fcr;
    // How many bytes one pump may take from the line: RBR holds one, the FIFO sixteen.
    std::size_t room;
  };
  const Row rows[] = {{"FIFO off: RBR", 0x00, 1}, {"FIFO on: 16 bytes", 0x01, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Bytes left over from the previous row would otherwise come before the new text.
    line.incoming.clear();
    make();
    uart->write(kFcr, row.fcr);
    std::string text = "abcdefghijklmnopqrst";
    line.feed(text);
    uart->pump();
    std::string got;
    while (uart->read(kLsr) & kLsrDataReady) got.push_back(static_cast<char>(uart->read(kRbr)));
    EXPECT_EQ(got, text.substr(0, row.room));
    EXPECT_EQ(uart->read(kLsr) & kLsrOverrun, 0) << "the emulation never overruns itself";
    // The reads made room, so this pump fetches the next byte in order: 'b' (index 1) with the
    // FIFO off, 'q' (index 16) with it on.
    uart->pump();
    EXPECT_EQ(uart->read(kRbr), text[row.room]) << "the rest waited in the line";
  }
}

TEST_F(UartTest, ForcedByteIntoAFullFifoIsAnOverrun) {
  make();
  uart->write(kFcr, kFcrEnable);
  // 'a' to 'q' is 17 bytes, one more than the FIFO holds. deliver() puts them in regardless of
  // room, unlike pump().
  for (char c = 'a'; c <= 'q'; ++c) uart->deliver({static_cast<std::uint8_t>(c), 0});
  // Reading LSR clears the overrun bit, so both bits are taken from a single read before the loop
  // polls LSR.
  EXPECT_EQ(uart->read(kLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
  std::string got;
  while (uart->read(kLsr) & kLsrDataReady) got.push_back(static_cast<char>(uart->read(kRbr)));
  EXPECT_EQ(got, "abcdefghijklmnop") << "the 17th byte was dropped";
}

// Below the trigger level the bytes are not reported as received data; the time-out reports them
// instead once the line goes quiet. Without pace, quiet means that a pump found nothing more in
// the line, so no clock is needed.
TEST_F(UartTest, TriggerLevelsAndTheTimeOutWithoutPace) {
  struct Row {
    const char* name;
    std::uint8_t fcr;
    int trigger;
  };
  const Row rows[] = {
      {"trigger 1", kFcrEnable | kFcrTrigger1, 1},
      {"trigger 4", kFcrEnable | kFcrTrigger4, 4},
      {"trigger 8", kFcrEnable | kFcrTrigger8, 8},
      {"trigger 14", kFcrEnable | kFcrTrigger14, 14},
  };
  constexpr std::uint8_t kFifo = kIirFifoEnabled;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    uart->write(kFcr, row.fcr);
    uart->write(kIer, kIerReceivedData);
    // Stops one byte short of the trigger; for trigger 1 the loop does not run and the FIFO stays
    // empty.
    for (int i = 1; i < row.trigger; ++i) uart->deliver({'x', 0});
    EXPECT_EQ(uart->read(kIir), kFifo | kIirNoInterrupt) << "one below the trigger";
    uart->deliver({'x', 0});
    EXPECT_EQ(uart->read(kIir), kFifo | kIirReceivedData) << "at the trigger";
    uart->read(kRbr);
    EXPECT_EQ(uart->read(kIir), kFifo | kIirNoInterrupt) << "below again, no pump yet";
    uart->pump();
    // With trigger 1 the read above took the sole byte, and an empty FIFO has no time-out. With
    // trigger 4, three bytes are left and must be announced.
    std::uint8_t after_pump = row.trigger > 1 ? kIirCharTimeout : kIirNoInterrupt;
    EXPECT_EQ(uart->read(kIir), kFifo | after_pump) << "the line had nothing more";
    uart->read(kRbr);
    EXPECT_EQ(uart->read(kIir), kFifo | kIirNoInterrupt) << "reading RBR clears the time-out";
  }
}

// One byte is far below the trigger of 14. The pump that brings it in also finds the line empty
// after it and raises the time-out at once, so a single key press does not sit unnoticed.
TEST_F(UartTest, ALoneKeyRaisesTheTimeOutAtTheNextPump) {
  make();
  uart->write(kFcr, kFcrEnable | kFcrTrigger14);
  uart->write(kIer, kIerReceivedData);
  uart->write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  line.feed("k");
  EXPECT_TRUE(uart->pump());
  EXPECT_TRUE(uart->irqLevel());
  EXPECT_EQ(uart->read(kIir), kIirFifoEnabled | kIirCharTimeout);
  EXPECT_EQ(uart->read(kRbr), 'k');
  EXPECT_FALSE(uart->irqLevel());
}

// --- loop-back ---

TEST_F(UartTest, LoopBackTurnsTheOutputsIntoTheInputs) {
  // Set before make(), so the UART starts with these inputs. That is why entering loop-back below
  // shows a change for DCD alone.
  line.inputs = {true, true, true, false};  // the real line: DCD, DSR, CTS
  make();
  line.feed("L");
  // In loop-back DTR feeds DSR, RTS feeds CTS, OUT1 feeds RI and OUT2 feeds DCD. DSR and CTS stay
  // on here and have no delta, while DCD falls.
  uart->write(kMcr, kMcrLoop | kMcrDtr | kMcrRts);
  EXPECT_EQ(line.modem_control.back(), std::make_pair(false, false)) << "outputs forced off";
  EXPECT_EQ(uart->read(kMsr), kMsrDsr | kMsrCts | kMsrDcdChanged) << "DCD from OUT2, which is off";
  uart->write(kMcr, kMcrLoop | kMcrOut1 | kMcrOut2);
  EXPECT_EQ(uart->read(kMsr), kMsrRi | kMsrDcd | kMsrDcdChanged | kMsrDsrChanged | kMsrCtsChanged);
  // Dropping OUT1 ends RI, which sets its delta; the rise in the step before did not.
  uart->write(kMcr, kMcrLoop | kMcrOut2);
  EXPECT_EQ(uart->read(kMsr), kMsrDcd | kMsrRiEnded);
  EXPECT_EQ(line.modem_control.size(), 2u) << "OUT1/OUT2 are not pushed";

  uart->write(kIer, kIerReceivedData);
  // The line still holds 'L'. In loop-back the receiver gets 'z' from the transmitter and leaves
  // the line's byte where it is.
  uart->write(kThr, 'z');
  uart->pump();
  EXPECT_EQ(line.sent, "") << "looped back, not sent";
  EXPECT_TRUE(uart->irqLevel()) << "the receiver interrupt works in loop-back";
  EXPECT_EQ(uart->read(kRbr), 'z');
  uart->pump();
  EXPECT_EQ(uart->read(kLsr) & kLsrDataReady, 0) << "the line's byte waits";
  uart->write(kLcr, 0x43);
  EXPECT_TRUE(line.breaks.empty()) << "the line stays marking in loop-back";
  // Takes the break off again before loop-back ends, so that leaving it has no break to put on the
  // line.
  uart->write(kLcr, 0x03);

  uart->write(kMcr, kMcrDtr | kMcrRts);
  EXPECT_EQ(line.modem_control.back(), std::make_pair(true, true));
  // DCD was on through OUT2 and is on at the real line too, so just DSR and CTS show a change.
  EXPECT_EQ(uart->read(kMsr), kMsrDcd | kMsrDsr | kMsrCts | kMsrDsrChanged | kMsrCtsChanged)
      << "the line's inputs again";
  uart->pump();
  EXPECT_EQ(uart->read(kRbr), 'L');
  uart->write(kThr, 'y');
  EXPECT_EQ(line.sent, "y");
}

// --- transmitting ---

TEST_F(UartTest, HeldFifoTakesSixteenBytesAndLosesTheSeventeenth) {
  make();
  line.held = true;
  uart->write(kFcr, kFcrEnable);
  // Seventeen writes against a held line. Without pace no shift register takes a byte ahead of the
  // FIFO, so sixteen fit and 'q' is lost.
  for (char c = 'a'; c <= 'q'; ++c) uart->write(kThr, static_cast<std::uint8_t>(c));
  EXPECT_EQ(uart->read(kLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty), 0);
  line.held = false;
  EXPECT_TRUE(uart->pump());
  EXPECT_EQ(line.sent, "abcdefghijklmnop");
  EXPECT_EQ(uart->read(kLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty),
            kLsrThrEmpty | kLsrTransmitterEmpty);
}

// Activity means that something moved during this pump: a byte in, a byte out or a changed modem
// input. Bytes that merely wait on either side do not count.
TEST_F(UartTest, PumpReportsActivity) {
  make();
  EXPECT_FALSE(uart->pump()) << "idle";
  line.feed("a");
  EXPECT_TRUE(uart->pump()) << "a byte in";
  EXPECT_FALSE(uart->pump()) << "the byte waits in RBR: nothing new";
  line.inputs.dcd = true;
  EXPECT_TRUE(uart->pump()) << "a modem line changed";
  line.held = true;
  // Empties RBR so that what follows can come from the transmitter alone.
  uart->read(kRbr);
  uart->write(kThr, 'x');
  EXPECT_FALSE(uart->pump()) << "still held";
  line.held = false;
  EXPECT_TRUE(uart->pump()) << "a byte out";
  EXPECT_EQ(uart->nextDeadlineUs(), 0) << "no time-driven work without pace";
}

// --- pace: bytes at the line speed ---

TEST_F(UartTest, PacedBytesLeaveOneCharacterTimeApart) {
  struct Row {
    const char* name;
    std::uint16_t divisor;
    std::uint8_t lcr;
    // 7E2 takes 1 + 7 + 1 + 2 = 11 bit times, and five data bits with LCR bit 2 set take 1 + 5 +
    // 1.5 = 7.5.
    double character_us;  // (start + data + parity + stop bits) / baud
  };
  const Row rows[] = {
      {"115200 8N1", 1, 0x03, 10 / 115200.0 * 1e6}, {"9600 8N1", 12, 0x03, 10 / 9600.0 * 1e6},
      {"2400 7E2", 48, 0x1E, 11 / 2400.0 * 1e6},    {"1200 5N1.5", 96, 0x04, 7.5 / 1200.0 * 1e6},
      {"300 8O1", 384, 0x0B, 11 / 300.0 * 1e6},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    line.sent.clear();
    make(true);
    setDivisor(row.divisor, row.lcr);
    const std::int64_t t0 = clock.us;
    // Turns a count of characters into a clock time. Checking at 0.99 and 1.01 brackets the moment
    // a byte is due and leaves room for rounding to whole microseconds.
    auto at = [&](double characters) {
      return t0 + static_cast<std::int64_t>(characters * row.character_us);
    };
    uart->write(kThr, 'a');
    uart->write(kThr, 'b');
    EXPECT_EQ(line.sent, "a") << "the idle shift register takes a byte at once";
    // 'a' is in the shift register and 'b' in THR, so neither of the two is empty.
    EXPECT_EQ(uart->read(kLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty), 0);
    EXPECT_GE(uart->nextDeadlineUs(), at(0.99)) << "no wake-up before the byte is due";
    clock.us = at(0.99);
    uart->pump();
    EXPECT_EQ(line.sent, "a");
    clock.us = at(1.01);
    uart->pump();
    EXPECT_EQ(line.sent, "ab");
    EXPECT_EQ(uart->read(kLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty), kLsrThrEmpty)
        << "THR empty, the shift register busy";
    clock.us = at(2.01);
    // No pump comes before this read: reading LSR itself brings the transmitter up to the current
    // time.
    EXPECT_EQ(uart->read(kLsr) & kLsrTransmitterEmpty, kLsrTransmitterEmpty);
  }
}

// Due times are counted from the previous due time and not from the pump that noticed them;
// otherwise each late wake-up would slow the line for good.
TEST_F(UartTest, PacedLatePumpKeepsTheLineSpeed) {
  make(true);
  setDivisor(12, 0x03);  // 9600 8N1: 1041.7 us a byte
  uart->write(kFcr, kFcrEnable);
  const std::int64_t t0 = clock.us;
  for (char c : std::string("abcd")) uart->write(kThr, static_cast<std::uint8_t>(c));
  // 'b' and 'c' both leave in this one pump, as the elapsed time covers two characters.
  clock.us = t0 + 2100;  // two bytes late
  uart->pump();
  EXPECT_EQ(line.sent, "abc") << "b at 1042 us, c at 2083 us";
  clock.us = t0 + 3100;
  uart->pump();
  EXPECT_EQ(line.sent, "abc") << "d is due at about 3125 us, not a character after the late pump";
  // Lies between the right due time of 3125 us and the 3142 us that counting from the late pump at
  // 2100 us would give.
  clock.us = t0 + 3130;
  uart->pump();
  EXPECT_EQ(line.sent, "abcd");
}

// A door sending at the line's pace sleeps in the idle wait until the
// UART's deadline, then its driver answers THR empty (one byte a time, or
// a FIFO load). The bytes must still leave at the line's rate, counted
// against the manual clock, with a wake-up per block of about 20 ms, not
// per byte, even when each wake-up comes late.
TEST_F(UartTest, PacedOutputWakesForBlocksAndKeepsTheLineRate) {
  struct Row {
    const char* name;
    std::uint16_t divisor;
    std::uint8_t lcr;
    double character_us;
    int per_answer;        // bytes the driver writes at THR empty
    std::int64_t late_us;  // how late each wake-up comes
    double seconds;
  } rows[] = {
      {"115200 8N1, a byte at a time", 1, 0x03, 10 / 115200.0 * 1e6, 1, 0, 2},
      {"115200 8N1, woken 3 ms late", 1, 0x03, 10 / 115200.0 * 1e6, 1, 3000, 2},
      {"115200 8N1, FIFO loads", 1, 0x03, 10 / 115200.0 * 1e6, 16, 0, 2},
      {"9600 8N1", 12, 0x03, 10 / 9600.0 * 1e6, 1, 500, 2},
      {"300 8O1: slower than a block", 384, 0x0B, 11 / 300.0 * 1e6, 1, 0, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    line.sent.clear();
    make(true);
    setDivisor(row.divisor, row.lcr);
    if (row.per_answer > 1) uart->write(kFcr, kFcrEnable);
    uart->write(kIer, kIerThrEmpty);
    uart->write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    // The interrupt handler: while IIR says THR empty, the next bytes.
    auto answer = [&] {
      // The mask drops the FIFO bits of IIR, so one comparison serves both modes. The loop writes
      // on while bytes leave straight away and ends when THR empty is no longer reported.
      while ((uart->read(kIir) & (kIirIdMask | kIirNoInterrupt)) == kIirThrEmpty) {
        for (int i = 0; i < row.per_answer; ++i) uart->write(kThr, 'x');
      }
    };
    answer();
    const std::int64_t t0 = clock.us;
    const auto end = t0 + static_cast<std::int64_t>(row.seconds * 1e6);
    int wakes = 0;
    while (clock.us < end) {
      const std::int64_t deadline = uart->nextDeadlineUs();
      // Also keeps the loop finite: a deadline of 0 or in the past would stop the clock from
      // reaching the end.
      ASSERT_GT(deadline, clock.us) << "a deadline ahead while bytes wait";
      clock.us = deadline + row.late_us;
      uart->pump();
      answer();
      ++wakes;
    }
    // Counted to the last wake-up and not to the planned end, which the final deadline may
    // overshoot.
    const double line_bytes = static_cast<double>(clock.us - t0) / row.character_us;
    EXPECT_NEAR(static_cast<double>(line.sent.size()), line_bytes, line_bytes * 0.005 + 2)
        << "bytes at the line's rate";
    // At 115200 8N1 a byte takes 86.8 us, so a block is 230 bytes and the 23040 bytes of two
    // seconds allow about 107 wake-ups. At 300 8O1 a byte takes 36.7 ms, longer than a block;
    // max() then gives one wake-up a byte and avoids dividing by 0.
    const double per_block = std::max(1.0, std::floor(20000 / row.character_us));
    EXPECT_LE(wakes, line_bytes / per_block * 1.05 + 2) << "a wake-up per block";
  }
}

// A driver that polls LSR for THR empty between poll points still sees the
// transmitter move on.
TEST_F(UartTest, PacedTransmitterMovesOnWhileADriverPollsLsr) {
  make(true);
  setDivisor(12, 0x03);  // 9600 8N1
  const std::int64_t t0 = clock.us;
  uart->write(kThr, 'a');
  uart->write(kThr, 'b');
  EXPECT_EQ(uart->read(kLsr) & kLsrThrEmpty, 0);
  // Past the 1042 us that 'a' needs. With no pump in between, the LSR read must move 'b' into the
  // shift register and send it.
  clock.us = t0 + 1100;
  EXPECT_EQ(uart->read(kLsr) & kLsrThrEmpty, kLsrThrEmpty);
  EXPECT_EQ(line.sent, "ab");
}

TEST_F(UartTest, PacedFifoQueuesSixteenBehindTheShiftRegister) {
  make(true);
  uart->write(kFcr, kFcrEnable);
  // 'a' goes straight to the shift register, 'b' to 'q' fill the sixteen places and 'r' finds
  // none. That is one byte more than the unpaced FIFO takes.
  for (char c = 'a'; c <= 'r'; ++c) uart->write(kThr, static_cast<std::uint8_t>(c));
  // One second is far more than 17 characters need at the power-up rate of 115200, so a single
  // pump sends the whole queue.
  clock.us += 1'000'000;
  uart->pump();
  EXPECT_EQ(line.sent, "abcdefghijklmnopq") << "one shifting, sixteen queued, the 18th lost";
}

TEST_F(UartTest, PacedTimeOutAfterFourQuietCharacterTimes) {
  make(true);
  setDivisor(12, 0x03);  // 9600 8N1
  // 4 x 10 bits at 9600 baud is about 4167 us. The checks 10 us before and after it pin the
  // time-out to this moment.
  const double four_characters_us = 4 * 10 / 9600.0 * 1e6;
  uart->write(kFcr, kFcrEnable | kFcrTrigger8);
  uart->write(kIer, kIerReceivedData);
  const std::uint8_t none = kIirFifoEnabled | kIirNoInterrupt;
  const std::uint8_t time_out = kIirFifoEnabled | kIirCharTimeout;

  std::int64_t t = clock.us;
  uart->deliver({'a', 0});
  uart->deliver({'b', 0});
  uart->pump();
  EXPECT_EQ(uart->read(kIir), none);
  // The deadline must cover the receiver too, or a program asleep until then would not learn of
  // the two waiting bytes in time.
  EXPECT_NEAR(static_cast<double>(uart->nextDeadlineUs() - t), four_characters_us, 2);
  clock.us = t + static_cast<std::int64_t>(four_characters_us) - 10;
  uart->pump();
  EXPECT_EQ(uart->read(kIir), none);

  // Reading a byte starts the quiet time again.
  t = clock.us;
  EXPECT_EQ(uart->read(kRbr), 'a');
  // By now about 8300 us have passed since the bytes arrived, but less than four characters since
  // the read, so there is still no time-out.
  clock.us = t + static_cast<std::int64_t>(four_characters_us) - 10;
  uart->pump();
  EXPECT_EQ(uart->read(kIir), none);
  clock.us = t + static_cast<std::int64_t>(four_characters_us) + 10;
  uart->pump();
  EXPECT_EQ(uart->read(kIir), time_out);
  EXPECT_EQ(uart->read(kRbr), 'b');
  EXPECT_EQ(uart->read(kIir), none);
  EXPECT_EQ(uart->nextDeadlineUs(), 0) << "nothing left to time";
}

// The caller types and hangs up: the driver reads the bytes before it is
// told of the carrier loss.
TEST_F(UartTest, CarrierDropWaitsForTheBytesBeforeIt) {
  Uart16550& u = make();
  line.inputs = {true, true, true, false};
  u.pump();
  u.read(kMsr);  // the rise is noted and its delta cleared
  line.feed("5\r");
  line.inputs = {};
  // Switching the FIFO on empties the receiver, so it has to come before the pump that fetches the
  // bytes. It also lets that pump take both of them.
  u.write(kFcr, kFcrEnable);
  u.pump();
  EXPECT_NE(u.read(kMsr) & kMsrDcd, 0) << "carrier still on while two bytes wait";
  EXPECT_EQ(u.read(kRbr), '5');
  u.pump();
  EXPECT_NE(u.read(kMsr) & kMsrDcd, 0) << "one byte still waits";
  EXPECT_EQ(u.read(kRbr), '\r');
  // The receiver and the line are empty now, and this pump finally lets the drop into MSR, with
  // its delta. Shown earlier, it could make the driver discard the last keys typed.
  u.pump();
  EXPECT_EQ(u.read(kMsr) & (kMsrDcd | kMsrDcdChanged), kMsrDcdChanged);
}

// The line holds the transmitter (its far end stopped reading): THR stays
// full, but a driver polling LSR for THR empty is never left waiting for
// ever: after a thousand reads the byte goes all the same.
TEST_F(UartTest, AWaitForThrEmptyOnAHeldTransmitterEnds) {
  Uart16550& u = make();
  line.held = true;
  u.write(kThr, 'a');
  // Counts the reads that found THR full. The limit of 100000 ends the loop if the UART does not
  // give way.
  int reads = 0;
  while ((u.read(kLsr) & kLsrThrEmpty) == 0 && reads < 100000) ++reads;
  // The range of two leaves open whether the thousandth read already reports THR empty or the one
  // after it.
  EXPECT_GE(reads, 999);
  EXPECT_LE(reads, 1000);
  EXPECT_EQ(line.sent, "a");
  // Without a wait the held byte stays put until the line takes it.
  u.write(kThr, 'b');
  // Pumping does not count as waiting, so a program that goes about other work does not push bytes
  // at a line that is holding.
  u.pump();
  EXPECT_EQ(line.sent, "a");
  line.held = false;
  u.pump();
  EXPECT_EQ(line.sent, "ab");
}

}  // namespace
}  // namespace pc
