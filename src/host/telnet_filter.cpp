/*
 * Sits between its caller and another line and speaks Telnet on it: receive() takes the commands
 * out of the incoming bytes and answers option requests, while send() escapes outgoing data. Both
 * work from one set of option states, which a rise of the inner line's carrier resets before the
 * opening offers go out. The carrier is looked at in the constructor, pump() and send(), so the
 * offers go ahead of the data.
 */
#include "host/telnet_filter.h"

#include <utility>

namespace host {

namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;
constexpr std::uint8_t kNul = 0x00;

// What we agree to do ourselves, and what we agree the far end may do.
bool weAgreeToDo(std::uint8_t option) {
  return option == telnet::kOptionEcho || option == telnet::kOptionSuppressGoAhead ||
         option == telnet::kOptionBinary;
}
bool weAgreeTheyDo(std::uint8_t option) { return option == telnet::kOptionBinary; }

}  // namespace

TelnetFilter::TelnetFilter(std::unique_ptr<Line> inner) : ForwardingLine(std::move(inner)) {
  watchCarrier();
}

bool TelnetFilter::watchCarrier() {
  const bool dcd = inner().modemInputs().dcd;
  const bool rose = dcd && !carrier_;
  carrier_ = dcd;
  if (!rose) return false;
  // A new connection: nothing is agreed yet, and the parser starts clean.
  ours_.fill(OptionState::kNo);
  theirs_.fill(OptionState::kNo);
  parse_ = Parse::kData;
  after_cr_ = false;
  held_cr_ = false;
  // The state becomes kWantYes with each offer, so that command() takes the far end's DO or WILL
  // as the answer and sends nothing back.
  ours_[telnet::kOptionEcho] = OptionState::kWantYes;
  reply(telnet::kWill, telnet::kOptionEcho);
  ours_[telnet::kOptionSuppressGoAhead] = OptionState::kWantYes;
  reply(telnet::kWill, telnet::kOptionSuppressGoAhead);
  theirs_[telnet::kOptionBinary] = OptionState::kWantYes;
  reply(telnet::kDo, telnet::kOptionBinary);
  ours_[telnet::kOptionBinary] = OptionState::kWantYes;
  reply(telnet::kWill, telnet::kOptionBinary);
  return true;
}

bool TelnetFilter::pump() {
  bool moved = inner().pump();
  // The inner pump runs first so that a caller it has just let in is greeted here; the held CR
  // comes last, as a new connection discards it.
  moved = watchCarrier() || moved;
  if (held_cr_) {
    flushHeldCr();
    moved = true;
  }
  return moved;
}

void TelnetFilter::reply(std::uint8_t verb, std::uint8_t option) {
  // sendRaw() is used because send() would double the IAC and turn the command into data.
  sendRaw(telnet::kIac);
  sendRaw(verb);
  sendRaw(option);
}

void TelnetFilter::command(std::uint8_t verb, std::uint8_t option) {
  const bool about_us = verb == telnet::kDo || verb == telnet::kDont;
  const bool enable = verb == telnet::kDo || verb == telnet::kWill;
  OptionState& state = about_us ? ours_[option] : theirs_[option];
  const std::uint8_t yes = about_us ? telnet::kWill : telnet::kDo;
  const std::uint8_t no = about_us ? telnet::kWont : telnet::kDont;
  const bool agree = about_us ? weAgreeToDo(option) : weAgreeTheyDo(option);
  if (enable) {
    switch (state) {
      case OptionState::kWantYes:  // the answer to our offer
        state = OptionState::kYes;
        break;
      case OptionState::kNo:
        // A first DO for an option outside weAgreeToDo() gets WONT and leaves kRefused; the same
        // DO again is met with silence, so the two ends cannot answer each other without end.
        state = agree ? OptionState::kYes : OptionState::kRefused;
        reply(agree ? yes : no, option);
        break;
      case OptionState::kYes:      // already on
      case OptionState::kRefused:  // refused once; a repeat gets no answer
        break;
    }
    return;
  }
  switch (state) {
    case OptionState::kYes:  // switched off: acknowledge once
      state = OptionState::kNo;
      reply(no, option);
      break;
    case OptionState::kWantYes:  // our offer refused
      state = OptionState::kNo;
      break;
    case OptionState::kNo:
    case OptionState::kRefused:
      break;
  }
}

std::optional<ReceivedByte> TelnetFilter::receive() {
  while (std::optional<ReceivedByte> in = inner().receive()) {
    const std::uint8_t b = in->value;
    switch (parse_) {
      case Parse::kData:
        if (b == telnet::kIac) {
          parse_ = Parse::kIac;
          break;
        }
        // The CR itself was handed on at once, so only a NUL after it is dropped; the LF of a CR
        // LF goes through. A command between the two leaves after_cr_ set.
        if (after_cr_) {
          after_cr_ = false;
          if (b == kNul) break;  // CR NUL is a bare CR
        }
        after_cr_ = b == kCr;
        return in;
      case Parse::kIac:
        if (b == telnet::kIac) {
          parse_ = Parse::kData;
          after_cr_ = false;
          return in;  // a data FFh
        }
        if (b >= telnet::kWill) {
          verb_ = b;
          parse_ = Parse::kOption;
        } else {
          parse_ = b == telnet::kSb ? Parse::kSub : Parse::kData;
        }
        break;
      case Parse::kOption:
        command(verb_, b);
        parse_ = Parse::kData;
        break;
      case Parse::kSub:
        if (b == telnet::kIac) parse_ = Parse::kSubIac;
        break;
      case Parse::kSubIac:
        // IAC SE ends it; IAC IAC is an FFh inside it.
        parse_ = b == telnet::kSe ? Parse::kData : Parse::kSub;
        break;
    }
  }
  return std::nullopt;
}

bool TelnetFilter::nvtOutput() const {
  const OptionState binary = ours_[telnet::kOptionBinary];
  // While our binary offer is unanswered (kWantYes) this is false, and a CR goes out bare.
  return carrier_ && (binary == OptionState::kNo || binary == OptionState::kRefused);
}

void TelnetFilter::flushHeldCr() {
  if (!held_cr_) return;
  held_cr_ = false;
  sendRaw(kCr);
  sendRaw(kNul);
}

void TelnetFilter::send(std::uint8_t byte) {
  watchCarrier();
  if (held_cr_) {
    held_cr_ = false;
    sendRaw(kCr);
    // CR then LF goes out as it is, CR then 'A' as CR NUL 'A'. A CR with no byte after it is
    // completed by the next pump().
    if (byte != kLf) sendRaw(kNul);
  }
  if (byte == telnet::kIac) {
    sendRaw(telnet::kIac);
    sendRaw(telnet::kIac);
    return;
  }
  if (byte == kCr && nvtOutput()) {
    held_cr_ = true;
    return;
  }
  sendRaw(byte);
}

}  // namespace host
