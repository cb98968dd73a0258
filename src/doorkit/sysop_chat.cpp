#include "doorkit/sysop_chat.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/text.h"
#include "doorkit/door_state.h"
#include "doorkit/get_key.h"
#include "doorkit/status_bar.h"
#include "dos/clock.h"
#include "term/line_input.h"
#include "term/output.h"

namespace kit {

namespace {

constexpr std::string_view kGreetingText = "\r\n\nThis is Sysop, How can I help you?\r\n";
constexpr std::string_view kExitEndText = "\r\n\n@X07Ending Chat.\r\n";
constexpr std::string_view kSysopColour = "@X02";
constexpr std::string_view kCallerColour = "@X05";
constexpr std::string_view kExitWord = "EXIT";

constexpr std::uint8_t kBackspace = 8;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kEnter = 13;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::uint8_t kFirstPrintable = 32;

// The chat line shows at most 79 characters; the 80th starts the wrap.
constexpr std::size_t kShownColumns = 79;
constexpr std::size_t kWrapColumn = 80;
constexpr std::size_t kTabStop = 8;

// Backspace, blank, backspace: one character rubbed out on both screens.
constexpr std::string_view kRubOut = "\b \b";

enum class Side : std::uint8_t { Sysop, Caller };

void sendSideColour(std::string_view code) {
  if (doorState().graphicsMode == "ANS") sendColourText(code);
}

// The side of the latest key: lastKeyLocal keeps its value through a poll
// without a key, so only a key from the other side (a hot key included,
// which leaves the key 0) changes the colour.
void followSide(Side& last) {
  const bool local = doorState().lastKeyLocal;
  if (local && last == Side::Caller) {
    sendSideColour(kSysopColour);
    last = Side::Sysop;
  } else if (!local && last == Side::Sysop) {
    sendSideColour(kCallerColour);
    last = Side::Caller;
  }
}

void tabToNextStop(base::String255& line) {
  if (line.length() >= kShownColumns) return;
  const std::size_t blanks = (line.length() / kTabStop + 1) * kTabStop - line.length();
  for (std::size_t i = 0; i < blanks; ++i) {
    sendText(" ");
    line.push_back(' ');
  }
}

void endLine(base::String255& line) {
  sendLine("");
  if (base::upperCase(line.view()) == kExitWord) {
    doorState().chatActive = false;
    sendColourText(kExitEndText);
  }
  line.clear();
}

void addCharacter(base::String255& line, std::uint8_t key) {
  const char c = static_cast<char>(key);
  line.push_back(c);
  if (wrapChatLine(line)) {
    sendText("\r\n" + line.str());
  } else {
    sendText(std::string_view(&c, 1));
  }
}

void actOnChatKey(base::String255& line, std::uint8_t key) {
  switch (key) {
    case kBackspace:
      // The erase goes out even on an empty line.
      eraseChars(1);
      if (!line.empty()) line.setLength(line.length() - 1);
      return;
    case kTab:
      tabToNextStop(line);
      return;
    case kEnter:
      endLine(line);
      return;
    case kCtrlX:
      eraseChars(static_cast<std::uint8_t>(line.length()));
      line.clear();
      return;
    default:
      // 0 (no key), ESC and the other control characters do nothing.
      if (key >= kFirstPrintable) addCharacter(line, key);
      return;
  }
}

}  // namespace

bool wrapChatLine(base::String255& line) {
  if (line.length() <= kShownColumns) return false;
  const std::string text = line.str();
  const std::size_t last_blank = text.rfind(' ');
  if (text.back() == ' ' || last_blank == std::string::npos) {
    line.clear();
    return false;
  }
  const std::size_t position = last_blank + 1;  // counted from 1
  if (position <= kShownColumns) {
    // The blank and the part of the word on screen stand in columns
    // position..79; the word keeps its characters up to column 80.
    for (std::size_t i = position; i < kWrapColumn; ++i) sendText(kRubOut);
    line.assign(std::string_view(text).substr(position, kWrapColumn - position));
  } else {
    // The blank stands at column 80 or later: no word to carry. The line
    // end still goes out and the character just typed is dropped with the
    // line, the plainest way to start the next line empty.
    line.clear();
  }
  return true;
}

void sysopChat() {
  DoorState& s = doorState();
  if (!s.chatActive) {
    sendColourText(kChatEndedText);
    return;
  }

  sendColourText(kGreetingText);
  s.doorInfo.setSysopChatted(true);
  s.doorInfo.setPageAlert(false);
  // Redrawn so the caller's name stops blinking.
  if (!s.doorInfo.callerName().empty() && s.doorInfo.statusBarShown()) {
    drawStatusBar(BarKind::BarFull);
  }

  Side last = Side::Sysop;
  sendSideColour(kSysopColour);
  base::String255 line;
  // The side and the key of every poll are acted on, also the poll in which
  // F1, ESC or an EXIT line ended the chat: after a caller's last key, a
  // local F1 or ESC still sends the sysop's colour after the end text.
  while (s.chatActive) {
    // A fresh stamp on every poll: the inactivity limit cannot end the call
    // while the chat runs, the time limit still can.
    s.lastKeyTicks = dos::biosTicks();
    const auto key = static_cast<std::uint8_t>(getKey());
    followSide(last);
    actOnChatKey(line, key);
  }
}

}  // namespace kit
