// The keyboard: the BIOS's key buffer, filled from the sysop's terminal,
// and the key-pressed test, which is the stand-in's main poll point and
// where the idle wait happens.

#include <utility>

#include "dos/console.h"
#include "dos/files.h"
#include "dos/keyboard_buffer.h"
#include "dos/machine_state.h"
#include "dos/program.h"
#include "dos/sysop_screen.h"
#include "host/idle.h"
#include "host/process.h"
#include "host/signals.h"
#include "host/terminal.h"
#include "pc/machine.h"
#include "pc/poll.h"
#include "pc/video_memory.h"

namespace dos {

namespace {

KeyboardState& keyboard() { return pc::currentMachine().part<KeyboardState>(); }

// Fills the buffer while it has room; what does not fit stays where it is
// (in the kernel, or with the keys typed ahead).
void fillBuffer() {
  KeyboardState& k = keyboard();
  while (!k.buffer.full() && !k.typed_ahead.empty()) {
    const auto ascii = static_cast<std::uint8_t>(k.typed_ahead.front());
    k.typed_ahead.pop_front();
    std::uint8_t scan = 0;
    if (ascii == 0 && !k.typed_ahead.empty()) {
      scan = static_cast<std::uint8_t>(k.typed_ahead.front());
      k.typed_ahead.pop_front();
    }
    k.buffer.push(ascii, scan);
    ++k.keys_in;
  }
  while (!k.buffer.full()) {
    const auto key = host::pollTerminalKey();
    if (!key) break;
    k.buffer.push(key->ascii, key->scan);
    ++k.keys_in;
  }
}

// Output since the last poll (cells of the screen or bytes to a file).
bool outputSinceLastPoll() {
  KeyboardState& k = keyboard();
  const std::uint64_t generation = pc::videoGeneration();
  const std::uint64_t writes = fileWriteCount();
  const bool output = generation != k.seen_generation || writes != k.seen_file_writes;
  k.seen_generation = generation;
  k.seen_file_writes = writes;
  return output;
}

// The keyboard test's poll; `waiting`: its caller does nothing but wait
// between polls, so it may sleep without a quiet run first.
bool pollKeyboard(bool waiting) {
  KeyboardState& k = keyboard();
  pc::pollPoint();
  // An ending signal that is no hang-up of the call leaves the program the
  // normal way, here and not inside a poll handler, so the exit steps' own
  // poll points still pump the lines.
  endProgramOnSignal();
  fillBuffer();
  pc::Board& board = pc::currentBoard();
  // Every source of progress is asked, so none is left unread for the next poll.
  const bool output = outputSinceLastPoll();
  const bool lines = board.takeLineActivity();
  std::int64_t deadline_us = board.nextDeadlineUs();
  if (k.wake_at_us != 0 && (deadline_us == 0 || k.wake_at_us < deadline_us)) {
    deadline_us = k.wake_at_us;
  }
  k.wake_at_us = 0;
  const bool taken = std::exchange(k.input_taken, false);
  // A key is news to a poller that reads keys while it waits in the
  // buffer; a waiter that does not read them (a drain, a cursor key's
  // tail) is woken by a new key only, so a key typed ahead does not keep
  // it from sleeping.
  const bool new_keys = std::exchange(k.seen_keys_in, k.keys_in) != k.keys_in;
  const bool keys = waiting ? new_keys : !k.buffer.empty();
  const bool progress = keys || output || lines || taken;
  const std::int64_t now_us = pc::machineMicroseconds();
  const std::int64_t wait_us = waiting ? k.idle.pollWaiting(progress, now_us, deadline_us)
                                       : k.idle.poll(progress, now_us, deadline_us);
  if (wait_us > 0) {
    // The sysop sees the last output before the door sleeps.
    if (sysopScreenChanged()) renderSysopScreen();
    ++k.idle_waits;
    k.last_wait_us = wait_us;
    host::idleWait(wait_us, board.wakeFds());
    fillBuffer();
  }
  return !k.buffer.empty();
}

}  // namespace

bool keyPressed() { return pollKeyboard(false); }

bool waitForDevices() { return pollKeyboard(true); }

void wakeKeyboardTestAt(std::int64_t us) {
  KeyboardState& k = keyboard();
  if (us != 0 && (k.wake_at_us == 0 || us < k.wake_at_us)) k.wake_at_us = us;
}

void outputWhileIdle() { outputSinceLastPoll(); }

void inputTaken() { keyboard().input_taken = true; }

bool sysopScreenWatched() { return host::terminalWatched(); }

bool peekKey(KeyboardBuffer::Peeked& next) {
  endProgramOnSignal();
  fillBuffer();
  return keyboard().buffer.peek(next);
}

std::optional<std::uint8_t> takeExtendedKey(bool (*wanted)(std::uint8_t scan)) {
  endProgramOnSignal();
  fillBuffer();
  return keyboard().buffer.takeExtended(wanted);
}

char readKey() {
  while (!keyPressed()) {
  }
  return static_cast<char>(keyboard().buffer.pop());
}

}  // namespace dos
