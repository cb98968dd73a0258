// The telnet server's opening: the caller's name, passed by the caller's
// board through NEW-ENVIRON (RFC 1572: the variable USER) or typed at a
// short prompt. A pure state machine: bytes from the caller in, bytes to
// send out; the reading loop around it keeps the clock and the bounds.
//
// It starts by offering IAC DO NEW-ENVIRON, IAC WILL ECHO, IAC WILL
// SUPPRESS-GO-AHEAD. A client that says WILL NEW-ENVIRON is asked for USER
// (IAC SB NEW-ENVIRON SEND VAR "USER" IAC SE); a good name in its answer
// (printable ASCII, 1..30 characters once blanks at the ends are left out)
// ends the dialog. A refusal, an answer without a good USER, or no answer
// in time (`noAnswer`) brings the prompt "Your name: ": printable ASCII
// only, at most 30 characters, echoed (unless the client keeps the echo),
// BS and DEL erase, CR or LF ends it; an empty line asks again. Telnet
// commands are taken out wherever they come; a request for another option
// is refused once (DO x: WONT x, WILL x: DONT x), so nothing can loop. The
// options it agreed (our ECHO and SUPPRESS-GO-AHEAD) are the ones the
// door's own telnet filter offers again, which a client already in that
// state does not answer.
//
//   TelnetNameDialog d;
//   std::string out = d.start();   // to the caller
//   d.take(from_caller, out);      // ... until d.done()
//   d.name() == "Ann Caller"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

namespace telnet_code {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251;
inline constexpr std::uint8_t kSb = 250, kSe = 240;
inline constexpr std::uint8_t kEcho = 1, kSuppressGoAhead = 3, kNewEnviron = 39;
// NEW-ENVIRON's words: commands, then the types of the list's entries.
inline constexpr std::uint8_t kIs = 0, kSend = 1, kInfo = 2;
inline constexpr std::uint8_t kVar = 0, kValue = 1, kEsc = 2, kUserVar = 3;
}  // namespace telnet_code

inline constexpr std::string_view kNamePrompt = "Your name: ";

class TelnetNameDialog {
 public:
  enum class Stage {
    kAskedEnvironment,  // DO NEW-ENVIRON sent, no answer yet
    kAskedUser,         // SEND USER sent, no answer yet
    kPrompting,         // "Your name: " shown, the line being typed
    kDone,              // name() holds the caller's name
  };

  // The bytes that open the dialog.
  std::string start();
  // Takes bytes from the caller, appending what is to go out to `out`, and
  // answers how many it took: all of them, unless the dialog ended with
  // bytes to spare (those are the caller's first keys for the door). A CR
  // that ends the name takes the LF or NUL right behind it as well; when
  // the CR was the last byte taken, `lineEndPending()` says so.
  std::size_t take(std::string_view in, std::string& out);
  // The client did not answer in time: the prompt (from either ask stage).
  void noAnswer(std::string& out);

  Stage stage() const { return stage_; }
  bool done() const { return stage_ == Stage::kDone; }
  const std::string& name() const { return name_; }
  // Whether the name was taken from NEW-ENVIRON rather than typed.
  bool fromEnvironment() const { return from_environment_; }
  // The dialog ended on a CR whose LF or NUL has not come yet: a byte that
  // is one of those still belongs to it (take() takes only such a byte).
  bool lineEndPending() const { return done() && after_cr_; }

 private:
  enum class Parse : std::uint8_t { kData, kIac, kOption, kSub, kSubIac };
  static constexpr std::size_t kMaxSubBytes = 512;

  void prompt(std::string& out);
  void command(std::uint8_t verb, std::uint8_t option, std::string& out);
  void subnegotiation(std::string& out);
  void dataByte(std::uint8_t b, std::string& out);

  Stage stage_ = Stage::kAskedEnvironment;
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  std::string sub_;  // the subnegotiation being read (bounded)
  bool sub_overflow_ = false;
  bool echo_ = true;  // we echo, unless the client says DONT ECHO
  bool after_cr_ = false;
  bool from_environment_ = false;
  std::string line_;
  std::string name_;
  // Options refused once (ours to do, theirs to do), never answered again.
  bool refused_ours_[256] = {};
  bool refused_theirs_[256] = {};
};

// Whether a text is a good caller's name from telnet: printable ASCII,
// 1..30 characters once blanks at the ends are left out; the name so.
bool telnetNameIsGood(std::string_view text, std::string& name);

}  // namespace tools
