// The main of every test binary. A write to a socket or pipe whose reader
// has gone (a door that has just ended) must be a result the test looks at,
// never a SIGPIPE that ends the whole binary: the helpers send with
// MSG_NOSIGNAL, and this is the guard behind them. The signal is caught by
// a handler that does nothing rather than ignored, so the write still fails
// with EPIPE, while every program a test starts (a caught signal goes back
// to its default at exec) gets SIGPIPE as a BBS would leave it.
#include <gtest/gtest.h>
#include <signal.h>

namespace {
void ignorePipeSignal(int) {}
}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = &ignorePipeSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
