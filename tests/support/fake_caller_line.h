// The caller's line for tests that drive the door kit over a fake port.
//
// While a FakeCallerLine lives, the port operations the kit's output and
// key reading go through are its own: putChar and putCharHook record what
// the door sends, charReady and getChar hand over the characters the
// caller typed, modemStatusByte reports CTS, DSR and DCD (the carrier can
// be made to drop), and bufferCounts reports room to send. The other
// entries stay as they were. A line made while another lives stands in for
// it until it goes; the table itself goes back to its start-up state with
// the test's MachineScope.
//
//   test_support::FakeCallerLine line;
//   kit::doorState().port = &line.port;
//   line.type("y\r");
//   ...
//   EXPECT_EQ(line.sent, "...");
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "serial/port_ops.h"
#include "serial/port_record.h"

namespace test_support {

class FakeCallerLine {
 public:
  // What bufferCounts reports as room to send.
  enum class Room {
    // Always 4096 bytes free: every character goes out at once.
    Plenty,
    // The port's own transmit ring: putChar adds to port.txCount, which
    // only a stand-in for the interrupt handler (a tick source, say)
    // empties, so the ring of port.txSize bytes can fill.
    PortRing,
  };

  explicit FakeCallerLine(Room room = Room::Plenty) : room_(room) {
    serial::PortOps.charReady = &charReady;
    serial::PortOps.getChar = &getChar;
    serial::PortOps.putChar = &putChar;
    serial::PortOps.putCharHook = &putChar;
    serial::PortOps.modemStatusByte = &modemStatus;
    serial::PortOps.bufferCounts = &bufferCounts;
    outer_ = current();
    current() = this;
  }
  ~FakeCallerLine() { current() = outer_; }
  FakeCallerLine(const FakeCallerLine&) = delete;
  FakeCallerLine& operator=(const FakeCallerLine&) = delete;

  // The caller types these characters; the door reads them in order.
  void type(std::string_view keys) { typed.append(keys); }

  serial::PortRecord port;    // the handle the door holds for this line
  std::string sent;           // everything the door sent, in order
  std::string typed;          // typed by the caller, not read yet
  int carrierReadsLeft = -1;  // DCD drops after this many reads; -1: never, 0: down now

 private:
  static FakeCallerLine*& current() {
    static FakeCallerLine* line = nullptr;
    return line;
  }
  static FakeCallerLine& line() { return *current(); }

  static bool charReady(serial::PortRecord*) {
    // A wait that never ends would hang the test; fail it instead.
    if (++line().ready_polls_ > 100000) throw std::runtime_error("endless wait for the caller");
    return !line().typed.empty();
  }
  static void getChar(serial::PortRecord*, std::uint8_t& ch) {
    ch = static_cast<std::uint8_t>(line().typed.front());
    line().typed.erase(0, 1);
  }
  static void putChar(serial::PortRecord* port, std::uint8_t ch) {
    line().sent.push_back(static_cast<char>(ch));
    if (line().room_ == Room::PortRing) ++port->txCount;
  }
  static std::uint8_t modemStatus(serial::PortRecord*) {
    int& left = line().carrierReadsLeft;
    if (left == 0) return serial::kMsrCts | serial::kMsrDsr;
    if (left > 0) --left;
    return serial::kMsrDcd | serial::kMsrCts | serial::kMsrDsr;
  }
  static void bufferCounts(serial::PortRecord* port, std::uint16_t& rxFree, std::uint16_t& txFree,
                           std::uint16_t& rxUsed, std::uint16_t& txUsed) {
    if (line().room_ == Room::Plenty) {
      rxFree = txFree = 4096;
      rxUsed = txUsed = 0;
      return;
    }
    rxFree = 0;
    rxUsed = 0;
    txUsed = port->txCount;
    txFree = port->txCount >= port->txSize
                 ? 0
                 : static_cast<std::uint16_t>(port->txSize - port->txCount);
  }

  Room room_;
  FakeCallerLine* outer_ = nullptr;
  int ready_polls_ = 0;
};

}  // namespace test_support
