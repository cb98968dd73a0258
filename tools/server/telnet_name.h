// The telnet server's opening: the caller's name, passed by the caller's
// board through NEW-ENVIRON (RFC 1572: the variable USER) or typed at a
// short prompt, and the caller's terminal type (RFC 1091: TERMINAL-TYPE),
// which with the charset `auto` says whether the terminal takes UTF-8. A
// pure state machine: bytes from the caller in, bytes to send out; the
// reading loop around it keeps the clock and the bounds.
//
// It starts by offering IAC DO NEW-ENVIRON, IAC DO TERMINAL-TYPE, IAC WILL
// ECHO, IAC WILL SUPPRESS-GO-AHEAD, and asks two questions at once:
// - A client that says WILL NEW-ENVIRON is asked for USER (IAC SB
//   NEW-ENVIRON SEND VAR "USER" IAC SE); its answer (IS or INFO) may hold
//   a good name (caller_text.h: UTF-8 or ASCII, 1..30 characters once the
//   blanks at the ends are left out).
// - A client that says WILL TERMINAL-TYPE is asked for it (IAC SB
//   TERMINAL-TYPE SEND IAC SE); the type in its IS (printable ASCII, at
//   most 64 bytes) is taken, its first only.
// A refusal (WONT) settles a question with no answer, and so does the wait
// running out (`noAnswer`, for every question still open); answers that
// come after that are left alone. Once both are settled, a good USER ends
// the dialog; else comes the prompt "Your name: ", the line typed as
// NameLine takes it (name_prompt.h) in the caller's character set: UTF-8
// when the charset says so (utf8(), settled with the questions), else
// CP437. It is echoed unless the client keeps the echo (DONT ECHO); CR or
// LF ends it; an empty line asks again. Keys typed before the prompt are
// dropped. Telnet commands are taken out wherever they come; a request for
// another option is refused once (DO x: WONT x, WILL x: DONT x), so
// nothing can loop. The options it agreed (our ECHO and SUPPRESS-GO-AHEAD)
// are the ones the door's own telnet filter offers again, which a client
// already in that state does not answer; the filter refuses a late WILL
// TERMINAL-TYPE and skips any late subnegotiation.
//
//   TelnetNameDialog d(tools::Charset::kAuto);
//   std::string out = d.start();   // to the caller
//   d.take(from_caller, out);      // ... until d.done()
//   d.name() == "Ann Caller", d.terminalType() == "xterm-utf8", d.utf8()
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/caller_charset.h"
#include "server/name_prompt.h"

namespace tools {

namespace telnet_code {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
inline constexpr std::uint8_t kSb = 250, kSe = 240;
inline constexpr std::uint8_t kEcho = 1, kSuppressGoAhead = 3, kTerminalType = 24, kNewEnviron = 39;
// NEW-ENVIRON's words: commands, then the types of the list's entries.
// TERMINAL-TYPE's commands are IS and SEND too.
inline constexpr std::uint8_t kIs = 0, kSend = 1, kInfo = 2;
inline constexpr std::uint8_t kVar = 0, kValue = 1, kEsc = 2, kUserVar = 3;
}  // namespace telnet_code

inline constexpr std::size_t kTerminalTypeBytes = 64;

class TelnetNameDialog {
 public:
  enum class Stage {
    kAsking,     // a question still open: no answer yet
    kPrompting,  // "Your name: " shown, the line being typed
    kDone,       // name() holds the caller's name
  };

  explicit TelnetNameDialog(Charset charset) : charset_(charset) {}

  // The bytes that open the dialog.
  std::string start();
  // Takes bytes from the caller, appending what is to go out to `out`, and
  // answers how many it took: all of them, unless the dialog ended with
  // bytes to spare (those are the caller's first keys for the door). A CR
  // that ends the name takes the LF or NUL right behind it as well; when
  // the CR was the last byte taken, `lineEndPending()` says so.
  std::size_t take(std::string_view in, std::string& out);
  // The client did not answer in time: every open question is settled
  // without an answer, and the prompt follows unless USER came.
  void noAnswer(std::string& out);

  Stage stage() const { return stage_; }
  bool done() const { return stage_ == Stage::kDone; }
  // How many questions have been put so far; each new one gets its own
  // wait for the answer.
  int questions() const { return questions_; }
  const std::string& name() const { return name_; }
  // Whether the name was taken from NEW-ENVIRON rather than typed.
  bool fromEnvironment() const { return from_environment_; }
  // The terminal type the client gave; empty when it gave none.
  const std::string& terminalType() const { return terminal_type_; }
  // Whether the caller's terminal takes UTF-8, as the charset and the
  // terminal type say (final once the questions are settled).
  bool utf8() const { return talksUtf8(charset_, terminal_type_); }
  // The dialog ended on a CR whose LF or NUL has not come yet: a byte that
  // is one of those still belongs to it (take() takes only such a byte).
  bool lineEndPending() const { return done() && after_cr_; }

 private:
  enum class Parse : std::uint8_t { kData, kIac, kOption, kSub, kSubIac };
  enum class Question : std::uint8_t { kOffered, kSent, kSettled };
  static constexpr std::size_t kMaxSubBytes = 512;

  void settled(std::string& out);
  void prompt(std::string& out);
  void command(std::uint8_t verb, std::uint8_t option, std::string& out);
  void subnegotiation(std::string& out);
  void dataByte(std::uint8_t b, std::string& out);

  Charset charset_;
  Stage stage_ = Stage::kAsking;
  Question environment_ = Question::kOffered;
  Question terminal_ = Question::kOffered;
  int questions_ = 0;
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::string sub_;  // the subnegotiation being read (bounded)
  bool sub_overflow_ = false;
  bool echo_ = true;  // we echo, unless the client says DONT ECHO
  bool after_cr_ = false;
  bool from_environment_ = false;
  std::string user_;  // a good USER from NEW-ENVIRON, CP437
  std::string terminal_type_;
  NameLine line_{false};
  std::string name_;
  // Options refused once (ours to do, theirs to do), never answered again.
  bool refused_ours_[256] = {};
  bool refused_theirs_[256] = {};
};

}  // namespace tools
