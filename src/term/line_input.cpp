/*
 * Turns single keys from getKey into edited lines and prompt answers, echoing to the caller and
 * the local screen. Each key passes through editKey, which returns the changed line, until Enter
 * or a set sysopInterrupted ends the read. The prompts clear that flag first, print through
 * sendColourText, keep its charsShown count and give it to eraseChars once answered.
 */
#include "term/line_input.h"

#include <string>

#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "dos/console.h"
#include "term/output.h"

namespace kit {

namespace {

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::uint8_t kSpace = 32;

// Backspace, blank, backspace: one character rubbed out. sendRaw expands
// each backspace into the same three bytes, so the caller receives seven.
constexpr std::string_view kRubOut = "\b \b";

constexpr std::uint8_t kMoreAnswerLength = 2;

// Unsigned, so codes 128 to 255 compare above kSpace and editKey accepts them.
std::uint8_t nextKey() { return static_cast<std::uint8_t>(getKey()); }

// The first word of an answer, upper-cased: leading blanks skipped, then up
// to the next blank or the end.
std::string firstWord(std::string_view answer) {
  const std::size_t start = answer.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  // With no blank after the word, find gives npos and the huge count is clamped to the rest of the
  // answer.
  std::string word(answer.substr(start, answer.find(' ', start) - start));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

base::String255 readUntilEnter(std::uint8_t maxLength, bool echoEnter) {
  DoorState& s = doorState();
  base::String255 line;
  for (;;) {
    const std::uint8_t k = nextKey();
    if (k == kEnter && echoEnter) {
      sendLine("");
    } else {
      // Enter without echo also lands here; editKey ignores it, so the cursor stays on the
      // answer's row.
      line = editKey(line, k, maxLength);
    }
    if (k == kEnter || s.sysopInterrupted) return line;
  }
}

}  // namespace

void eraseChars(std::uint8_t count) {
  for (std::uint8_t i = 0; i < count; ++i) {
    dos::writeText(kRubOut);
    sendRaw(kRubOut);
  }
  // Neither write above updates localColumn, so it is taken from the console cursor; the next
  // colour-coded text starts there.
  doorState().localColumn = static_cast<std::uint8_t>(dos::cursorColumn());
}

base::String255 editKey(const base::String255& line, std::uint8_t key, std::uint8_t maxLength) {
  base::String255 edited = line;
  if (key == kBackspace) {
    if (!edited.empty()) {
      edited.setLength(edited.length() - 1);
      sendText(kRubOut);
    }
  } else if (key == kCtrlX) {
    // Must run before the clear, which would lose the count.
    eraseChars(static_cast<std::uint8_t>(edited.length()));
    edited.clear();
  } else if (key >= kSpace && edited.length() < maxLength) {
    const char c = static_cast<char>(key);
    edited.push_back(c);
    sendText(std::string_view(&c, 1));
  }
  return edited;
}

base::String255 readLine(std::uint8_t maxLength) { return readUntilEnter(maxLength, true); }

base::String255 readAnswer(std::uint8_t maxLength) { return readUntilEnter(maxLength, false); }

void pausePrompt() {
  DoorState& s = doorState();
  s.sysopInterrupted = false;
  sendColourText(kPausePromptText);
  // The prompt's own length, before a warning or macro sent while waiting
  // can change the count.
  const std::uint8_t shown = s.charsShown;
  for (;;) {
    const std::uint8_t k = nextKey();
    if (k == kEnter || k == kSpace || s.sysopInterrupted) break;
  }
  eraseChars(shown);
  s.linesShown = 0;
}

void morePrompt() {
  DoorState& s = doorState();
  s.sysopInterrupted = false;
  s.nonStopRequested = 0;
  s.stopRequested = 0;
  sendColourText(kMorePromptText);
  const std::uint8_t shown = s.charsShown;
  const base::String255 answer = readAnswer(kMoreAnswerLength);
  const std::string word = firstWord(answer.view());
  // The whole word is compared: "ns" sets only nonStopRequested, " n" only stopRequested, and "y",
  // "no" or an empty answer neither.
  if (word == "NS") s.nonStopRequested = 1;
  if (word == "N") s.stopRequested = 1;
  // Prompt and answer go together: 24 + 2 = 26 characters for "ns".
  eraseChars(static_cast<std::uint8_t>(answer.length() + shown));
  s.linesShown = 0;
}

}  // namespace kit
