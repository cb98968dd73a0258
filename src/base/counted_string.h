// CountedString<N>: a text of at most N bytes (code page 437) stored as a
// length byte followed by N character bytes, N+1 bytes in all.
//
// Storing a longer text cuts it at the capacity. Bytes past the length are
// kept as they are and never read. The same type is the in-memory text and
// the layout of every text field in the door's records:
//
//   CountedString<3> mode("ANSI");  // holds "ANS"
//   mode.view() == "ANS"
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255, "a counted string holds 1..255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr CountedString() = default;
  constexpr CountedString(std::string_view text) { assign(text); }  // NOLINT: cut on purpose
  constexpr CountedString(const char* text) : CountedString(std::string_view(text)) {}

  constexpr void assign(std::string_view text) {
    std::size_t n = text.size() < N ? text.size() : N;
    for (std::size_t i = 0; i < n; ++i) bytes_[i + 1] = static_cast<std::uint8_t>(text[i]);
    bytes_[0] = static_cast<std::uint8_t>(n);
  }
  constexpr CountedString& operator=(std::string_view text) {
    assign(text);
    return *this;
  }

  // Appends as much of the text as fits.
  constexpr void append(std::string_view text) {
    std::size_t len = length();
    for (char c : text) {
      if (len == N) break;
      bytes_[++len] = static_cast<std::uint8_t>(c);
    }
    bytes_[0] = static_cast<std::uint8_t>(len);
  }
  constexpr void push_back(char c) { append(std::string_view(&c, 1)); }

  constexpr std::size_t length() const { return bytes_[0]; }
  constexpr std::size_t size() const { return bytes_[0]; }
  constexpr bool empty() const { return bytes_[0] == 0; }
  constexpr void clear() { bytes_[0] = 0; }
  // Sets the length byte only (0..N); the character bytes stay as they are.
  constexpr void setLength(std::size_t n) { bytes_[0] = static_cast<std::uint8_t>(n < N ? n : N); }

  // Characters are indexed from 0 here (the length byte is not a character).
  constexpr char operator[](std::size_t i) const { return static_cast<char>(bytes_[i + 1]); }
  constexpr void set(std::size_t i, char c) { bytes_[i + 1] = static_cast<std::uint8_t>(c); }

  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(bytes_.data() + 1), length());
  }
  operator std::string_view() const { return view(); }  // NOLINT: a counted string is a text
  std::string str() const { return std::string(view()); }

  // The stored image: length byte then N character bytes.
  const std::array<std::uint8_t, N + 1>& image() const { return bytes_; }
  std::array<std::uint8_t, N + 1>& image() { return bytes_; }

  friend bool operator==(const CountedString& a, std::string_view b) { return a.view() == b; }
  template <std::size_t M>
  friend bool operator==(const CountedString& a, const CountedString<M>& b) {
    return a.view() == b.view();
  }

 private:
  std::array<std::uint8_t, N + 1> bytes_{};
};

using String255 = CountedString<255>;

}  // namespace base
