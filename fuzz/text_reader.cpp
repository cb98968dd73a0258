// Arbitrary bytes as a text file, read with dos::TextReader and with the
// display-file device (readSharedText), through its own 128-byte buffer and
// through a display's 10000-byte one.
//
// Each reader must end (no more reads than the file has bytes, plus one),
// give no line over 255 characters and no more line bytes than the file
// holds, and give exactly the lines an independent split gives: the data
// ends at the first Ctrl-Z, a line ends at CR, an LF right after a CR
// belongs to that line end, and a longer line keeps its first 255
// characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "dos/checked_file.h"
#include "dos/files.h"
#include "fuzz_support.h"
#include "term/display_file.h"

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kLineCapacity = 255;

std::vector<std::string> referenceLines(std::string_view bytes) {
  const std::string_view data = bytes.substr(0, bytes.find(kCtrlZ));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::size_t cr = data.find('\r', i);
    const std::size_t end = cr == std::string_view::npos ? data.size() : cr;
    lines.emplace_back(data.substr(i, std::min(end - i, kLineCapacity)));
    if (cr == std::string_view::npos) break;
    i = cr + 1;
    if (i < data.size() && data[i] == '\n') ++i;
  }
  return lines;
}

template <typename AtEnd, typename ReadLine>
std::vector<std::string> readAll(std::size_t file_size, AtEnd at_end, ReadLine read_line) {
  std::vector<std::string> lines;
  std::size_t line_bytes = 0;
  while (!at_end()) {
    fuzz::check(lines.size() <= file_size, "the reader ends");
    const base::String255 line = read_line();
    fuzz::check(line.length() <= kLineCapacity, "a line holds at most 255 characters");
    line_bytes += line.length();
    lines.push_back(line.str());
  }
  fuzz::check(line_bytes <= file_size, "no more line bytes than the file holds");
  return lines;
}

const std::string& fileName() {
  static const std::string name = (fuzz::scratchDirectory() / "T.TXT").string();
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::startKit();
  std::FILE* f = std::fopen(fileName().c_str(), "wb");
  fuzz::check(f != nullptr, "the text file can be written");
  if (size > 0) fuzz::check(std::fwrite(data, 1, size, f) == size, "the whole file written");
  std::fclose(f);

  const std::vector<std::string> expected =
      referenceLines(std::string_view(reinterpret_cast<const char*>(data), size));

  dos::TextReader reader;
  reader.open(fileName(), dos::access::kRead);
  const std::vector<std::string> by_reader = readAll(
      size, [&] { return reader.atEnd(); }, [&] { return reader.readLine(); });
  reader.close();
  fuzz::check(by_reader == expected, "TextReader gives the lines of the split");

  static std::vector<std::uint8_t> display_buffer(kit::DoorState::kDisplayBufferBytes);
  for (const bool own_buffer : {true, false}) {
    kit::SharedTextFile file;
    kit::assignSharedText(file, base::String255(fileName()));
    if (!own_buffer) {
      file.buffer = display_buffer.data();
      file.bufferSize = static_cast<std::uint16_t>(display_buffer.size());
    }
    kit::openSharedText(file);
    const std::vector<std::string> by_device = readAll(
        size, [&] { return kit::sharedTextAtEnd(file); },
        [&] { return kit::readSharedText(file); });
    kit::closeSharedText(file);
    fuzz::check(by_device == expected, "readSharedText gives the lines of the split");
  }
  return 0;
}
