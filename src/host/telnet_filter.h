// TelnetFilter: a Line that speaks the telnet protocol over the line it
// wraps, so the door sees only the caller's data bytes.
//
// What it promises:
// - Each time the inner line's DCD comes up (at once for a connected
//   socket, after the accept for listen) it offers IAC WILL ECHO, IAC WILL
//   SUPPRESS-GO-AHEAD, IAC DO BINARY, IAC WILL BINARY.
// - It answers minimally and cannot loop: the state of every option is
//   tracked per side; an answer to our own offer is never answered; a
//   request for what we offered is agreed to, anything else refused once
//   (DO x -> WONT x, WILL x -> DONT x) and a repeat of a refused request is
//   not answered again; switching off an agreed option is acknowledged.
// - Outgoing FFh is doubled (IAC IAC). If the far end refuses binary mode
//   for our output, a bare CR goes out as CR NUL (the NVT rule); a CR that
//   the next byte does not follow by the next pump() is taken to be bare.
// - Incoming: IAC IAC is a data FFh; two-byte commands (NOP, GA, AYT, ...)
//   take nothing else; WILL/WONT/DO/DONT take their option byte; IAC SB ...
//   IAC SE is skipped whole, of any length and across reads, without being
//   stored; CR NUL becomes CR; CR LF stays as sent. No command byte reaches
//   the door. Bytes are taken from the inner line only as receive() asks,
//   so the inner line's buffer still bounds what is read from the host.
// Everything else (modem lines, settings, the idle wait) is the inner line's.
//
//   auto line = std::make_unique<host::TelnetFilter>(std::move(socket_line));
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/forwarding_line.h"
#include "host/line.h"

namespace host {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kGa = 249;
constexpr std::uint8_t kAyt = 246;
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kOptionBinary = 0;
constexpr std::uint8_t kOptionEcho = 1;
constexpr std::uint8_t kOptionSuppressGoAhead = 3;
}  // namespace telnet

class TelnetFilter final : public ForwardingLine {
 public:
  explicit TelnetFilter(std::unique_ptr<Line> inner);

  bool pump() override;
  std::optional<ReceivedByte> receive() override;
  void send(std::uint8_t byte) override;

 private:
  // One side of one option: ours (WILL/WONT) or the far end's (DO/DONT).
  enum class OptionState : std::uint8_t { kNo, kWantYes, kYes, kRefused };
  enum class Parse : std::uint8_t { kData, kIac, kOption, kSub, kSubIac };

  bool watchCarrier();
  void command(std::uint8_t verb, std::uint8_t option);
  void reply(std::uint8_t verb, std::uint8_t option);
  void sendRaw(std::uint8_t byte) { inner().send(byte); }
  void flushHeldCr();
  bool nvtOutput() const;

  std::array<OptionState, 256> ours_{};    // we WILL
  std::array<OptionState, 256> theirs_{};  // they WILL
  bool carrier_ = false;
  Parse parse_ = Parse::kData;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;  // the last data byte in was CR
  bool held_cr_ = false;   // a CR out waits to see whether LF follows
};

}  // namespace host
