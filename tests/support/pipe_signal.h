// For a test of code that must never raise SIGPIPE (it sends with
// MSG_NOSIGNAL, or looks before it writes to a pipe whose reader may be
// gone): for the guard's life SIGPIPE has its default action again, so such
// a write ends the test binary, as it would end the door, instead of being
// caught by the handler the test main installs.
//
//   test_support::PipeSignalAtDefault sigpipe_kills;
//   line->send('x');   // to a peer that has gone
//   line->pump();
#pragma once

#include <signal.h>

namespace test_support {

class PipeSignalAtDefault {
 public:
  PipeSignalAtDefault() {
    struct sigaction at_default {};
    at_default.sa_handler = SIG_DFL;
    sigemptyset(&at_default.sa_mask);
    sigaction(SIGPIPE, &at_default, &saved_);
  }
  ~PipeSignalAtDefault() { sigaction(SIGPIPE, &saved_, nullptr); }
  PipeSignalAtDefault(const PipeSignalAtDefault&) = delete;
  PipeSignalAtDefault& operator=(const PipeSignalAtDefault&) = delete;

 private:
  struct sigaction saved_ {};
};

}  // namespace test_support
