/*
 * Puts the operation table and the slot table into their start-up state, closes the ports still
 * open at exit, and raises errors for a port. Start-up has to come before a driver installs its
 * operations, because it overwrites all 30 entries and empties the slots without closing anything.
 */
#include "serial/port_ops.h"

#include <cstddef>

#include "dos/program.h"

namespace serial {

namespace {

// Entry n (1..30) sits at index n - 1; callers and drivers rely on the order.
constexpr std::size_t entryOffset(int number) {
  // Entry 8 lies seven pointers in, which assumes equally sized entries with no padding; the size
  // check below confirms the total.
  return static_cast<std::size_t>(number - 1) * sizeof(PortProc);
}
static_assert(sizeof(PortOpsTable) == kPortOpsEntries * sizeof(PortProc));
static_assert(offsetof(PortOpsTable, openPortWithLine) == entryOffset(1));
static_assert(offsetof(PortOpsTable, closePort) == entryOffset(3));
static_assert(offsetof(PortOpsTable, getChar) == entryOffset(8));
static_assert(offsetof(PortOpsTable, putChar) == entryOffset(10));
static_assert(offsetof(PortOpsTable, sendBreak) == entryOffset(14));
static_assert(offsetof(PortOpsTable, restoreUartState) == entryOffset(18));
static_assert(offsetof(PortOpsTable, reportError) == entryOffset(19));
static_assert(offsetof(PortOpsTable, modemStatusByte) == entryOffset(21));
static_assert(offsetof(PortOpsTable, softwareFlowState) == entryOffset(25));
static_assert(offsetof(PortOpsTable, bufferCounts) == entryOffset(27));
static_assert(offsetof(PortOpsTable, setPortDefaults) == entryOffset(29));
static_assert(offsetof(PortOpsTable, putCharHook) == entryOffset(30));

// Proc is deduced from the field, so each entry gets a stub with its own signature and result
// type.
template <typename Proc>
void stubOut(Proc& entry) {
  entry = notSupportedStub<Proc>;
}

}  // namespace

void defaultErrorHook(void* /*data*/, std::uint16_t& /*code*/) {}

// With this check, drainOutput's wait ends only by an empty ring, the timer or another change of
// PortStatus.
bool defaultAbortCheck() { return false; }

void initPortInterface() {
  PortOpsTable& t = PortOps;
  stubOut(t.openPortWithLine);
  stubOut(t.openPort);
  stubOut(t.closePort);
  stubOut(t.setLine);
  stubOut(t.getLine);
  stubOut(t.setDtrRts);
  stubOut(t.getDtrRts);
  stubOut(t.getChar);
  stubOut(t.peekChar);
  stubOut(t.putChar);
  stubOut(t.startTransmit);
  stubOut(t.charReady);
  stubOut(t.canSend);
  stubOut(t.sendBreak);
  stubOut(t.activatePort);
  stubOut(t.deactivatePort);
  stubOut(t.saveUartState);
  stubOut(t.restoreUartState);
  // Entry 19 has no stub: a driver brings its own error path.
  t.reportError = nullptr;
  stubOut(t.readLineStatus);
  stubOut(t.modemStatusByte);
  stubOut(t.setHardwareFlow);
  stubOut(t.hardwareFlowState);
  stubOut(t.setSoftwareFlow);
  stubOut(t.softwareFlowState);
  stubOut(t.setFlowChars);
  stubOut(t.bufferCounts);
  stubOut(t.flushBuffers);
  stubOut(t.setPortDefaults);
  stubOut(t.putCharHook);

  portSlots.fill(nullptr);

  // Exit steps run most recent first, so this one runs before every step
  // registered earlier, on every way out.
  dos::addExitStep(&closeAllPorts);
}

void closeAllPorts() {
  for (PortRecord*& slot : portSlots) {
    // The port's own closeProc is called, not the table entry; a port without one stays in its
    // slot.
    if (slot != nullptr && slot->closeProc != nullptr) slot->closeProc(slot);
  }
}

void reportError(PortRecord* port, std::uint16_t code) {
  PortStatus = code;
  // The port must not be null. The hook runs before the stripping, so it is told 12923 even where
  // PortStatus ends as 2923.
  if (port->errorHook != nullptr && port->errorHook != &defaultErrorHook) {
    std::uint16_t copy = code;
    port->errorHook(port->errorHookData, copy);
  }
  // The remainder is taken from PortStatus, not from code, so a value the hook stored there is
  // what gets reduced.
  if (port->stripClass) PortStatus = static_cast<std::uint16_t>(PortStatus % status::kReported);
}

}  // namespace serial
