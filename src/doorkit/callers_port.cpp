#include "doorkit/callers_port.h"

#include <string>

#include "base/text.h"
#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/com_lines.h"
#include "dos/program.h"
#include "serial/port_ops.h"
#include "serial/port_routines.h"
#include "serial/port_status.h"

namespace kit {

namespace {

// Closing the port neither writes the UART state saved at opening back
// (10h) nor clears the modem control register (20h): DTR and RTS stay up.
constexpr std::uint16_t kKeepLinesAtClose = 0x30;

constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kDataBits = 8;
constexpr std::uint8_t kStopBits = 1;
constexpr std::uint8_t kComPorts = 8;

bool localCall() { return doorState().doorInfo.localMode(); }

// Not a fatal screen: one line where the cursor stands, then the end of
// the program without the shutdown, so QVDOOR is left as the BBS wrote it.
// The status names neither the port nor what it lacks; when the node's
// port has no line on this machine, a line for the sysop says so first.
[[noreturn]] void failedToOpen(std::uint16_t status) {
  const std::uint8_t com = doorState().nodeConfig.comPort();
  if (const std::string missing = dos::comPortWithoutLine(com); !missing.empty()) {
    dos::writeSysopLine(missing + "; the node's files name COM" + base::numberText(com));
  }
  dos::writeExitMessage("\xFE Failed to open port: " + base::numberText(status));
  dos::exitProgram(0);
}

// The port index of the call; a COM number outside 1..8 has no entry in
// the serial layer's tables and counts as a port without a UART.
std::uint8_t callPortIndex() {
  const std::uint8_t com = doorState().nodeConfig.comPort();
  if (com < 1 || com > kComPorts) failedToOpen(serial::status::kNoUart);
  return static_cast<std::uint8_t>(com - 1);
}

// Also installs the kit's abort check, so every drain of the call's output
// watches the call (get_key.h).
void prepareForTheCall(serial::PortRecord* port) {
  serial::clearOptions(port, kKeepLinesAtClose);
  serial::setDtr(port, true);
  serial::setRts(port, true);
  port->abortCheck = &drainAbortCheck;
}

}  // namespace

void bringUpPort() {
  if (localCall()) return;
  DoorState& s = doorState();
  s.port = nullptr;
  s.portIndex = callPortIndex();
  // A text that is not a number gives 0, which keeps the layer's default.
  const auto address =
      static_cast<std::uint16_t>(base::textToNumber(s.nodeConfig.comAddressText()).value_or(0));
  const auto vector =
      static_cast<std::uint8_t>(base::textToNumber(s.nodeConfig.comVectorText()).value_or(0));
  serial::PortOps.setPortDefaults(s.portIndex, address, s.nodeConfig.comIrq(), vector);
  serial::PortOps.openPort(s.port, s.portIndex, kFirstOpenRxBytes, kFirstOpenTxBytes);
  if (serial::PortStatus != serial::status::kSuccess) failedToOpen(serial::PortStatus);
  prepareForTheCall(s.port);
  reopenPort();
}

void reopenPort() {
  if (localCall()) return;
  DoorState& s = doorState();
  if (s.port != nullptr) serial::PortOps.closePort(s.port);
  s.portIndex = callPortIndex();
  serial::PortOps.openPort(s.port, s.portIndex, kCallOpenRxBytes, kCallOpenTxBytes);
  if (serial::PortStatus != serial::status::kSuccess) failedToOpen(serial::PortStatus);
  serial::PortOps.setLine(s.port, s.doorInfo.baudRate(), kNoParity, kDataBits, kStopBits);
  prepareForTheCall(s.port);
}

void releasePort() {
  if (localCall()) return;
  DoorState& s = doorState();
  if (s.port == nullptr) return;
  serial::drainOutput(s.port, kReleaseDrainTicks);
  serial::PortOps.closePort(s.port);
}

}  // namespace kit
