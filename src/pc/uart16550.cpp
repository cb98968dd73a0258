#include "pc/uart16550.h"

#include <algorithm>
#include <utility>

#include "host/process.h"
#include "pc/uart_registers.h"

namespace pc {

using namespace uart;

namespace {

constexpr std::uint8_t kByteErrorBits =
    host::line_error::kParity | host::line_error::kFraming | host::line_error::kBreak;
constexpr std::uint8_t kParityKindMask = kLcrEvenParity | kLcrStickParity;
constexpr int kTimeOutCharacters = 4;
// LSR reads with the transmitter held by the line before a byte goes anyway.
constexpr int kHeldLsrReads = 1000;
// Pace: the idle wait sleeps for a block of bytes this long at most (at
// least one byte) instead of waking for each; a byte the driver writes
// within kCatchUpUs of the shift register going idle starts when it went
// idle, as if the driver had answered THR empty at once.
constexpr std::int64_t kPacedBlockUs = 20000;
constexpr std::int64_t kCatchUpUs = 2 * kPacedBlockUs;

}  // namespace

Uart16550::Uart16550(host::Line& line) : Uart16550(line, Options{}) {}

Uart16550::Uart16550(host::Line& line, Options options) : line_(line), pace_(options.pace) {
  if (auto s = line_.hostSettings()) {
    std::uint32_t div = s->baud == 0 ? 0
                                     : std::clamp<std::uint32_t>(
                                           (kDivisorClock + s->baud / 2) / s->baud, 1, 0xFFFF);
    dll_ = static_cast<std::uint8_t>(div & 0xFF);
    dlm_ = static_cast<std::uint8_t>(div >> 8);
    int data_bits = std::clamp<int>(s->data_bits, 5, 8);
    std::uint8_t lcr = static_cast<std::uint8_t>(data_bits - 5);
    if (s->stop_bits == 2) lcr |= kLcrTwoStopBits;
    switch (s->parity) {
      case 'O':
        lcr |= kLcrParityOn;
        break;
      case 'E':
        lcr |= kLcrParityOn | kLcrEvenParity;
        break;
      case 'M':
        lcr |= kLcrParityOn | kLcrStickParity;
        break;
      case 'S':
        lcr |= kLcrParityOn | kLcrStickParity | kLcrEvenParity;
        break;
      default:
        break;
    }
    lcr_ = lcr;
  }
  // What the line has now counts as pushed, so a door that keeps the speed
  // and frame sends no settings at all.
  pushed_settings_ = settingsFromRegisters();
  mcr_ = kMcrDtr | kMcrRts;
  line_.setModemControl(true, true);
  pushed_dtr_ = pushed_rts_ = true;
  line_inputs_ = inputs_ = line_.modemInputs();
  std::int64_t t = now();
  rx_event_us_ = shift_busy_until_us_ = tx_looked_us_ = t;
}

void Uart16550::setInterruptOutput(std::function<void(bool level)> pin) {
  wire_ = InterruptControllers::Wire();
  pin_ = std::move(pin);
  if (irq_level_ && pin_) pin_(true);
}

void Uart16550::wireInterruptOutput(InterruptControllers& pics, int irq, std::uint8_t source) {
  pin_ = nullptr;
  wire_ = pics.wire(irq, source);
  if (irq_level_) wire_.drive(true);
}

std::size_t Uart16550::rxCapacity() const { return fifo_on_ ? kFifoBytes : 1; }
std::size_t Uart16550::txCapacity() const { return fifo_on_ ? kFifoBytes : 1; }

std::int64_t Uart16550::characterTimeUs() const {
  // Counted in half bits: 5 data bits with "two" stop bits send 1.5.
  std::int64_t data_bits = (lcr_ & kLcrDataBitsMask) + 5;
  std::int64_t half_bits = 2 * (1 + data_bits + ((lcr_ & kLcrParityOn) ? 1 : 0));
  half_bits += (lcr_ & kLcrTwoStopBits) ? (data_bits == 5 ? 3 : 4) : 2;
  std::int64_t div = divisor() == 0 ? 0x10000 : divisor();
  std::int64_t per_second = 2 * std::int64_t{kDivisorClock};
  return (half_bits * div * 1'000'000 + per_second / 2) / per_second;
}

host::LineSettings Uart16550::settingsFromRegisters() const {
  host::LineSettings s;
  s.baud = divisor() == 0 ? 0 : kDivisorClock / divisor();
  s.data_bits = static_cast<std::uint8_t>((lcr_ & kLcrDataBitsMask) + 5);
  s.stop_bits = (lcr_ & kLcrTwoStopBits) ? 2 : 1;
  if (!(lcr_ & kLcrParityOn)) {
    s.parity = 'N';
  } else {
    switch (lcr_ & kParityKindMask) {
      case 0:
        s.parity = 'O';
        break;
      case kLcrEvenParity:
        s.parity = 'E';
        break;
      case kLcrStickParity:
        s.parity = 'M';
        break;
      default:
        s.parity = 'S';
        break;
    }
  }
  return s;
}

// --- registers ---

// Only the accesses that can change a pending source, IER or OUT2 evaluate
// the pin again; the others leave it as it is. (The inline read and write
// answer the common cases first.)
std::uint8_t Uart16550::readOther(std::uint16_t offset) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kRbr: {
      if (dlab) return dll_;
      if (rx_.empty()) return rbr_last_;
      const std::uint8_t value = readRbr();
      refreshSources();
      return value;
    }
    case kIer:
      return dlab ? dlm_ : ier_;
    case kIir:
      return readIir();
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr: {
      const bool had_errors = lsr_errors_ != 0;
      bool moved = false;
      const std::uint8_t value = readLsr(moved);
      if (had_errors || moved) refreshSources();
      return value;
    }
    case kMsr: {
      const bool had_deltas = msr_deltas_ != 0;
      const std::uint8_t value = readMsr();
      if (had_deltas) refreshSources();
      return value;
    }
    case kScr:
      return scr_;
    default:
      return 0xFF;
  }
}

