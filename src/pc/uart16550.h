// Uart16550: a 16550A UART over a host::Line, register by register.
//
// A pure device: it knows its eight registers and its pins. Its serial
// side is the line (received bytes, transmitted bytes, DTR/RTS out, the
// modem inputs in, speed and frame, break); its bus side is read/write at
// offsets 0..7 and the interrupt output. The board maps base+offset onto
// read/write, binds the interrupt output to an 8259 input and calls pump()
// at its poll points.
//
//   offset  DLAB=0 read   DLAB=0 write  DLAB=1
//   0       RBR           THR           DLL divisor latch, low byte
//   1       IER           IER           DLM divisor latch, high byte
//   2       IIR           FCR
//   3       LCR           LCR
//   4       MCR           MCR
//   5       LSR           (ignored)
//   6       MSR           (ignored)
//   7       SCR           SCR
//
// (bits: pc/uart_registers.h). What a driver's identification finds:
// IER bits 7-4, IIR bits 5-4 and MCR bits 7-5 read 0, SCR keeps any byte,
// and with FCR bit 0 set IIR bits 7-6 read 11b: a 16550A.
//
//   ScriptedLine line;                 // any host::Line
//   pc::Uart16550 uart(line);
//   uart.setInterruptOutput([&](bool level) { pics.setIrqLevel(4, level); });
//   uart.write(uart::kIer, uart::kIerReceivedData);
//   uart.write(uart::kMcr, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
//   uart.pump();                       // a byte from the line raises the pin
//   std::uint8_t key = uart.read(uart::kRbr);
//
// Power-up: divisor and LCR from line.hostSettings() when the line has
// them, else divisor 1 (115200) and LCR 03h (8N1); FIFOs off, IER 0, MCR
// DTR | RTS with OUT2 off (as a BBS leaves a line it hands to a door; DTR
// and RTS are pushed to the line at construction, the settings are not).
//
// Behaviour and the model's own rules:
// - Interrupt output = (an enabled source is pending) AND MCR OUT2. It is
//   evaluated after every register access that can change a source, IER
//   or OUT2, and after every pump, and the pin is called on each change of
//   level. Within one access it does not pulse:
//   a THR write whose byte the transmitter takes at once leaves THR empty
//   pending as it was, so the level does not change.
// - IIR priority: line status (OE, PE, FE, BI; cleared by reading LSR),
//   received data at the trigger level or the character time-out (cleared
//   by reading RBR), THR empty (cleared by a THR write, or by reading IIR
//   when that read reported it), modem status (cleared by reading MSR).
//   Any IER write with bit 1 set while THR (the transmit FIFO) is empty
//   makes THR empty pending again, so rewriting IER restarts a stopped
//   transmitter.
// - Settings reach the line only when an LCR write leaves DLAB clear and
//   speed or frame differ from those pushed last (the power-up ones count
//   as pushed), never for the steps of a divisor change.
// - Receiving never overruns by itself: pump() takes bytes from the line
//   only while the receive FIFO (16 bytes; with the FIFO off, RBR's one)
//   has room. deliver() forces a byte in; into a full receiver it sets OE
//   and the byte is dropped. A byte's line errors show in LSR bits 2-4
//   once it is the next to be read; LSR bit 7 stays set while an errored
//   byte is in the FIFO.
// - Character time-out (FIFO mode, fewer bytes than the trigger level):
//   without pace at the first pump that leaves bytes below the trigger (the
//   line had nothing more), so a lone key costs no waiting; with pace after
//   four character times without a byte arriving or being read.
// - Transmitting never stalls on the host. Without pace a THR byte goes to
//   the line inside the write when line.readyToSend(); with pace the shift
//   register takes a byte at once when idle and each next one a character
//   time (start, data, parity and stop bits at the divisor's speed; divisor
//   0 counts as 65536) after the one before. While the line holds the
//   transmitter (a caller who stops reading), bytes wait in THR/the FIFO,
//   so the driver's ring fills and the door waits; a driver reading LSR for
//   THR empty meanwhile lets the line drain, and after kHeldLsrReads such
//   reads the byte goes anyway, so that wait always ends. A THR write into
//   a full THR (16 bytes in FIFO mode) is lost, as on the chip.
// - A carrier drop (DCD off) that comes while the receiver still holds
//   bytes waits until the driver has read them, so the caller's last keys
//   come before the carrier loss (the line holds its own drop the same way
//   until the UART has taken its bytes).
// - Loop-back (MCR bit 4): transmitted bytes come back to the receiver
//   and not to the line, the line's bytes wait, MSR's inputs are DTR→DSR,
//   RTS→CTS, OUT1→RI, OUT2→DCD, and the line sees DTR, RTS and break off.
//   OUT2 still gates the interrupt output in loop-back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/line.h"
#include "pc/pic8259.h"
#include "pc/time_source.h"
#include "pc/uart_registers.h"

