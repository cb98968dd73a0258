// Files as bytes and as text, for tests that build a tree of files and read
// back what a program wrote: whole files read and written in binary, DOS
// text lines, and a record's bytes.
//
//   test_support::writeBytes(dir / "Brackvel.Pcb", test_support::textBytes({"Hello"}));
//   EXPECT_EQ(test_support::readBytes(dir / "Brackvel.Dat"), expected);
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// The whole file; empty when it cannot be read.
inline Bytes readBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes the file hold exactly these bytes.
inline void writeBytes(const std::filesystem::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::string readText(const std::filesystem::path& p) {
  const Bytes bytes = readBytes(p);
  return {bytes.begin(), bytes.end()};
}

inline void writeText(const std::filesystem::path& p, const std::string& text) {
  writeBytes(p, Bytes(text.begin(), text.end()));
}

// The lines as a DOS text file holds them: each ended by CR LF.
inline Bytes textBytes(const std::vector<std::string>& lines) {
  Bytes out;
  for (const auto& line : lines) {
    out.insert(out.end(), line.begin(), line.end());
    out.push_back('\r');
    out.push_back('\n');
  }
  return out;
}

// A record's bytes (a type with a `bytes` array, as records/ has them).
template <typename Record>
Bytes recordBytes(const Record& r) {
  return {r.bytes.begin(), r.bytes.end()};
}

}  // namespace test_support
