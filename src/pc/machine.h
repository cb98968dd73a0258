// Machine: the whole stand-in PC as one object.
//
// It owns the board (bus, CPU flag, vectors, 8259 pair, UARTs, poll
// handlers; board.h), the text-mode video memory (video_memory.h), the
// time source every part of the PC reads (time_source.h), and the parts
// the rooms above pc keep in the machine: the DOS stand-in's state
// (keyboard, console, clock, heap, program, open files) is one such part.
// pc does not know a part's type: a room defines it and reaches it through
// part<T>(), which makes it on first use; it goes with the machine.
//
// The free functions (inPort, pokeVideo, biosTicks, readKey, ...) act on
// the current machine: the process's own (made on first use), or one put
// in its place with exchangeCurrentMachine, as a test does for its life so
// that it starts from a fresh PC.
//
//   pc::Machine fresh;
//   pc::Machine* previous = pc::exchangeCurrentMachine(&fresh);
//   pc::outPort(0x3FC, 0x0B);   // reaches fresh's board
//   pc::exchangeCurrentMachine(previous);
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "pc/board.h"
#include "pc/time_source.h"
#include "pc/video_memory.h"

namespace pc {

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Board& board() { return board_; }
  VideoMemory& video() { return video_; }

  // The time source (the real clock unless one was put in its place; it
  // must outlive its use, and nullptr goes back to the real one).
  TimeSource& time() { return *time_; }
  void setTimeSource(TimeSource* source) { time_ = source != nullptr ? source : &real_time_; }

  // The machine's part of type Part, default-constructed on first use.
  // The console and the video BIOS ask for theirs on every character, so
  // the part that is there already is an inline load; making one is not.
  template <typename Part>
  [[gnu::always_inline]] Part& part() {
    const std::size_t index = partIndex<Part>();
    if (PartHolder* held = parts_[index].get(); held != nullptr) [[likely]] {
      return static_cast<Holder<Part>*>(held)->value;
    }
    return makePart<Part>(index);
  }

 private:
  struct PartHolder {
    virtual ~PartHolder() = default;
  };
  template <typename Part>
  struct Holder final : PartHolder {
    Part value{};
  };
  template <typename Part>
  [[gnu::noinline]] Part& makePart(std::size_t index) {
    auto holder = std::make_unique<Holder<Part>>();
    Part& value = holder->value;
    parts_[index] = std::move(holder);
    return value;
  }
  // Enough for the DOS stand-in's parts; nextPartIndex stops the program
  // when a new kind of part would not fit.
  static constexpr std::size_t kMaxParts = 32;
  static std::size_t nextPartIndex();
  template <typename Part>
  static std::size_t partIndex() {
    static const std::size_t index = nextPartIndex();
    return index;
  }

  Board board_;
  VideoMemory video_;
  RealTime real_time_;
  TimeSource* time_ = &real_time_;
  // Last, so the parts go before the board and the video memory they use.
  std::array<std::unique_ptr<PartHolder>, kMaxParts> parts_{};
};

namespace detail {
// The machine in use (nullptr until the process's own is first asked for);
// read on every port access, so the check is inline.
inline Machine* current_machine = nullptr;
Machine& processMachine();
}  // namespace detail

// The machine the free functions act on.
inline Machine& currentMachine() {
  return detail::current_machine != nullptr ? *detail::current_machine : detail::processMachine();
}
inline Board& currentBoard() { return currentMachine().board(); }

// Makes `next` the current machine (nullptr: the process's own) and answers
// the one it replaced (nullptr when that was the process's own or none).
Machine* exchangeCurrentMachine(Machine* next);

}  // namespace pc