namespace pc {

// The interrupt sources that are pending inside the UART, enabled or not.
struct PendingSources {
  bool line_status = false;    // LSR bits 1-4
  bool received_data = false;  // at or above the trigger level (FIFO off: RBR full)
  bool time_out = false;       // character time-out (FIFO mode only)
  bool thr_empty = false;
  bool modem_status = false;  // MSR bits 3-0
};

// The interrupt sources as bits in IER's order (an enable bit is its
// source's bit), the character time-out beside received data.
namespace uart_source {
inline constexpr std::uint8_t kReceivedData = uart::kIerReceivedData;
inline constexpr std::uint8_t kThrEmpty = uart::kIerThrEmpty;
inline constexpr std::uint8_t kLineStatus = uart::kIerLineStatus;
inline constexpr std::uint8_t kModemStatus = uart::kIerModemStatus;
inline constexpr std::uint8_t kTimeOut = 0x10;
// The sources IER enables (its bit 0 enables the time-out too).
inline constexpr std::uint8_t enabledBy(std::uint8_t ier) {
  return static_cast<std::uint8_t>((ier & 0x0F) | ((ier & kReceivedData) ? kTimeOut : 0));
}
// IIR bits 3-0 for each set of enabled pending sources: the highest by
// priority, 01h for none.
inline constexpr std::array<std::uint8_t, 32> kIirIds = [] {
  std::array<std::uint8_t, 32> ids{};
  for (std::size_t s = 0; s < ids.size(); ++s) {
    ids[s] = (s & kLineStatus)     ? uart::kIirLineStatus
             : (s & kReceivedData) ? uart::kIirReceivedData
             : (s & kTimeOut)      ? uart::kIirCharTimeout
             : (s & kThrEmpty)     ? uart::kIirThrEmpty
             : (s & kModemStatus)  ? uart::kIirModemStatus
                                   : uart::kIirNoInterrupt;
  }
  return ids;
}();
}  // namespace uart_source

// The IIR value for these enable bits and pending sources: the highest
// enabled pending source by priority (bit 0 set when none), bits 7-6 11b in
// FIFO mode. The time-out is reported only in FIFO mode; when it and
// received data are both pending, received data is reported. (The UART
// answers from the same table.)
inline std::uint8_t iirFor(std::uint8_t ier, PendingSources pending, bool fifo_on) {
  namespace src = uart_source;
  const auto bits = static_cast<std::uint8_t>((pending.line_status ? src::kLineStatus : 0) |
                                              (pending.received_data ? src::kReceivedData : 0) |
                                              (pending.time_out && fifo_on ? src::kTimeOut : 0) |
                                              (pending.thr_empty ? src::kThrEmpty : 0) |
                                              (pending.modem_status ? src::kModemStatus : 0));
  return static_cast<std::uint8_t>(src::kIirIds[bits & src::enabledBy(ier)] |
                                   (fifo_on ? uart::kIirFifoEnabled : 0));
}

// A first-in first-out queue of at most the chip's 16 entries, in place.
// Callers check size() against their capacity before push_back.
template <typename T>
class ChipFifo {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const T& front() const { return items_[head_]; }
  const T& at(std::size_t i) const { return items_[(head_ + i) % kSlots]; }
  void push_back(const T& item) {
    items_[(head_ + size_) % kSlots] = item;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % kSlots;
    --size_;
  }
  void clear() { head_ = size_ = 0; }

