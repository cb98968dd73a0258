#include "host/signals.h"

#include <signal.h>
#include <unistd.h>

#include "host/idle.h"
#include "host/log_service.h"
#include "host/terminal.h"
#include "host/terminal_modes.h"

namespace host {

namespace {
volatile sig_atomic_t g_ending_signal = 0;
volatile sig_atomic_t g_ending_taken = 0;
volatile sig_atomic_t g_resized = 0;

// The sysop's terminal and every line on a terminal get their modes back.
void restoreTerminalsFromSignal() {
  restoreTerminalFromSignal();
  restoreHeldModesFromSignal();
}

void onEndingSignal(int sig) {
  if (g_ending_signal != 0) {
    // Asked twice: the exit steps may be stuck, so leave now.
    restoreTerminalsFromSignal();
    writeSignalLogLine(sig);
    _exit(128 + sig);
  }
  g_ending_signal = sig;
  wakeIdleWait();
}

void onCrashSignal(int sig) {
  restoreTerminalsFromSignal();
  writeSignalLogLine(sig);
  // SA_RESETHAND has put the default action back; raise it again.
  raise(sig);
}

void onResize(int) { g_resized = 1; }

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}
}  // namespace

void installSignalHandlers() {
  prepareIdleWake();
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) install(sig, onEndingSignal, SA_RESTART);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    install(sig, onCrashSignal, static_cast<int>(SA_RESETHAND | SA_NODEFER));
  }
  install(SIGWINCH, onResize, SA_RESTART);
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails as on a full disk (a
  // short write), and the save gives back what it wrote.
  signal(SIGXFSZ, SIG_IGN);
}

int takeEndingSignal() {
  if (g_ending_signal == 0 || g_ending_taken != 0) return 0;
  g_ending_taken = 1;
  return g_ending_signal;
}

bool endingSignalPending() { return g_ending_signal != 0 && g_ending_taken == 0; }

bool pendingSignalIsHangUp() {
  return endingSignalPending() && (g_ending_signal == SIGHUP || g_ending_signal == SIGTERM);
}

bool takeResize() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

}  // namespace host
