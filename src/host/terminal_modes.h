// Terminal modes the process changed and gives back: the sysop's terminal,
// and every line whose descriptor is a terminal (stdio or fd:N on a tty, a
// serial device).
//
// What it promises:
// - HeldModes::hold(fd) saves the terminal's modes; they go back when the
//   holder lets go (giveBack(), or its destruction): what the kernel still
//   holds for the terminal's output gets up to kDrainMs to leave first (a
//   drain with no bound could wait forever on a caller's flow control),
//   then tcsetattr(TCSANOW) with the saved termios, speed included.
// - Holding a terminal the process already holds through another
//   descriptor (stdin and stdout on one pty) saves the modes found the
//   first time, so whichever holder gives back last, the terminal ends as
//   it was before the process touched it.
// - restoreHeldModesFromSignal() gives every held terminal its modes back
//   with async-signal-safe calls only (tcsetattr, TCSANOW): the crash path
//   and the second ending signal (signals.h). The first hold installs the
//   process's signal handlers, since a line is held before the sysop's
//   console starts (which installs them too).
// - setRawModes(fd) takes a terminal raw as cfmakeraw does (no echo, no line
//   editing, no signals from keys, no CR or LF translation, 8 data bits, no
//   parity, a read returns each byte as it comes) and also turns off the
//   terminal's own XON/XOFF on input (IXOFF, IXANY), keeping its speed.
//
//   std::string error;
//   std::optional<HeldModes> held = HeldModes::hold(fd, error);
//   if (!held && !error.empty()) fail(error);   // nothing and no error: not a terminal
//   if (held && !setRawModes(fd, error)) fail(error);
//   ...                                         // the hold's end puts them back
//
// No POSIX header is exposed here.
#pragma once

#include <optional>
#include <string>

struct termios;  // <termios.h>

namespace host {

class HeldModes {
 public:
  // Holders at once: more than eight lines of two descriptors each and the
  // sysop's terminal need.
  static constexpr int kMaxHeld = 24;
  static constexpr int kDrainMs = 1000;

  // Saves the modes of the terminal behind `fd`. Nothing when fd is not a
  // terminal; nothing and a message when it is one that cannot be held
  // (all kMaxHeld holds are taken).
  static std::optional<HeldModes> hold(int fd, std::string& error);

  HeldModes() = default;  // holds nothing
  ~HeldModes() { giveBack(); }
  HeldModes(HeldModes&& other) noexcept;
  HeldModes& operator=(HeldModes&& other) noexcept;
  HeldModes(const HeldModes&) = delete;
  HeldModes& operator=(const HeldModes&) = delete;

  bool held() const { return slot_ >= 0; }
  // The modes that go back; only while held().
  const termios& saved() const;
  // Puts the saved modes back and ends the hold; nothing when not held.
  void giveBack();

 private:
  explicit HeldModes(int slot) : slot_(slot) {}
  int slot_ = -1;
};

// Whether the two descriptors are one terminal (the same device).
bool sameTerminal(int a, int b);

// Takes the terminal raw (see above); false and a message naming the
// errno when the terminal refuses.
bool setRawModes(int fd, std::string& error);

// The crash path: every held terminal's modes back, async-signal-safe.
void restoreHeldModesFromSignal();

}  // namespace host
