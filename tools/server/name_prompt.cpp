#include "server/name_prompt.h"

#include <algorithm>

#include "host/cp437.h"
#include "server/caller_text.h"

namespace tools {

namespace {

constexpr char32_t kNul = 0x00, kBel = 0x07, kBs = 0x08, kLf = 0x0A, kCr = 0x0D;
constexpr char32_t kCan = 0x18, kSub = 0x1A, kEsc = 0x1B, kDel = 0x7F, kSt = 0x9C;
constexpr char32_t kNotAKey = 0xFFFD;  // a byte of no character

bool isC1(char32_t c) { return c >= 0x80 && c <= 0x9F; }
bool isC0(char32_t c) { return c < 0x20 || c == kDel; }

}  // namespace

void NameLine::clear() {
  need_ = 0;
  escape_ = Escape::kNone;
  text_.clear();
}

bool NameLine::take(std::uint8_t byte, std::string* echo) {
  if (!utf8_) return character(byte < 0xA0 ? byte : kNotAKey, echo);
  if (need_ > 0) {
    if ((byte & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (byte & 0x3Fu);
      if (--need_ > 0) return false;
      const bool valid =
          code_ >= least_ && code_ <= 0x10FFFF && !(code_ >= 0xD800 && code_ <= 0xDFFF);
      return character(valid ? code_ : kNotAKey, echo);
    }
    // A sequence cut short: no character; the byte starts afresh.
    need_ = 0;
    character(kNotAKey, echo);
  }
  if (byte < 0x80 || isC1(byte)) return character(byte, echo);  // a stray 80h-9Fh: a control
  if (byte >= 0xC2 && byte <= 0xDF) {
    need_ = 1;
    code_ = byte & 0x1Fu;
    least_ = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    need_ = 2;
    code_ = byte & 0x0Fu;
    least_ = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    need_ = 3;
    code_ = byte & 0x07u;
    least_ = 0x10000;
  } else {
    return character(kNotAKey, echo);
  }
  return false;
}

bool NameLine::character(char32_t c, std::string* echo) {
  if (c == kCr || c == kLf) {
    escape_ = Escape::kNone;
    return true;
  }
  const bool in_string = escape_ == Escape::kString || escape_ == Escape::kStringEsc;
  if (c == kEsc) {
    escape_ = escape_ == Escape::kString ? Escape::kStringEsc : Escape::kEsc;
    return false;
  }
  if (c == kSt && in_string) {
    escape_ = Escape::kNone;
    return false;
  }
  if (isC1(c)) {
    escape_ = Escape::kEsc;
    afterEsc(c - 0x40);
    return false;
  }
  if (c == kCan || c == kSub) {
    escape_ = Escape::kNone;
    return false;
  }
  switch (escape_) {
    case Escape::kNone:
      key(c, echo);
      break;
    case Escape::kEsc:
      afterEsc(c);
      break;
    case Escape::kEscIntermediate:
      if (c >= 0x20 && c <= 0x2F) break;
      if (!isC0(c)) escape_ = Escape::kNone;  // the final byte, or one of no place
      break;
    case Escape::kCsi:
      if (c >= 0x20 && c <= 0x3F) break;
      if (!isC0(c)) escape_ = Escape::kNone;
      break;
    case Escape::kString:
      if (c == kBel) escape_ = Escape::kNone;
      break;
    case Escape::kStringEsc:
      if (c == '\\') {
        escape_ = Escape::kNone;  // ST
      } else {
        escape_ = Escape::kEsc;  // the string is abandoned, a new sequence starts
        afterEsc(c);
      }
      break;
  }
  return false;
}

void NameLine::afterEsc(char32_t c) {
  if (c == '[') {
    escape_ = Escape::kCsi;
  } else if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
    escape_ = Escape::kString;
  } else if (c >= 0x20 && c <= 0x2F) {
    escape_ = Escape::kEscIntermediate;
  } else if (!isC0(c)) {
    escape_ = Escape::kNone;  // the final byte, or one of no place
  }
}

void NameLine::key(char32_t c, std::string* echo) {
  if (c == kBs || c == kDel) {
    if (text_.empty()) return;
    text_.pop_back();
    if (echo) *echo += "\b \b";
    return;
  }
  if (isC0(c)) return;
  std::uint8_t glyph = 0;
  if (c < 0x80) {
    glyph = static_cast<std::uint8_t>(c);
  } else {
    const auto found = utf8_ ? host::unicodeToCp437(c) : std::nullopt;
    if (!found || *found < 0x80) return;
    glyph = *found;
  }
  const std::size_t first = std::min(text_.find_first_not_of(' '), text_.size());
  const bool leading_blank = c == ' ' && first == text_.size();
  if (text_.size() >= kMaxBytes ||
      (!leading_blank && text_.size() - first >= kCallerNameCharacters)) {
    return;
  }
  text_ += static_cast<char>(glyph);
  if (echo) host::appendUtf8(*echo, c);
}

void RawNameDialog::data(std::uint8_t b, std::string& out) {
  const bool line_end_byte = after_cr_ && (b == kLf || b == kNul);
  after_cr_ = false;
  if (line_end_byte) return;
  if (!line_.take(b, &out)) return;
  after_cr_ = b == kCr;
  out += "\r\n";
  const std::string_view typed = withoutOuterBlanks(line_.text());
  if (!typed.empty()) {
    name_ = typed;
    done_ = true;
    return;
  }
  line_.clear();
  out += kNamePrompt;
}

std::size_t RawNameDialog::take(std::string_view in, std::string& out) {
  std::size_t taken = 0;
  for (; taken < in.size(); ++taken) {
    const auto b = static_cast<std::uint8_t>(in[taken]);
    if (done_) {
      // Only the LF or NUL of the CR that ended the name still belongs here.
      if (after_cr_ && (b == kLf || b == kNul)) ++taken;
      after_cr_ = false;
      break;
    }
    if (size_left_ > 0) {
      --size_left_;
      continue;
    }
    held_[held_count_++] = b;
    // Bytes held that cannot begin the marker any more are data, oldest
    // first, until what is left still can (FF FF FF: one FFh, then FF FF).
    // Only the byte just taken can end the name: the others are FFh and 73h.
    std::size_t from = 0;
    while (from < held_count_ && !std::equal(held_ + from, held_ + held_count_, kMarker)) {
      data(held_[from++], out);
    }
    if (done_) {
      held_count_ = 0;
      continue;
    }
    std::copy(held_ + from, held_ + held_count_, held_);
    held_count_ -= from;
    if (held_count_ == sizeof kMarker) {
      held_count_ = 0;
      size_left_ = kSizeBytes;
    }
  }
  return taken;
}

}  // namespace tools