 private:
  static constexpr std::size_t kSlots = uart::kFifoBytes;
  std::array<T, kSlots> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class Uart16550 {
 public:
  struct Options {
    bool pace = false;  // bytes leave at the divisor's speed
  };

  explicit Uart16550(host::Line& line);
  Uart16550(host::Line& line, Options options);
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // The interrupt output; called with every change of level (and at once
  // when the level is already high as it is bound).
  void setInterruptOutput(std::function<void(bool level)> pin);
  // The board's way: the output drives an 8259 input directly, as source
  // `source` of that input (InterruptControllers::driveIrq), in place of a
  // pin function.
  void wireInterruptOutput(InterruptControllers& pics, int irq, std::uint8_t source);

  // Offsets 0..7; any other reads FFh and ignores writes. Inline for the
  // accesses a driver makes for every byte it sends (IIR, LSR with nothing
  // waiting, IER, THR without pace); the rest go out of line.
  [[gnu::always_inline]] std::uint8_t read(std::uint16_t offset) {
    if ((lcr_ & uart::kLcrDlab) == 0) {
      if (offset == uart::kIir) return readIir();
      if (offset == uart::kLsr && !pace_ && tx_.empty() && rx_.empty() && lsr_errors_ == 0) {
        // What readLsr answers here: nothing to send, receive or clear, so
        // no byte moves and the pin stays as it is.
        held_lsr_reads_ = 0;
        const bool fifo_error = std::exchange(fifo_error_, false);
        return static_cast<std::uint8_t>(uart::kLsrThrEmpty | uart::kLsrTransmitterEmpty |
                                         (fifo_error ? uart::kLsrFifoError : 0));
      }
      if (offset == uart::kIer) return ier_;
    }
    return readOther(offset);
  }
  [[gnu::always_inline]] void write(std::uint16_t offset, std::uint8_t value) {
    if ((lcr_ & uart::kLcrDlab) == 0) {
      if (offset == uart::kIer) {
        writeIer(value);
        return;
      }
      if (offset == uart::kThr && !pace_ && tx_.empty() && !loopBack()) {
        // With nothing waiting and no pace, the transmitter takes the byte
        // at once when the line is ready (no catch-up to make first).
        if (line_.sendIfReady(value)) {
          // THR empty stays pending as it was: the pin does not pulse.
          if (!thrEmptyPending()) {
            setThrEmptyPending(true);
            evaluatePin();
          }
        } else {
          tx_.push_back(value);
          if (thrEmptyPending()) {
            setThrEmptyPending(false);
            evaluatePin();
          }
        }
        return;
      }
    }
    writeOther(offset, value);
  }

  // One poll point: pumps the line, takes received bytes while there is
  // room, moves transmitted bytes to the line, samples the modem inputs,
  // raises the character time-out, re-evaluates the interrupt output.
  // True when anything moved or changed.
  bool pump();
  // The last pump's activity was only paced bytes leaving (and what that
  // did: the line writing them, THR empty raised): a door waiting for them
  // has nothing new to do but wait for the next ones.
  bool pumpOnlySentPaced() const { return pump_only_paced_; }

  // A byte arriving now, even into a full receiver (an overrun).
  void deliver(host::ReceivedByte b);

  // The monotonic microsecond of pump()'s next time-driven work (paced
  // bytes, a time-out); 0 for none. For paced bytes it is a block's time
  // on: the bytes queued now and those the driver writes as THR empties
  // (up to 20 ms of them, at least one) leave back to back at that pump,
  // timed as the line would have sent them, so a door sending at the
  // line's pace wakes about fifty times a second, not per byte. The
  // line's own deadline is the line's.
  std::int64_t nextDeadlineUs() const;

  bool irqLevel() const { return irq_level_; }

 private:
  // The machine's time (time_source.h).
  static std::int64_t now() { return machineMicroseconds(); }
  std::size_t rxCapacity() const;
  std::size_t txCapacity() const;
  // The receive FIFO's interrupt trigger (1 with the FIFO off), kept as
  // FCR sets it: the pin's evaluation asks for it at every change.
  std::size_t triggerLevel() const { return trigger_level_; }
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dll_ | (dlm_ << 8)); }
  std::int64_t characterTimeUs() const;
  host::LineSettings settingsFromRegisters() const;
  bool loopBack() const { return (mcr_ & uart::kMcrLoop) != 0; }
  std::uint8_t readOther(std::uint16_t offset);
  void writeOther(std::uint16_t offset, std::uint8_t value);
  std::uint8_t readIir() {
    const std::uint8_t id = uart_source::kIirIds[sources_ & enabled_sources_];
    if (id == uart::kIirThrEmpty) {
      setThrEmptyPending(false);
      evaluatePin();
    }
    return static_cast<std::uint8_t>(id | (fifo_on_ ? uart::kIirFifoEnabled : 0));
  }
  // Changes only the enabled sources (and THR empty, below); the pin is
  // evaluated once, which leaves it as it was when neither changed.
  void writeIer(std::uint8_t value) {
    const auto ier = static_cast<std::uint8_t>(value & uart::kIerWritable);
    ier_ = ier;
    enabled_sources_ = uart_source::enabledBy(ier);
    // The chip raises THR empty for an enable written while THR is empty;
    // drivers rewrite IER to restart their transmitter.
    if ((ier & uart::kIerThrEmpty) && !thrEmptyPending() && tx_.empty()) setThrEmptyPending(true);
    evaluatePin();
  }