void Uart16550::writeOther(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kThr:
      if (dlab) {
        dll_ = value;
        return;
      }
      writeThr(value);
      break;
    case kIer:
      if (dlab) {
        dlm_ = value;
      } else {
        writeIer(value);
      }
      return;
    case kFcr:
      writeFcr(value);
      break;
    case kLcr:  // speed, frame and break: no interrupt source
      writeLcr(value);
      return;
    case kMcr:
      writeMcr(value);
      break;
    case kScr:
      scr_ = value;
      return;
    default:  // LSR (factory test) and MSR writes do nothing
      return;
  }
  refreshSources();
}

std::uint8_t Uart16550::readRbr() {
  if (rx_.empty()) return rbr_last_;
  rbr_last_ = rx_.front().value;
  rx_.pop_front();
  time_out_ = false;
  rx_event_us_ = now();
  if (!rx_.empty()) topReached();
  return rbr_last_;
}

std::uint8_t Uart16550::readLsr(bool& moved) {
  if (pace_ && transmit()) moved = true;
  if (waitedOnHeldTransmitter()) moved = true;
  std::uint8_t value = lsr_errors_;
  if (!rx_.empty()) value |= kLsrDataReady;
  if (tx_.empty()) {
    value |= kLsrThrEmpty;
    if (!pace_ || shift_busy_until_us_ <= now()) value |= kLsrTransmitterEmpty;
  }
  if (fifo_error_) value |= kLsrFifoError;
  lsr_errors_ = 0;
  fifo_error_ = false;
  for (std::size_t i = 0; fifo_on_ && i < rx_.size() && !fifo_error_; ++i) {
    fifo_error_ = (rx_.at(i).errors & kByteErrorBits) != 0;
  }
  return value;
}

std::uint8_t Uart16550::readMsr() {
  std::uint8_t value = msr_deltas_;
  if (inputs_.cts) value |= kMsrCts;
  if (inputs_.dsr) value |= kMsrDsr;
  if (inputs_.ri) value |= kMsrRi;
  if (inputs_.dcd) value |= kMsrDcd;
  msr_deltas_ = 0;
  return value;
}

void Uart16550::writeThr(std::uint8_t value) {
  transmit();  // catch up first, so the clock's view is of this moment
  setThrEmptyPending(false);
  if (tx_.size() < txCapacity()) tx_.push_back(value);
  transmit();
}

void Uart16550::writeFcr(std::uint8_t value) {
  bool enable = (value & kFcrEnable) != 0;
  if (enable != fifo_on_) {
    fifo_on_ = enable;
    rx_.clear();
    time_out_ = false;
    fifo_error_ = false;
    clearTx();
  }
  // The other bits are taken only together with bit 0, as on the chip.
  if (!enable) {
    trigger_level_ = 1;
    return;
  }
  switch (value & kFcrTriggerMask) {
    case kFcrTrigger4:
      trigger_level_ = 4;
      break;
    case kFcrTrigger8:
      trigger_level_ = 8;
      break;
    case kFcrTrigger14:
      trigger_level_ = 14;
      break;
    default:
      trigger_level_ = 1;
      break;
  }
  if (value & kFcrClearRx) {
    rx_.clear();
    time_out_ = false;
    fifo_error_ = false;
  }
  if (value & kFcrClearTx) clearTx();
}

