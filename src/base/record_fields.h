// Fixed-layout little-endian record fields.
//
// A record is a byte array of its exact on-disk size; its fields are read and
// written at their offsets through these encoders, never by casting a packed
// struct over the bytes. Bytes no accessor touches are carried unchanged.
//
//   Record<103> r;
//   putInt32(r.bytes, 10, -5);
//   getInt32(r.bytes, 10) == -5
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/counted_string.h"

namespace base {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

// A record of exactly Size bytes, zero-filled when made.
template <std::size_t Size>
struct Record {
  static constexpr std::size_t kSize = Size;
  std::array<std::uint8_t, Size> bytes{};

  Bytes span() { return bytes; }
  ConstBytes span() const { return bytes; }
};

inline std::uint8_t getByte(ConstBytes rec, std::size_t offset) { return rec[offset]; }
inline void putByte(Bytes rec, std::size_t offset, std::uint8_t v) { rec[offset] = v; }

// Flags are one byte: 0 is off, anything else on. Toggling writes 1 or 0.
inline bool getFlag(ConstBytes rec, std::size_t offset) { return rec[offset] != 0; }
inline void putFlag(Bytes rec, std::size_t offset, bool on) { rec[offset] = on ? 1 : 0; }
inline void toggleFlag(Bytes rec, std::size_t offset) { rec[offset] = rec[offset] == 0 ? 1 : 0; }

inline std::uint16_t getUint16(ConstBytes rec, std::size_t offset) {
  return static_cast<std::uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}
inline void putUint16(Bytes rec, std::size_t offset, std::uint16_t v) {
  rec[offset] = static_cast<std::uint8_t>(v & 0xFF);
  rec[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline std::int16_t getInt16(ConstBytes rec, std::size_t offset) {
  return static_cast<std::int16_t>(getUint16(rec, offset));
}
inline void putInt16(Bytes rec, std::size_t offset, std::int16_t v) {
  putUint16(rec, offset, static_cast<std::uint16_t>(v));
}

inline std::uint32_t getUint32(ConstBytes rec, std::size_t offset) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(rec[offset + i]) << (8 * i);
  return v;
}
inline void putUint32(Bytes rec, std::size_t offset, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) rec[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::int32_t getInt32(ConstBytes rec, std::size_t offset) {
  return static_cast<std::int32_t>(getUint32(rec, offset));
}
inline void putInt32(Bytes rec, std::size_t offset, std::int32_t v) {
  putUint32(rec, offset, static_cast<std::uint32_t>(v));
}

// An 8-byte IEEE double, little-endian.
inline double getDouble(ConstBytes rec, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(rec[offset + i]) << (8 * i);
  return std::bit_cast<double>(v);
}
inline void putDouble(Bytes rec, std::size_t offset, double d) {
  auto v = std::bit_cast<std::uint64_t>(d);
  for (std::size_t i = 0; i < 8; ++i) rec[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A counted string of capacity N occupies N+1 bytes at the offset. Reading
// takes the length byte as stored, capped at N.
template <std::size_t N>
CountedString<N> getString(ConstBytes rec, std::size_t offset) {
  CountedString<N> s;
  auto& img = s.image();
  for (std::size_t i = 0; i <= N; ++i) img[i] = rec[offset + i];
  s.setLength(rec[offset]);
  return s;
}
// Writes the length byte and the characters of the text (cut at N); the
// bytes of the field past the new length are left as they were.
template <std::size_t N>
void putString(Bytes rec, std::size_t offset, std::string_view text) {
  std::size_t n = text.size() < N ? text.size() : N;
  rec[offset] = static_cast<std::uint8_t>(n);
  for (std::size_t i = 0; i < n; ++i) rec[offset + 1 + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace base
