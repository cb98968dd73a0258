#include "server/telnet_name.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "server/caller_text.h"

namespace tools {

namespace tc = telnet_code;

namespace {

constexpr std::uint8_t kCr = 0x0D, kLf = 0x0A, kNul = 0x00;

void appendCommand(std::string& out, std::uint8_t verb, std::uint8_t option) {
  out += static_cast<char>(tc::kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

// The value of the variable USER in a NEW-ENVIRON IS or INFO list (the
// bytes after the command), or nothing when the list does not give it.
std::optional<std::string> userFromList(std::string_view list) {
  // Entries: a type (VAR or USERVAR), the name, and VALUE with the value
  // when it has one; ESC makes the next byte literal.
  std::optional<std::string> user;
  std::string name, value;
  int part = 0;  // 0 before the first entry, 1 in a name, 2 in a value
  bool var = false, has_value = false;
  const auto finish = [&] {
    if (part != 0 && var && name == "USER" && has_value) user = value;
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto b = static_cast<std::uint8_t>(list[i]);
    if (b == tc::kVar || b == tc::kUserVar) {
      finish();
      part = 1;
      var = b == tc::kVar;
      has_value = false;
      name.clear();
      value.clear();
      continue;
    }
    if (b == tc::kValue && part != 0) {
      part = 2;
      has_value = true;
      continue;
    }
    if (b == tc::kEsc) {
      if (++i >= list.size()) break;
      b = static_cast<std::uint8_t>(list[i]);
    }
    if (part == 1) name += static_cast<char>(b);
    if (part == 2) value += static_cast<char>(b);
  }
  finish();
  return user;
}

}  // namespace

std::string TelnetNameDialog::start() {
  std::string out;
  appendCommand(out, tc::kDo, tc::kNewEnviron);
  appendCommand(out, tc::kDo, tc::kTerminalType);
  appendCommand(out, tc::kWill, tc::kEcho);
  appendCommand(out, tc::kWill, tc::kSuppressGoAhead);
  questions_ = 2;
  return out;
}

void TelnetNameDialog::prompt(std::string& out) {
  stage_ = Stage::kPrompting;
  line_ = NameLine(utf8());
  out += kNamePrompt;
}

void TelnetNameDialog::settled(std::string& out) {
  if (stage_ != Stage::kAsking || environment_ != Question::kSettled ||
      terminal_ != Question::kSettled) {
    return;
  }
  if (user_.empty()) {
    prompt(out);
    return;
  }
  name_ = user_;
  from_environment_ = true;
  stage_ = Stage::kDone;
}

void TelnetNameDialog::noAnswer(std::string& out) {
  environment_ = Question::kSettled;
  terminal_ = Question::kSettled;
  settled(out);
}

void TelnetNameDialog::command(std::uint8_t verb, std::uint8_t option, std::string& out) {
  if ((option == tc::kNewEnviron || option == tc::kTerminalType) &&
      (verb == tc::kWill || verb == tc::kWont)) {
    Question& question = option == tc::kNewEnviron ? environment_ : terminal_;
    if (question == Question::kSettled) return;  // an answer that came too late
    if (verb == tc::kWont) {
      question = Question::kSettled;
      settled(out);
      return;
    }
    if (question == Question::kSent) return;  // said twice
    out += static_cast<char>(tc::kIac);
    out += static_cast<char>(tc::kSb);
    out += static_cast<char>(option);
    out += static_cast<char>(tc::kSend);
    if (option == tc::kNewEnviron) {
      out += static_cast<char>(tc::kVar);
      out += "USER";
    }
    out += static_cast<char>(tc::kIac);
    out += static_cast<char>(tc::kSe);
    question = Question::kSent;
    ++questions_;
    return;
  }
  const bool ours = option == tc::kEcho || option == tc::kSuppressGoAhead;
  if ((verb == tc::kDo || verb == tc::kDont) && ours) {
    // The answer to our offer (DO), or its refusal: then we do not echo.
    if (option == tc::kEcho) echo_ = verb == tc::kDo;
    return;
  }
  if (verb == tc::kDont || verb == tc::kWont) return;  // off is what it is already
  bool& refused = verb == tc::kDo ? refused_ours_[option] : refused_theirs_[option];
  if (refused) return;
  refused = true;
  appendCommand(out, verb == tc::kDo ? tc::kWont : tc::kDont, option);
}

void TelnetNameDialog::subnegotiation(std::string& out) {
  const std::string_view sub = sub_;
  if (sub_overflow_ || sub.size() < 2) return;
  const auto option = static_cast<std::uint8_t>(sub[0]);
  const auto kind = static_cast<std::uint8_t>(sub[1]);
  if (option == tc::kNewEnviron && environment_ == Question::kSent &&
      (kind == tc::kIs || kind == tc::kInfo)) {
    const auto user = userFromList(sub.substr(2));
    if (user) {
      const auto name = callerNameFromUtf8(*user);
      if (const auto* good = std::get_if<std::string>(&name)) user_ = *good;
    }
    environment_ = Question::kSettled;
    settled(out);
    return;
  }
  if (option == tc::kTerminalType && terminal_ == Question::kSent && kind == tc::kIs) {
    const std::string_view type = sub.substr(2);
    if (type.size() <= kTerminalTypeBytes &&
        std::all_of(type.begin(), type.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
      terminal_type_ = type;
    }
    terminal_ = Question::kSettled;
    settled(out);
  }
}

void TelnetNameDialog::dataByte(std::uint8_t b, std::string& out) {
  const bool line_end_byte = after_cr_ && (b == kLf || b == kNul);
  after_cr_ = false;
  if (stage_ != Stage::kPrompting || line_end_byte) return;  // typed before the prompt
  if (!line_.take(b, echo_ ? &out : nullptr)) return;
  after_cr_ = b == kCr;
  out += "\r\n";
  const std::string_view typed = withoutOuterBlanks(line_.text());
  if (!typed.empty()) {
    name_ = typed;
    stage_ = Stage::kDone;
    return;
  }
  prompt(out);
}

std::size_t TelnetNameDialog::take(std::string_view in, std::string& out) {
  std::size_t taken = 0;
  for (; taken < in.size(); ++taken) {
    const auto b = static_cast<std::uint8_t>(in[taken]);
    if (done()) {
      // Only the LF or NUL of the CR that ended the name still belongs here.
      if (after_cr_ && parse_ == Parse::kData && (b == kLf || b == kNul)) {
        after_cr_ = false;
        ++taken;
      }
      after_cr_ = false;
      break;
    }
    switch (parse_) {
      case Parse::kData:
        if (b == tc::kIac) {
          parse_ = Parse::kIac;
        } else {
          dataByte(b, out);
        }
        break;
      case Parse::kIac:
        if (b == tc::kIac) {
          parse_ = Parse::kData;
          dataByte(b, out);  // a data FFh: no printable character
        } else if (b >= tc::kWill) {
          verb_ = b;
          parse_ = Parse::kOption;
        } else if (b == tc::kSb) {
          sub_.clear();
          sub_overflow_ = false;
          parse_ = Parse::kSub;
        } else {
          parse_ = Parse::kData;  // NOP, GA, AYT, ...: nothing to do
        }
        break;
      case Parse::kOption:
        parse_ = Parse::kData;
        command(verb_, b, out);
        break;
      case Parse::kSub:
        if (b == tc::kIac) {
          parse_ = Parse::kSubIac;
        } else if (sub_.size() < kMaxSubBytes) {
          sub_ += static_cast<char>(b);
        } else {
          sub_overflow_ = true;
        }
        break;
      case Parse::kSubIac:
        if (b == tc::kSe) {
          parse_ = Parse::kData;
          subnegotiation(out);
        } else {
          parse_ = Parse::kSub;
          if (b == tc::kIac && sub_.size() < kMaxSubBytes) sub_ += static_cast<char>(b);
        }
        break;
    }
  }
  return taken;
}

}  // namespace tools