void Uart16550::writeLcr(std::uint8_t value) {
  lcr_ = value;
  pushOutputs();
  if (lcr_ & kLcrDlab) return;
  host::LineSettings s = settingsFromRegisters();
  if (s != pushed_settings_) {
    pushed_settings_ = s;
    line_.setSettings(s);
  }
}

void Uart16550::writeMcr(std::uint8_t value) {
  mcr_ = value & kMcrWritable;
  pushOutputs();
  setModemInputs(loopBack() ? loopInputs() : line_inputs_);
}

// --- receiver ---

void Uart16550::deliver(host::ReceivedByte b) {
  accept(b);
  refreshSources();
}

void Uart16550::accept(host::ReceivedByte b) {
  rx_event_us_ = now();
  if (rx_.size() >= rxCapacity()) {
    lsr_errors_ |= kLsrOverrun;
    return;
  }
  rx_.push_back(b);
  if (fifo_on_ && (b.errors & kByteErrorBits)) fifo_error_ = true;
  if (rx_.size() == 1) topReached();
}

void Uart16550::topReached() {
  lsr_errors_ |= static_cast<std::uint8_t>(rx_.front().errors & kByteErrorBits);
}

// --- transmitter ---

bool Uart16550::transmit() {
  bool loop = loopBack();
  bool moved = false;
  if (!pace_) {
    while (!tx_.empty() && (loop || line_.readyToSend())) {
      std::uint8_t byte = tx_.front();
      tx_.pop_front();
      transmitted(byte);
      moved = true;
    }
  } else {
    std::int64_t t = now();
    // The shift register was still busy when the transmitter last looked:
    // the waiting byte starts exactly when it ended, wherever the pump is.
    // So does a byte written just after it went idle: the door slept in the
    // idle wait for a block of bytes and answers THR empty late, which on
    // the line must not show as gaps.
    bool back_to_back = shift_busy_until_us_ > tx_looked_us_ ||
                        (paced_sent_ && t - shift_busy_until_us_ <= kCatchUpUs);
    while (!tx_.empty() && shift_busy_until_us_ <= t && (loop || line_.readyToSend())) {
      std::int64_t start = back_to_back ? shift_busy_until_us_ : t;
      std::uint8_t byte = tx_.front();
      tx_.pop_front();
      transmitted(byte);
      shift_busy_until_us_ = start + characterTimeUs();
      paced_sent_ = true;
      back_to_back = true;
      moved = true;
    }
    tx_looked_us_ = t;
  }
  if (moved && tx_.empty()) setThrEmptyPending(true);
  return moved;
}

// A driver reading LSR for THR empty while the line holds the transmitter:
// the line gets a chance to drain at each such read, and after
// kHeldLsrReads of them the byte goes all the same. A real UART sends within
// a character time, so a driver's wait for THR empty (which has no bound)
// never waits forever here either.
bool Uart16550::waitedOnHeldTransmitter() {
  if (tx_.empty() || loopBack() || (pace_ && shift_busy_until_us_ > now())) {
    held_lsr_reads_ = 0;
    return false;
  }
  if (line_.readyToSend()) return false;
  line_.pump();
  if (transmit()) {
    held_lsr_reads_ = 0;
    return true;
  }
  if (++held_lsr_reads_ < kHeldLsrReads) return false;
  held_lsr_reads_ = 0;
  transmitted(tx_.front());
  tx_.pop_front();
  if (pace_) shift_busy_until_us_ = now() + characterTimeUs();
  if (tx_.empty()) setThrEmptyPending(true);
  return true;
}

void Uart16550::transmitted(std::uint8_t byte) {
  if (loopBack()) {
    accept(host::ReceivedByte{byte, 0});
  } else {
    line_.send(byte);
  }
}

void Uart16550::clearTx() {
  if (tx_.empty()) return;
  tx_.clear();
  setThrEmptyPending(true);
}

// --- modem lines ---

void Uart16550::pushOutputs() {
  // In loop-back the chip forces its outputs inactive and the line marking.
  bool loop = loopBack();
  bool dtr = !loop && (mcr_ & kMcrDtr);
  bool rts = !loop && (mcr_ & kMcrRts);
  bool brk = !loop && (lcr_ & kLcrBreak);
  if (dtr != pushed_dtr_ || rts != pushed_rts_) {
    pushed_dtr_ = dtr;
    pushed_rts_ = rts;
    line_.setModemControl(dtr, rts);
  }
  if (brk != pushed_break_) {
    pushed_break_ = brk;
    line_.setBreak(brk);
  }
}

