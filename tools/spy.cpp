// artdesk-sysop spy PATH: attaches to a door's monitor socket. (Being
// written; until then it says so.)
#include <cstdio>

#include "commands.h"

namespace tools {

int runSpy(const Arguments&) {
  std::fputs("artdesk-sysop spy: not available in this build\n", stderr);
  return 2;
}

}  // namespace tools
