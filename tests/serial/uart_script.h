// The UART driver's register sequences as scripts for a ScriptedPortBus, and
// the fixture its tests share.
//
// Each script piece is one routine's accesses, written from what the routine
// must do to the UART and the 8259s, with the answers a given UART gives.
// The fixture starts from the start-up state (the port interface, then the
// UART layer) with a scripted UART at COM1 and COM3 and both 8259s on the
// bus, and afterwards puts back PortOps, the slots, the interrupt vectors,
// the port tables and any memory a test left open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pc/cpu.h"
#include "pc/interrupt_vectors.h"
#include "pc/pic_registers.h"
#include "pc/uart_registers.h"
#include "serial/memory.h"
#include "serial/port_ops.h"
#include "serial/uart_driver.h"
#include "serial/uart_internal.h"
#include "support/machine_scope.h"
#include "support/scripted_port_bus.h"

namespace serial::uart_test {

namespace uart = pc::uart;
namespace pic = pc::pic;
using test_support::ScriptedPortBus;

constexpr std::uint16_t kCom1 = 0x3F8;
constexpr std::uint16_t kCom3 = 0x3E8;

constexpr std::uint16_t reg(std::uint16_t base, std::uint16_t offset) {
  return static_cast<std::uint16_t>(base + offset);
}

// What a UART holds when it is opened. The defaults: a 16550A with its FIFO
// off, as a BBS leaves a line it hands to a door (DTR and RTS on, OUT2 off,
// 9600 8N1), nothing pending, carrier up.
struct FoundUart {
  std::uint8_t ier = 0x00;
  std::uint8_t iir = 0x01;  // before detection: FIFO off, nothing pending
  std::uint8_t mcr = 0x03;
  std::uint8_t lcr = 0x03;
  std::uint8_t dll = 0x0C, dlm = 0x00;
  std::uint8_t scr = 0x5A;
  UartType type = UartType::k16550A;
  std::uint8_t lsr = 0x60;  // both transmitter-empty bits
  std::uint8_t msr = 0xB0;  // DCD, DSR, CTS
};

// The two 8259 masks as the scripts find and leave them (the BIOS opens
// IRQ 0, 1 and 2).
struct PicMasks {
  std::uint8_t first = 0xF8;
  std::uint8_t second = 0xFF;
};

inline void scriptPlausible(ScriptedPortBus& bus, std::uint16_t base, std::uint8_t ier,
                            std::uint8_t iir, std::uint8_t mcr) {
  bus.read(reg(base, uart::kIer), ier, "IER reserved bits")
      .read(reg(base, uart::kIir), iir, "IIR reserved bits")
      .read(reg(base, uart::kMcr), mcr, "MCR reserved bits");
}

inline void scriptIerWritable(ScriptedPortBus& bus, std::uint16_t base, std::uint8_t ier,
                              std::uint8_t readBack) {
  bus.read(reg(base, uart::kIer), ier, "IER")
      .write(reg(base, uart::kIer), 0x00, "IER test")
      .read(reg(base, uart::kIer), readBack, "IER read back")
      .write(reg(base, uart::kIer), ier, "IER put back");
}

// The scratch and FIFO tests; a FIFO found off is switched off again.
inline void scriptDetect(ScriptedPortBus& bus, std::uint16_t base, const FoundUart& u) {
  bus.read(reg(base, uart::kScr), u.scr, "SCR").write(reg(base, uart::kScr), 0xF0, "scratch test");
  if (u.type == UartType::k8250B) {
    bus.read(reg(base, uart::kScr), 0xFF, "no scratch register");
    return;
  }
  bus.read(reg(base, uart::kScr), 0xF0, "scratch read back")
      .write(reg(base, uart::kScr), u.scr, "SCR put back");
  std::uint8_t after = 0x01;
  if (u.type == UartType::k16550) after = 0x81;
  if (u.type == UartType::k16550A) after = 0xC1;
  bus.read(reg(base, uart::kIir), u.iir, "IIR before")
      .write(reg(base, uart::kFcr), 0xC1, "FIFO test")
      .read(reg(base, uart::kIir), after, "IIR after");
  if ((u.iir & 0xC0) != 0xC0) {
    bus.write(reg(base, uart::kFcr), 0x01, "FIFO back off")
        .write(reg(base, uart::kFcr), 0x00, "FIFO back off");
  }
}

inline void scriptReadState(ScriptedPortBus& bus, std::uint16_t base, const FoundUart& u) {
  bus.read(reg(base, uart::kIer), u.ier, "IER")
      .read(reg(base, uart::kMcr), u.mcr, "MCR")
      .read(reg(base, uart::kLcr), u.lcr, "LCR")
      .write(reg(base, uart::kLcr), static_cast<std::uint8_t>(u.lcr | 0x80), "DLAB on")
      .read(reg(base, uart::kDll), u.dll, "DLL")
      .read(reg(base, uart::kDlm), u.dlm, "DLM")
      .write(reg(base, uart::kLcr), u.lcr, "DLAB off");
  scriptDetect(bus, base, u);
  if (u.type == UartType::k16550A) bus.read(reg(base, uart::kIir), u.iir, "FIFO state");
}

// getLine reading the UART: `busyReads` LSR reads without the transmitter
// empty, then (below 30000) one with it.
inline void scriptGetLine(ScriptedPortBus& bus, std::uint16_t base, std::uint8_t lcr,
                          std::uint8_t dll, std::uint8_t dlm, int busyReads = 0) {
  for (int i = 0; i < busyReads; ++i) bus.read(reg(base, uart::kLsr), 0x00, "transmitter busy");
  if (busyReads < 30000) bus.read(reg(base, uart::kLsr), 0x60, "transmitter empty");
  bus.read(reg(base, uart::kLcr), lcr, "LCR")
      .write(reg(base, uart::kLcr), 0x80, "DLAB on")
      .read(reg(base, uart::kDll), dll, "DLL")
      .read(reg(base, uart::kDlm), dlm, "DLM")
      .write(reg(base, uart::kLcr), lcr, "LCR back");
}

inline void scriptDiscardReads(ScriptedPortBus& bus, std::uint16_t base, std::uint8_t lsr,
                               std::uint8_t msr) {
  bus.read(reg(base, uart::kLsr), lsr, "LSR")
      .read(reg(base, uart::kMsr), msr, "MSR")
      .read(reg(base, uart::kRbr), 0x00, "RBR")
      .read(reg(base, uart::kIir), 0x01, "IIR");
}

inline std::uint16_t maskPort(int irq) { return irq < 8 ? pic::kFirstData : pic::kSecondData; }
inline std::uint8_t maskBit(int irq) { return static_cast<std::uint8_t>(1u << (irq & 7)); }
inline std::uint8_t& maskOf(PicMasks& pic, int irq) { return irq < 8 ? pic.first : pic.second; }

// deactivatePort: OUT2 off (of the record's mcr), IER 0, the pending reads,
// the IRQ masked.
inline void scriptDeactivate(ScriptedPortBus& bus, std::uint16_t base, std::uint8_t mcr, int irq,
                             PicMasks& pic) {
  bus.write(reg(base, uart::kMcr), static_cast<std::uint8_t>(mcr & 0xF7), "OUT2 off")
      .write(reg(base, uart::kIer), 0x00, "interrupts off");
  scriptDiscardReads(bus, base, 0x60, 0xB0);
  std::uint8_t& mask = maskOf(pic, irq);
  bus.read(maskPort(irq), mask, "mask");
  mask = static_cast<std::uint8_t>(mask | maskBit(irq));
  bus.write(maskPort(irq), mask, "IRQ masked");
}

// activatePort: IER 0 then 0Dh, the status reads, the IRQ (and for IRQ 8..15
// the cascade IRQ 2) unmasked, OUT2 on the MCR as read.
inline void scriptActivate(ScriptedPortBus& bus, std::uint16_t base, int irq, std::uint8_t mcr,
                           PicMasks& pic, std::uint8_t lsr = 0x60, std::uint8_t msr = 0xB0) {
  bus.write(reg(base, uart::kIer), 0x00, "IER 0")
      .write(reg(base, uart::kIer), 0x0D, "IER receive, line, modem");
  scriptDiscardReads(bus, base, lsr, msr);
  std::uint8_t& mask = maskOf(pic, irq);
  bus.read(maskPort(irq), mask, "mask");
  mask = static_cast<std::uint8_t>(mask & ~maskBit(irq));
  bus.write(maskPort(irq), mask, "IRQ unmasked");
  if (irq >= 8) {
    bus.read(pic::kFirstData, pic.first, "first mask");
    pic.first = static_cast<std::uint8_t>(pic.first & 0xFB);
    bus.write(pic::kFirstData, pic.first, "IRQ 2 unmasked");
  }
  bus.read(reg(base, uart::kMcr), mcr, "MCR")
      .write(reg(base, uart::kMcr), static_cast<std::uint8_t>(mcr | 0x08), "OUT2 on");
}

// The whole of a successful openPort on the UART `u` at `base` with its IRQ.
inline void scriptOpen(ScriptedPortBus& bus, std::uint16_t base, int irq, const FoundUart& u,
                       PicMasks& pic) {
  bus.section("presence");
  scriptPlausible(bus, base, u.ier, u.iir, u.mcr);
  scriptIerWritable(bus, base, u.ier, 0x00);
  bus.section("saved state");
  scriptReadState(bus, base, u);
  bus.section("type");
  scriptDetect(bus, base, u);
  bus.section("getLine");
  scriptGetLine(bus, base, u.lcr, u.dll, u.dlm);
  bus.section("getDtrRts").read(reg(base, uart::kMcr), u.mcr, "MCR");
  bus.section("deactivatePort");
  scriptDeactivate(bus, base, u.mcr, irq, pic);
  bus.section("activatePort");
  scriptActivate(bus, base, irq, static_cast<std::uint8_t>(u.mcr & 0xF7), pic, u.lsr, u.msr);
}

// Collects what an error hook is told.
inline void collectCodes(void* data, std::uint16_t& code) {
  static_cast<std::vector<std::uint16_t>*>(data)->push_back(code);
}

class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initPortInterface();
    initUartLayer();
  }

  void TearDown() override {
    EXPECT_TRUE(bus.finished()) << "accesses left at the end of the test";
    for (PortRecord* slot : portSlots) {
      if (slot != nullptr) forgetPort(slot);
    }
  }

  // Opens index 0 (COM1, on the IRQ its table entry has) on the scripted
  // UART and checks the sequence.
  PortRecord* openCom1(std::uint16_t rxSize = 100, std::uint16_t txSize = 100,
                       const FoundUart& u = FoundUart{}) {
    scriptOpen(bus, kCom1, comIrq[0], u, pic);
    PortRecord* handle = nullptr;
    openPort(handle, 0, rxSize, txSize);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_TRUE(bus.finished());
    return handle;
  }

  // Gives an open port's memory, slot and entry back without touching the
  // UART (closing it would need its own script), so that a table's next row
  // or the next test starts with nothing open.
  static void forgetPort(PortRecord* port) {
    entryInUse[port->entry - 1u] = false;
    PortRecord*& slot = portSlot(port->slot);
    freeAndClear(slot->rxBuf, slot->rxSize);
    freeAndClear(slot->txBuf, slot->txSize);
    freeAndClear(slot, static_cast<std::uint16_t>(sizeof(PortRecord)));
  }

  // An interrupt taken as the CPU takes it: the handler at the port's
  // vector, run with the interrupt flag off.
  static void interrupt(const PortRecord* port) {
    pc::InterruptsOff cpu;
    pc::interruptVector(port->vector)();
  }

  // First, so the bus registers on the fresh machine.
  test_support::MachineScope machine_;
  ScriptedPortBus bus{{kCom1, 8}, {kCom3, 8}, {pic::kFirstCommand, 2}, {pic::kSecondCommand, 2}};
  PicMasks pic;
};

}  // namespace serial::uart_test