host::ModemInputs Uart16550::loopInputs() const {
  host::ModemInputs in;
  in.dsr = (mcr_ & kMcrDtr) != 0;
  in.cts = (mcr_ & kMcrRts) != 0;
  in.ri = (mcr_ & kMcrOut1) != 0;
  in.dcd = (mcr_ & kMcrOut2) != 0;
  return in;
}

void Uart16550::setModemInputs(host::ModemInputs in) {
  if (in.cts != inputs_.cts) msr_deltas_ |= kMsrCtsChanged;
  if (in.dsr != inputs_.dsr) msr_deltas_ |= kMsrDsrChanged;
  if (inputs_.ri && !in.ri) msr_deltas_ |= kMsrRiEnded;
  if (in.dcd != inputs_.dcd) msr_deltas_ |= kMsrDcdChanged;
  inputs_ = in;
}

// --- poll point ---

bool Uart16550::pump() {
  bool activity = line_.pump();
  bool was_level = irq_level_;
  // Received bytes, a modem line or a time-out are news; a paced byte
  // leaving (with the line's write of it and THR empty raised) is not.
  bool news = false;
  auto take_received = [&] {
    if (loopBack()) return;
    while (rx_.size() < rxCapacity()) {
      std::optional<host::ReceivedByte> b = line_.receive();
      if (!b) break;
      accept(*b);
      activity = true;
      news = true;
    }
  };
  take_received();
  if (transmit()) {
    activity = true;
    // Paced bytes that came due go to the host in this pump, so the idle
    // wait after it finds the line's queue written (a queue would wake it
    // at once on a writable descriptor, for each byte).
    if (pace_) {
      line_.pump();
      take_received();
    }
  }

  host::ModemInputs in = line_.modemInputs();
  // A caller who hangs up right after typing: the carrier drops only once
  // the driver has read the bytes that came before it, so it sees them first.
  const bool carrier_waits = line_inputs_.dcd && !in.dcd && !rx_.empty();
  if (in != line_inputs_ && !carrier_waits) {
    line_inputs_ = in;
    if (!loopBack()) setModemInputs(in);
    activity = true;
    news = true;
  }

  // Below the trigger level the driver hears of the bytes by the time-out.
  // Without pace, the line having nothing more at this pump is enough.
  if (fifo_on_ && !time_out_ && !rx_.empty() && rx_.size() < triggerLevel()) {
    if (!pace_ || now() - rx_event_us_ >= kTimeOutCharacters * characterTimeUs()) {
      time_out_ = true;
      activity = true;
      news = true;
    }
  }
  refreshSources();
  activity = activity || irq_level_ != was_level;
  pump_only_paced_ = pace_ && activity && !news;
  return activity;
}

std::int64_t Uart16550::nextDeadlineUs() const {
  std::int64_t deadline = 0;
  auto consider = [&deadline](std::int64_t t) {
    if (deadline == 0 || t < deadline) deadline = t;
  };
  // Only bytes waiting behind a busy shift register are time-driven; one
  // held by the line waits for the line. The last of them starts (and THR
  // empties) as many character times after the shift register's byte ends
  // as there are bytes before it.
  if (pace_ && !tx_.empty() && shift_busy_until_us_ > tx_looked_us_) {
    const std::int64_t character_us = characterTimeUs();
    const std::int64_t block = std::max<std::int64_t>(kPacedBlockUs / character_us, 1);
    consider(shift_busy_until_us_ +
             (static_cast<std::int64_t>(tx_.size()) + block - 2) * character_us);
  }
  if (fifo_on_ && !time_out_ && !rx_.empty() && rx_.size() < triggerLevel()) {
    consider(pace_ ? rx_event_us_ + kTimeOutCharacters * characterTimeUs() : now());
  }
  return deadline;
}

void Uart16550::refreshSources() {
  namespace src = uart_source;
  std::uint8_t s = sources_ & src::kThrEmpty;
  if (lsr_errors_ != 0) s |= src::kLineStatus;
  if (!rx_.empty() && rx_.size() >= triggerLevel()) s |= src::kReceivedData;
  if (fifo_on_ && time_out_) s |= src::kTimeOut;
  if (msr_deltas_ != 0) s |= src::kModemStatus;
  sources_ = s;
  evaluatePin();
}

void Uart16550::callPin(bool level) {
  if (pin_) pin_(level);
}

}  // namespace pc
