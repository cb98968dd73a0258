// The caller's serial port in a remote call: brought up during start-up and
// released during shutdown. In a local call neither does anything.
#pragma once

namespace kit {

// Start-up: opens the caller's port, or ends the program when it cannot.
void bringUpPort();

// Shutdown: drains the port and closes it with DTR kept up.
void releasePort();

}  // namespace kit
