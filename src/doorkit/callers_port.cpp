#include "doorkit/callers_port.h"

namespace kit {

// The serial layer's port operations are not wired to the kit yet, so a
// remote call has no port: it runs on the local screen and keyboard only,
// and shutdown has nothing to drain or close.
void bringUpPort() {}

void releasePort() {}

}  // namespace kit