  void accept(host::ReceivedByte b);
  void topReached();
  std::uint8_t readRbr();
  // Sets `moved` when the read let a transmit byte go.
  std::uint8_t readLsr(bool& moved);
  std::uint8_t readMsr();
  void writeThr(std::uint8_t value);
  void writeFcr(std::uint8_t value);
  void writeLcr(std::uint8_t value);
  void writeMcr(std::uint8_t value);
  // Moves transmit bytes on as far as time and the line allow; true when
  // any moved.
  bool transmit();
  void transmitted(std::uint8_t byte);
  // True when a byte moved.
  bool waitedOnHeldTransmitter();
  void clearTx();
  void pushOutputs();
  void setModemInputs(host::ModemInputs inputs);
  host::ModemInputs loopInputs() const;
  // The pending sources as uart_source bits: THR empty is raised and
  // cleared here as it happens; the others follow LSR's errors, the receive
  // FIFO, the time-out and MSR's deltas, and are taken again from them
  // (refreshSources) after every access or pump that can change one. So
  // the IIR answer is a table look-up and the interrupt output one test.
  bool thrEmptyPending() const { return (sources_ & uart_source::kThrEmpty) != 0; }
  void setThrEmptyPending(bool on) {
    sources_ = on ? static_cast<std::uint8_t>(sources_ | uart_source::kThrEmpty)
                  : static_cast<std::uint8_t>(sources_ & ~uart_source::kThrEmpty);
  }
  // The sources from the state they follow, then the interrupt output.
  void refreshSources();
  // Evaluates the interrupt output: an enabled source pending AND OUT2. A
  // change of level drives the wired 8259 input (or the pin function).
  [[gnu::always_inline]] void evaluatePin() {
    const bool level = (sources_ & enabled_sources_) != 0 && (mcr_ & uart::kMcrOut2) != 0;
    if (level != irq_level_) {
      irq_level_ = level;
      if (wire_.connected()) {
        wire_.driveConnected(level);
      } else {
        callPin(level);
      }
    }
  }
  // The pin function's way of setting the output (setInterruptOutput).
  void callPin(bool level);

  host::Line& line_;
  bool pace_ = false;
  bool pump_only_paced_ = false;
  bool paced_sent_ = false;  // pace: a byte has gone through the shift register
  std::function<void(bool)> pin_;
  // Once wired to an input, the output drives wire_, not pin_.
  InterruptControllers::Wire wire_;
  bool irq_level_ = false;

  std::uint8_t dll_ = 1;
  std::uint8_t dlm_ = 0;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0x03;
  std::uint8_t mcr_ = 0;
  std::uint8_t scr_ = 0;
  bool fifo_on_ = false;
  std::size_t trigger_level_ = 1;  // from FCR bits 7-6 in FIFO mode

  ChipFifo<host::ReceivedByte> rx_;
  std::uint8_t rbr_last_ = 0;             // what RBR reads when empty
  std::uint8_t lsr_errors_ = 0;           // latched LSR bits 1-4
  bool fifo_error_ = false;               // LSR bit 7
  bool time_out_ = false;                 // character time-out pending
  std::int64_t rx_event_us_ = 0;          // last byte in or out of the receive FIFO
  ChipFifo<std::uint8_t> tx_;             // THR / the transmit FIFO
  std::int64_t shift_busy_until_us_ = 0;  // pace: the shift register's byte ends
  std::int64_t tx_looked_us_ = 0;         // pace: the transmitter's last look at the clock
  std::uint8_t sources_ = 0;              // uart_source bits pending
  std::uint8_t enabled_sources_ = 0;      // IER as uart_source bits
  int held_lsr_reads_ = 0;  // LSR reads in a row with the line holding the transmitter

  host::ModemInputs line_inputs_;  // as the line reported them last
  host::ModemInputs inputs_;       // MSR bits 7-4 (the line's, or the loop-back's)
  std::uint8_t msr_deltas_ = 0;

  host::LineSettings pushed_settings_;
  bool pushed_dtr_ = false;
  bool pushed_rts_ = false;
  bool pushed_break_ = false;
};

}  // namespace pc
