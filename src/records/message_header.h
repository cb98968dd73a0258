// MessageHeader: one header of the BBS message base's "Headers.Dat"
// (150 bytes, little-endian, no file header; the message number is the
// header's place in the file, from 1), and the name of a message's text
// file in the same directory.
//
//   MessageHeader h;  h.setTo("Hex Wright");  h.setNumber(7);
//   messageFileName(7) == "00000007.Msg"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"

namespace records {

struct MessageHeader : base::Record<150> {
  static constexpr std::size_t kTo = 0;         // capacity 30
  static constexpr std::size_t kFrom = 31;      // capacity 30
  static constexpr std::size_t kSubject = 62;   // capacity 30
  static constexpr std::size_t kDate = 93;      // capacity 24
  static constexpr std::size_t kAuxText = 118;  // capacity 24
  static constexpr std::size_t kNumber = 143;   // 32-bit signed
  static constexpr std::size_t kMarkBytes = 147;
  static constexpr std::size_t kMarkByteCount = 3;

  using NameText = base::CountedString<30>;
  using StampText = base::CountedString<24>;

  NameText to() const { return base::getString<30>(bytes, kTo); }
  void setTo(std::string_view v) { base::putString<30>(bytes, kTo, v); }
  NameText from() const { return base::getString<30>(bytes, kFrom); }
  void setFrom(std::string_view v) { base::putString<30>(bytes, kFrom, v); }
  NameText subject() const { return base::getString<30>(bytes, kSubject); }
  void setSubject(std::string_view v) { base::putString<30>(bytes, kSubject, v); }
  StampText date() const { return base::getString<24>(bytes, kDate); }
  void setDate(std::string_view v) { base::putString<24>(bytes, kDate, v); }
  // The door always writes "No"; its meaning is the BBS's.
  StampText auxText() const { return base::getString<24>(bytes, kAuxText); }
  void setAuxText(std::string_view v) { base::putString<24>(bytes, kAuxText, v); }
  // The message number: the header's place in the file, from 1.
  std::int32_t number() const { return base::getInt32(bytes, kNumber); }
  void setNumber(std::int32_t v) { base::putInt32(bytes, kNumber, v); }
  // Mark byte i (0..2); the door writes "*", space, space.
  char markByte(std::size_t i) const {
    return static_cast<char>(base::getByte(bytes, kMarkBytes + i));
  }
  void setMarkByte(std::size_t i, char c) {
    base::putByte(bytes, kMarkBytes + i, static_cast<std::uint8_t>(c));
  }
};

// The text file name of a message: the number in 8 digits with leading
// zeros (more digits when it needs them) + ".Msg".
inline std::string messageFileName(std::int32_t number) {
  std::string digits = std::to_string(number);
  if (digits.size() < 8) digits.insert(0, 8 - digits.size(), '0');
  return digits + ".Msg";
}

}  // namespace records
