// PortOps: the table of 30 operations through which the serial layer is
// called, and portSlots, the table of open ports.
//
// initPortInterface fills every entry but reportError (19) with a stub that
// leaves PortStatus 8905 (not supported) and answers false or 0; a driver
// then puts its own operations in all 30 entries. Callers always go through
// the table:
//
//   PortRecord* port = nullptr;             // the handle
//   PortOps.openPort(port, 0, 2148, 4096);  // COM1
//   if (PortStatus != 0) { ... }
//   PortOps.putChar(port, 'A');
//   PortOps.closePort(port);                // port is null again
#pragma once

#include <array>
#include <cstdint>

#include "serial/port_record.h"
#include "serial/port_status.h"

namespace serial {

// Entry types, in table order. A handle is the caller's PortRecord pointer,
// passed by reference so that opening and closing can set and clear it.
// "Clears" below: the operation sets PortStatus to 0 on entry.
using OpenPortWithLineProc = void (*)(PortRecord*& handle, std::uint8_t portIndex,
                                      std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                                      std::uint8_t stopBits, std::uint16_t rxSize,
                                      std::uint16_t txSize, std::uint16_t options);
using OpenPortProc = void (*)(PortRecord*& handle, std::uint8_t portIndex, std::uint16_t rxSize,
                              std::uint16_t txSize);
using ClosePortOp = void (*)(PortRecord*& handle);
using SetLineProc = void (*)(PortRecord* port, std::int32_t baud, std::uint8_t parity,
                             std::uint8_t dataBits, std::uint8_t stopBits);
using GetLineProc = void (*)(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                             std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromUart);
using SetDtrRtsProc = void (*)(PortRecord* port, bool dtr, bool rts);
using GetDtrRtsProc = void (*)(PortRecord* port, bool& dtr, bool& rts);
using GetCharProc = void (*)(PortRecord* port, std::uint8_t& ch);
using PeekCharProc = void (*)(PortRecord* port, std::uint8_t& ch, std::uint16_t position);
using PutCharProc = void (*)(PortRecord* port, std::uint8_t ch);
using PortProc = void (*)(PortRecord* port);
using PortTestProc = bool (*)(PortRecord* port);
using PortFlagProc = void (*)(PortRecord* port, bool flag);
using SaveUartStateProc = void (*)(PortRecord* port, UartState& state);
using RestoreUartStateProc = void (*)(PortRecord* port, const UartState& state);
using ReportErrorProc = void (*)(PortRecord* port, std::uint16_t code);
using PortByteProc = std::uint8_t (*)(PortRecord* port);
using SetHardwareFlowProc = void (*)(PortRecord* port, bool enable, std::uint16_t stopLevel,
                                     std::uint16_t resumeLevel, std::uint16_t mode);
using SetSoftwareFlowProc = void (*)(PortRecord* port, bool enable, std::uint16_t stopLevel,
                                     std::uint16_t resumeLevel, std::uint8_t mode);
using SetFlowCharsProc = void (*)(PortRecord* port, std::uint8_t xonChar, std::uint8_t xoffChar,
                                  bool resume);
using BufferCountsProc = void (*)(PortRecord* port, std::uint16_t& rxFree, std::uint16_t& txFree,
                                  std::uint16_t& rxUsed, std::uint16_t& txUsed);
using FlushBuffersProc = void (*)(PortRecord* port, bool rx, bool tx);
using SetPortDefaultsProc = void (*)(std::uint8_t portIndex, std::uint16_t base, std::uint8_t irq,
                                     std::uint8_t vector);

struct PortOpsTable {
  OpenPortWithLineProc openPortWithLine;  //  1 clears
  OpenPortProc openPort;                  //  2 clears
  ClosePortOp closePort;                  //  3 clears
  SetLineProc setLine;                    //  4 clears
  GetLineProc getLine;                    //  5 clears
  SetDtrRtsProc setDtrRts;                //  6 clears
  GetDtrRtsProc getDtrRts;                //  7 clears
  GetCharProc getChar;                    //  8 clears
  PeekCharProc peekChar;                  //  9 clears; position 1 = next byte
  PutCharProc putChar;                    // 10 clears
  PortProc startTransmit;                 // 11
  PortTestProc charReady;                 // 12
  PortTestProc canSend;                   // 13
  PortProc sendBreak;                     // 14 clears
  PortFlagProc activatePort;              // 15 flag: install the interrupt entry
  PortFlagProc deactivatePort;            // 16 flag: restore the saved vector
  SaveUartStateProc saveUartState;        // 17
  RestoreUartStateProc restoreUartState;  // 18
  ReportErrorProc reportError;            // 19 sets the code; empty until a driver installs
  PortByteProc readLineStatus;            // 20
  PortByteProc modemStatusByte;           // 21
  SetHardwareFlowProc setHardwareFlow;    // 22 clears
  PortByteProc hardwareFlowState;         // 23 0..4
  SetSoftwareFlowProc setSoftwareFlow;    // 24 clears
  PortByteProc softwareFlowState;         // 25 0..4
  SetFlowCharsProc setFlowChars;          // 26
  BufferCountsProc bufferCounts;          // 27
  FlushBuffersProc flushBuffers;          // 28
  SetPortDefaultsProc setPortDefaults;    // 29 clears
  PutCharProc putCharHook;                // 30 clears; holds putChar
};

inline constexpr int kPortOpsEntries = 30;

inline PortOpsTable PortOps{};

// The not-supported stub for an entry of type Proc: ignores its arguments,
// leaves PortStatus 8905 and answers false or 0 where the entry has a result.
template <typename Proc>
struct NotSupported;
template <typename Result, typename... Args>
struct NotSupported<Result (*)(Args...)> {
  static Result stub(Args...) {
    PortStatus = status::kNotSupported;
    return Result();
  }
};
template <typename Proc>
inline constexpr Proc notSupportedStub = &NotSupported<Proc>::stub;

// The open ports, slot numbers 1..36 at indexes 0..35. A slot's number is
// also the number of the interrupt entry serving its port; only four
// entries exist, so at most four ports are open at once.
inline constexpr int kPortSlotCount = 36;
inline std::array<PortRecord*, kPortSlotCount> portSlots{};

// The slot of the given number, 1..36.
inline PortRecord*& portSlot(std::uint8_t number) { return portSlots.at(number - 1u); }

// Start-up: stubs in every entry but 19, every slot empty, and closeAllPorts
// registered as an exit step that runs before those registered earlier.
void initPortInterface();

// The exit step: closes every port still in a slot, slots 1 to 36 in order,
// through the port's closeProc, passing the slot itself as the handle so the
// close empties it.
void closeAllPorts();

// Entry 19 of a driver: PortStatus := code; the port's error hook, when one
// is installed, is told a copy of the code; with stripClass the 10000 is
// taken off again.
void reportError(PortRecord* port, std::uint16_t code);

}  // namespace serial
