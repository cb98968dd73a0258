// Arbitrary caller bytes through getKey, readLine, readAnswer, morePrompt
// and pausePrompt, on a remote call over a fake caller's line.
//
// The input: a flags byte (bit 0 ANSI mode, bit 1 the status bar, bit 2 a
// carrier drop), the number of caller bytes taken before the carrier
// drops, an operation count (1..8) and that many operations of two bytes
// (which read: getKey, readLine, readAnswer, morePrompt, pausePrompt; and
// the maximum length of a line), then the caller's bytes. The operations
// run in turn until the caller's bytes are used up; once the line has
// nothing left the caller answers Enter. A carrier drop must end the call
// through the kit's CallExit hook, which throws here.
//
// After every operation: a line read is at most its maximum and holds no
// control character; the console's cursor is inside its window and the
// kit's inside the door's rows; the local ANSI interpreter is not inside a
// sequence (no caller byte starts one on the sysop's screen); the bar's
// rows are untouched. getKey gives the byte it took, and only an ESC takes
// the two after it. A call ends only after its carrier dropped, and then
// with carrierLost set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/console.h"
#include "fuzz_support.h"
#include "serial/port_ops.h"
#include "serial/port_record.h"
#include "support/fake_caller_line.h"
#include "term/line_input.h"

namespace {

constexpr std::uint8_t kAnsiFlag = 0x01;
constexpr std::uint8_t kStatusBarFlag = 0x02;
constexpr std::uint8_t kCarrierDropFlag = 0x04;
constexpr std::size_t kMaxOperations = 8;
constexpr std::uint8_t kEsc = 27;

enum class Operation : std::uint8_t { GetKey, ReadLine, ReadAnswer, MorePrompt, PausePrompt };
constexpr std::uint8_t kOperationKinds = 5;

struct CallEnded {
  kit::CallEnd reason;
};
void throwingCallExit(kit::CallEnd reason) { throw CallEnded{reason}; }

// The fake line's own entries, wrapped: an empty line answers Enter, every
// byte taken is recorded, and the carrier drops after the chosen byte.
struct Caller {
  test_support::FakeCallerLine* line = nullptr;
  serial::PortOpsTable fake{};
  std::size_t taken = 0;
  std::size_t drop_after = 0;  // 0: never
  std::string took;            // since the operation began
};
Caller* caller = nullptr;

bool charReadyOrEnter(serial::PortRecord* port) {
  if (caller->line->typed.empty()) caller->line->type("\r");
  return caller->fake.charReady(port);
}

void getCharCounted(serial::PortRecord* port, std::uint8_t& ch) {
  caller->fake.getChar(port, ch);
  caller->took.push_back(static_cast<char>(ch));
  if (++caller->taken == caller->drop_after) caller->line->carrierReadsLeft = 0;
}

bool controlFree(std::string_view line) {
  return std::none_of(line.begin(), line.end(),
                      [](char c) { return static_cast<std::uint8_t>(c) < 32; });
}

void checkLine(const base::String255& line, std::uint8_t max_length) {
  fuzz::check(line.length() <= max_length, "a line read is at most its maximum");
  fuzz::check(controlFree(line.view()), "a line read holds no control character");
}

void runOperation(Operation op, std::uint8_t max_length) {
  kit::DoorState& s = kit::doorState();
  caller->took.clear();
  switch (op) {
    case Operation::GetKey: {
      const auto key = static_cast<std::uint8_t>(kit::getKey());
      const std::string& took = caller->took;
      fuzz::check(took.size() <= 3, "getKey takes a byte and at most two after an ESC");
      fuzz::check(took.size() <= 1 || static_cast<std::uint8_t>(took[0]) == kEsc,
                  "only an ESC takes bytes after it");
      fuzz::check(key == (took.empty() ? 0 : static_cast<std::uint8_t>(took[0])),
                  "getKey gives the byte it took");
      break;
    }
    case Operation::ReadLine:
      checkLine(kit::readLine(max_length), max_length);
      break;
    case Operation::ReadAnswer:
      checkLine(kit::readAnswer(max_length), max_length);
      break;
    case Operation::MorePrompt:
      kit::morePrompt();
      fuzz::check(!(s.stopRequested != 0 && s.nonStopRequested != 0), "N and NS exclude");
      fuzz::check(s.linesShown == 0, "the More prompt starts a page");
      break;
    case Operation::PausePrompt:
      kit::pausePrompt();
      fuzz::check(s.linesShown == 0, "the Pause prompt starts a page");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t flags = in.byte();
  const std::uint8_t drop_after = in.byte();
  const std::size_t count = in.byte() % kMaxOperations + 1;
  std::vector<std::pair<Operation, std::uint8_t>> operations;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<Operation>(in.byte() % kOperationKinds);
    operations.emplace_back(kind, in.byte());
  }
  const std::string_view typed = in.rest();

  const bool bar = (flags & kStatusBarFlag) != 0;
  fuzz::freshCall(bar);
  kit::setCallExit(&throwingCallExit);
  kit::DoorState& s = kit::doorState();
  test_support::FakeCallerLine line;
  Caller state;
  state.line = &line;
  state.fake = serial::PortOps;
  state.drop_after = (flags & kCarrierDropFlag) != 0 ? drop_after : 0;
  caller = &state;
  serial::PortOps.charReady = &charReadyOrEnter;
  serial::PortOps.getChar = &getCharCounted;
  s.port = &line.port;
  s.doorInfo.setLocalMode(false);
  s.nodeConfig.setDoorDirectory("C:\\DOOR");
  s.graphicsMode.assign((flags & kAnsiFlag) != 0 ? "ANS" : "ASC");
  line.type(typed);
  const std::vector<std::uint16_t> start = fuzz::screenCells();

  try {
    // Every operation takes at least one byte, so this ends with the input.
    for (std::size_t i = 0; state.taken < typed.size(); ++i) {
      const auto [op, max_length] = operations[i % operations.size()];
      runOperation(op, max_length);
      fuzz::checkKitCursor();
      fuzz::check(s.ansiState == 0, "no caller byte leaves the interpreter in a sequence");
      if (bar) fuzz::check(fuzz::sameRows(start, fuzz::screenCells(), 1, 2), "bar untouched");
    }
  } catch (const CallEnded& end) {
    fuzz::check(state.drop_after != 0 && state.taken >= state.drop_after,
                "the call ends only after the carrier dropped");
    fuzz::check(end.reason == kit::CallEnd::CarrierLost, "a carrier drop ends as carrier lost");
    fuzz::check(s.doorInfo.carrierLost(), "carrierLost set at the end");
  }
  s.port = nullptr;
  caller = nullptr;
  kit::setCallExit(nullptr);
  return 0;
}
