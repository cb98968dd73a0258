/*
 * Models the parts of a PC that a serial driver touches: the I/O port space, the interrupt
 * controllers' path to the CPU, and the COM ports, each a UART over a host line. A table records
 * which range owns each port. pollPoint() keeps things moving: it pumps the UARTs, runs the poll
 * handlers and then delivers what the controllers request. mapComPortFromEnvironment() opens and
 * attaches a line, and shutDownLines() drains the lines and detaches them.
 */
#include "pc/board.h"

#include <algorithm>
#include <utility>

#include "host/line_setting.h"
#include "host/process.h"
#include "pc/com_ports.h"
#include "pc/interrupt_vectors.h"
#include "pc/machine.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"

namespace pc {

namespace {
constexpr std::size_t kPortCount = 0x10000;
}  // namespace

Board::Board() : port_owner_(kPortCount, 0) {
  powerUpVectors();
  for (std::uint16_t command : {pic::kFirstCommand, pic::kSecondCommand}) {
    PortRange range;
    range.first = command;
    range.count = 2;
    range.device = PortDevice::kControllers;
    addPortRange(std::move(range));
  }
}

Board::~Board() {
  // The UARTs go before the lines they use.
  for (MappedPort& c : com_) c.uart.reset();
}

// ---- Bus ----

int Board::addPortHandler(std::uint16_t first, std::uint16_t count, PortReader reader,
                          PortWriter writer) {
  PortRange range;
  range.first = first;
  range.count = count;
  range.device = PortDevice::kHandler;
  range.reader = std::move(reader);
  range.writer = std::move(writer);
  return addPortRange(std::move(range));
}

int Board::addPortRange(PortRange range) {
  // The id stays with the range while its index shifts as earlier ranges are removed, so callers
  // hold the id and port_owner_ holds the index.
  range.id = next_port_id_++;
  ranges_.push_back(std::move(range));
  paintPorts(ranges_.size() - 1);
  return ranges_.back().id;
}

// Marks the range's ports (those inside the 64 KiB port space) as its own.
void Board::paintPorts(std::size_t index) {
  const PortRange& r = ranges_[index];
  // A range that runs past the top is cut: FFFEh with a count of 4 would end at 10002h, and paints
  // two ports. The owner is stored as index + 1 because 0 means that no range claims the port.
  const std::size_t end = std::min<std::size_t>(std::size_t{r.first} + r.count, kPortCount);
  std::fill(port_owner_.begin() + r.first, port_owner_.begin() + static_cast<std::ptrdiff_t>(end),
            static_cast<std::uint16_t>(index + 1));
}

void Board::removePortHandler(int id) {
  if (std::erase_if(ranges_, [id](const PortRange& r) { return r.id == id; }) == 0) return;
  // The indexes after the removed range moved: paint every range again, in
  // order, so the later one still wins.
  std::fill(port_owner_.begin(), port_owner_.end(), std::uint16_t{0});
  for (std::size_t i = 0; i < ranges_.size(); ++i) paintPorts(i);
}

std::uint8_t Board::inOther(const PortRange& r, std::uint16_t port) {
  if (r.device == PortDevice::kControllers) return pics_.read(port);
  return r.reader ? r.reader(port) : std::uint8_t{0xFF};
}

void Board::outOther(const PortRange& r, std::uint16_t port, std::uint8_t value) {
  if (r.device == PortDevice::kControllers) {
    pics_.write(port, value);
  } else if (r.writer) {
    r.writer(port, value);
  }
}

void Board::deliverRequested() {
  if (pics_.deliverable()) deliverInterrupts();
}

// ---- CPU ----

bool Board::disableInterrupts() { return std::exchange(interrupt_flag_, false); }

// Delivery runs when the flag goes from off to on; with the flag already on, the call changes
// nothing.
void Board::enableInterrupts() {
  const bool was = std::exchange(interrupt_flag_, true);
  if (!was) deliverInterrupts();
}

void Board::restoreInterrupts(bool previous) {
  if (previous) {
    enableInterrupts();
  } else {
    interrupt_flag_ = false;
  }
}

// Handlers run one after another and do not nest: delivering_ turns away a call made from inside a
// handler, and the loop asks acknowledge() again afterwards, so a request raised meanwhile gets
// its turn. A handler starts with the flag off, and the flag is set on its return whatever the
// handler left in it. A null vector is still acknowledged and counted.
void Board::deliverInterrupts() {
  if (!interrupt_flag_ || delivering_) return;
  delivering_ = true;
  // acknowledge() answers nothing exactly when nothing is deliverable.
  while (interrupt_flag_) {
    const std::optional<std::uint8_t> number = pics_.acknowledge();
    if (!number) break;
    const InterruptHandler handler = vectors_[*number];
    interrupt_flag_ = false;
    ++delivered_;
    if (handler != nullptr) handler();
    interrupt_flag_ = true;  // the IRET
  }
  delivering_ = false;
}

void Board::powerUpVectors() {
  vectors_.fill(nullptr);
  for (int irq = 0; irq < 16; ++irq) vectors_[irqVector(irq)] = defaultIrqHandler(irq);
}

// ---- COM ports ----

Uart16550& Board::attachComPort(int com, host::Line& line, Uart16550::Options options) {
  // at() throws for a com outside the table, before anything is changed. A port mapped earlier is
  // taken down first, its range before its UART, because the range holds a raw pointer to the
  // UART.
  MappedPort& c = com_.at(static_cast<std::size_t>(com - 1));
  if (c.port_handler != 0) removePortHandler(c.port_handler);
  c.uart.reset();
  forgetUartLevel(com);
  c.line = &line;
  c.uart = std::make_unique<Uart16550>(line, std::move(options));
  Uart16550* uart = c.uart.get();
  const ComPort& where = kComPorts.at(static_cast<std::size_t>(com - 1));
  PortRange range;
  range.first = where.base;
  range.count = uart::kRegisterCount;
  range.device = PortDevice::kUart;
  range.uart = uart;
  c.port_handler = addPortRange(std::move(range));
  // COM ports that share an IRQ (COM1 and COM3 on IRQ 4) drive its input
  // together: it is high while either UART's output is.
  uart->wireInterruptOutput(pics_, where.irq, static_cast<std::uint8_t>(1u << (com - 1)));
  return *uart;
}

Uart16550& Board::attachComPort(int com, std::unique_ptr<host::Line> line,
                                Uart16550::Options options) {
  host::Line& ref = *line;
  Uart16550& uart = attachComPort(com, ref, std::move(options));
  // Stored after the call above: the assignment destroys a line owned before, and by then the UART
  // that used it is gone.
  com_.at(static_cast<std::size_t>(com - 1)).owned_line = std::move(line);
  return uart;
}

Uart16550* Board::uart(int com) {
  if (com < 1 || com > kComPortCount) return nullptr;
  return com_[static_cast<std::size_t>(com - 1)].uart.get();
}

host::Line* Board::line(int com) {
  if (com < 1 || com > kComPortCount) return nullptr;
  return com_[static_cast<std::size_t>(com - 1)].uart ? com_[static_cast<std::size_t>(com - 1)].line
                                                      : nullptr;
}

std::string Board::peerAddress(int com) {
  const host::Line* mapped = line(com);
  return mapped != nullptr ? mapped->peerAddress() : std::string();
}

// A UART taken off the board no longer drives its IRQ input.
void Board::forgetUartLevel(int com) {
  const ComPort& where = kComPorts[static_cast<std::size_t>(com - 1)];
  // Each COM port has its own bit on the IRQ input, the one attachComPort() wires: COM3 uses 04h,
  // so releasing it leaves COM1's 01h on the shared IRQ 4.
  pics_.releaseIrq(where.irq, static_cast<std::uint8_t>(1u << (com - 1)));
}

void Board::noteStdioTaken() { stdio_taken_ = true; }

std::vector<int> Board::comPortsAwaitingCallers() const {
  std::vector<int> waiting;
  for (std::size_t i = 0; i < com_.size(); ++i) {
    if (com_[i].uart && com_[i].line->awaitingCaller()) waiting.push_back(static_cast<int>(i + 1));
  }
  return waiting;
}

void Board::hangUpLines() {
  for (MappedPort& c : com_) {
    if (c.uart) c.line->hangUp();
  }
}

// finish() goes to every attached line before any waiting, so they all drain within one shared
// timeout. The lines are pumped before the time is checked, so even a timeout of 0 gives each of
// them one pump.
void Board::shutDownLines(int timeout_ms) {
  const std::int64_t give_up = host::monotonicMicroseconds() + std::int64_t{timeout_ms} * 1000;
  for (MappedPort& c : com_) {
    if (c.uart) c.line->finish();
  }
  for (;;) {
    bool waiting = false;
    for (MappedPort& c : com_) {
      if (!c.uart) continue;
      c.line->pump();
      // A line whose output and input are two descriptors (stdio on a pipe
      // pair) has no descriptor to wake on writable; the wait's 10 ms steps
      // pump it instead.
      if (c.line->outputQueued()) waiting = true;
    }
    const std::int64_t left = give_up - host::monotonicMicroseconds();
    if (!waiting || left <= 0) break;
    host::idleWait(std::min<std::int64_t>(left, 10000), wakeFds());
  }
  for (int com = 1; com <= kComPortCount; ++com) {
    MappedPort& c = com_[static_cast<std::size_t>(com - 1)];
    // The range goes before the UART it points to, and the UART before the line it uses. With the
    // fields cleared, a second call finds no UART to pump and no range to remove.
    if (c.port_handler != 0) removePortHandler(c.port_handler);
    c.uart.reset();
    forgetUartLevel(com);
    c.owned_line.reset();
    c.line = nullptr;
    c.port_handler = 0;
  }
}

// ---- Poll points ----

int Board::addPollHandler(std::function<void()> handler) {
  const int id = next_poll_id_++;
  poll_handlers_[id] = std::move(handler);
  return id;
}

void Board::removePollHandler(int id) { poll_handlers_.erase(id); }

// polling_ keeps a poll handler that reaches another poll point from pumping and running the
// handlers again; the nested call still offers interrupts. Activity noted here stays set until
// takeLineActivity() reads and clears it.
void Board::pollPoint() {
  if (!polling_) {
    polling_ = true;
    for (MappedPort& c : com_) {
      if (c.uart && c.uart->pump() && !c.uart->pumpOnlySentPaced()) line_activity_ = true;
    }
    for (auto& [id, handler] : poll_handlers_) handler();
    polling_ = false;
  }
  deliverInterrupts();
}

bool Board::takeLineActivity() { return std::exchange(line_activity_, false); }

std::vector<host::WakeFd> Board::wakeFds() const {
  std::vector<host::WakeFd> fds;
  for (const MappedPort& c : com_) {
    if (c.uart && c.line->waitFd() >= 0) fds.push_back({c.line->waitFd(), c.line->wantsWritable()});
  }
  return fds;
}

std::int64_t Board::nextDeadlineUs() const {
  std::int64_t deadline = 0;
  auto consider = [&deadline](std::int64_t t) {
    // 0 stands for no deadline, so a plain minimum would not do: taking 0, 5000 and 3000 in turn
    // leaves 0, 5000 and 3000. Times are compared as they come, so UARTs and lines must count on
    // one clock.
    if (t != 0 && (deadline == 0 || t < deadline)) deadline = t;
  };
  for (const MappedPort& c : com_) {
    if (!c.uart) continue;
    consider(c.uart->nextDeadlineUs());
    consider(c.line->nextDeadlineUs());
  }
  return deadline;
}

std::optional<std::string> mapComPortFromEnvironment(int com) {
  Board& board = currentBoard();
  const std::string name = "ARTDESK_COM" + std::to_string(com);
  const std::string text = host::getEnv(name).value_or("");
  // No setting and success both answer nullopt; a string is an error that opens with the
  // variable's name, such as ARTDESK_COM2 for com 2. An empty variable counts as unset.
  if (text.empty()) return std::nullopt;
  std::string error;
  const std::optional<host::LineSetting> setting = host::parseLineSetting(text, error);
  if (!setting) return name + ": " + error;
  // A message for the sysop must not go to the caller's line, not even
  // the one saying that the line could not be opened.
  host::noteCallerLine(*setting);
  std::unique_ptr<host::Line> line = host::openLine(*setting, error, &machineMicroseconds);
  if (!line) return name + ": " + error;
  if (host::takesStdio(*setting)) board.noteStdioTaken();
  Uart16550::Options options;
  options.pace = setting->pace;
  board.attachComPort(com, std::move(line), std::move(options));
  return std::nullopt;
}

}  // namespace pc
