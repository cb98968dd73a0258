// The machine's COM lines as the program meets them: the one line it talks
// through is opened before the program starts, and a port without a line
// can be explained to the sysop in the host's terms.
//
// A program learns which COM port it needs before it opens anything (the
// door reads it from the node files) and opens that port's line alone: a
// setting for another port never binds a listener, waits for a caller or
// takes stdin and stdout, so a caller never reaches a port nobody reads.
//
//   dos::openComLine(1);             // ARTDESK_COM1's line, if it is set
//   dos::openComLine(0);             // none: a local call
//   dos::openComLine(std::nullopt);  // none: the program cannot tell yet
//   ...
//   dos::comPortWithoutLine(1) == "ARTDESK_COM1 is not set"
#pragma once

#include <optional>
#include <string>

namespace dos {

// Opens the line of COM port `com` (1..8) as its ARTDESK_COM<com> names it;
// a number outside 1..8 (0 for none) opens no line. From then on only that
// line counts as the caller's (for what may go to stderr, and whether the
// sysop's screen may take stdin and stdout). With nothing, where the
// program cannot tell which port it needs (it is about to end on something
// else), no line opens and every COM setting still counts as the caller's,
// as checkSettings noted them: a message then never goes to a line that
// might be the caller's. Answers the one-line message when the line cannot
// be opened ("ARTDESK_COM1: cannot listen on 127.0.0.1:2323: Address
// already in use"), else nothing.
std::optional<std::string> openComLine(std::optional<int> com);

// Why COM port `com` has no line, for a line to the sysop; "" when it has
// one (or has a setting that was not opened):
//   "ARTDESK_COM3 is not set"
//   "the machine has COM1 to COM8 (ARTDESK_COM1..ARTDESK_COM8)"   com 0 or 9
std::string comPortWithoutLine(int com);

}  // namespace dos
