/*
 * Turns command-line text, files and stored records into checked values, and values back into
 * lines for a terminal, file or pipe. Failures travel as return values: an empty optional or
 * false, with the reason in an error string or error_code, so the caller decides whether to report
 * it through fail. The file helpers share nothingThere, which separates an absent path from one
 * the system would not look at. For output, a TextForm is chosen once per stream and then passed
 * to shown, shownLines, columnsOf and Table, so that escaping and column widths agree.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "host/cp437.h"

namespace tools {

namespace fs = std::filesystem;

int fail(int code, std::string_view text) {
  note(text);
  return code;
}

void note(std::string_view text) {
  std::string line = "artdesk-sysop: ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. Without the
  // second test "+-5" would then be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte it cannot use, so "12x" parses as 12 with end at the x;
  // comparing end with the end of the text refuses it. A number too large for 64 bits comes back
  // in ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseReal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", which the finite test turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::string realText(double value) {
  // The shortest form of a double takes at most 24 characters, so the conversion always fits and
  // its error code needs no look.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool nothingThere(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

PathKind pathKind(const fs::path& path, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kOther;
  if (nothingThere(errno)) return PathKind::kMissing;
  ec.assign(errno, std::generic_category());
  return PathKind::kUnknown;
}

std::optional<fs::path> findEntry(const fs::path& dir, std::string_view name, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  // lstat does not follow links, so a symbolic link whose target is gone still counts as an entry.
  if (lstat((dir / name).c_str(), &st) == 0) return dir / name;
  if (!nothingThere(errno)) {
    ec.assign(errno, std::generic_category());
    return std::nullopt;
  }
  // Directory order is unspecified, so the matches are collected and the smallest taken, which
  // gives the same answer on each run: "DATA.CNF" wins over "Data.cnf" because 'A' sorts before
  // 'a'.
  std::vector<std::string> matches;
  const std::string wanted = upperCase(name);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (upperCase(entry) == wanted) matches.push_back(entry);
  }
  if (ec) {
    // The directory itself is not there: then neither is the entry.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) ec.clear();
    return std::nullopt;
  }
  if (matches.empty()) return std::nullopt;
  return dir / *std::min_element(matches.begin(), matches.end());
}

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path, std::string& error,
                                                  int& error_number) {
  error_number = 0;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint8_t> bytes;
  if (fd >= 0) {
    for (;;) {
      const std::size_t at = bytes.size();
      bytes.resize(at + 64 * 1024);
      const ssize_t n = read(fd, bytes.data() + at, 64 * 1024);
      // Cuts the buffer back to what arrived. A failed read returns -1, which is clamped to 0
      // before the cast, as it would otherwise become a huge size.
      bytes.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_number = errno;
      break;
    }
    close(fd);
  } else {
    error_number = errno;
  }
  if (error_number != 0) {
    error = "cannot read " + path.string() + ": " + std::strerror(error_number);
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::vector<std::uint8_t>> readFile(const fs::path& path, std::string& error) {
  int error_number = 0;
  return readFile(path, error, error_number);
}

bool replaceFile(const fs::path& path, std::span<const std::uint8_t> bytes, std::string& error) {
  // The temporary sits in the same directory because rename cannot cross file systems. mkstemp
  // overwrites the X's in this string, which afterwards holds the real name for the rename or the
  // unlink.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot write into " + path.parent_path().string() + ": " + std::strerror(errno);
    return false;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file 0600; these files are as readable as any other.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so the old one is put back at once. With a mask of
  // 022 the file ends up 0644.
  umask(mask);
  bool ok = written == bytes.size() && fchmod(fd, 0666 & ~mask) == 0;
  // Kept before close, which may set errno itself; an error from close counts only when nothing
  // failed earlier.
  int saved_errno = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    error = "cannot write " + path.string() + ": " + std::strerror(saved_errno);
    unlink(temporary.c_str());
  }
  return ok;
}

RecordFile splitRecords(std::span<const std::uint8_t> bytes, std::size_t record_size) {
  RecordFile file;
  // record_size must not be zero. With 250 bytes and records of 100, two records are whole and the
  // partial one starts at offset 200 with 50 bytes.
  const std::size_t whole = bytes.size() / record_size;
  for (std::size_t i = 0; i < whole; ++i) {
    const auto record = bytes.subspan(i * record_size, record_size);
    file.records.emplace_back(record.begin(), record.end());
  }
  if (bytes.size() % record_size != 0) {
    file.partial_offset = whole * record_size;
    file.partial_bytes = bytes.size() % record_size;
  }
  return file;
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

TextForm textFormFor(int fd) {
  if (isTerminal(fd)) return TextForm::kUtf8;
  // The locale the environment names, looked at without making it the
  // process's own.
  bool utf8 = false;
  // newlocale gives null when the environment names a locale that is not installed; the form then
  // stays kAscii. The codeset string belongs to the locale object, so it is compared before the
  // object is freed.
  if (const locale_t environment = newlocale(LC_CTYPE_MASK, "", locale_t{})) {
    utf8 = std::strcmp(nl_langinfo_l(CODESET, environment), "UTF-8") == 0;
    freelocale(environment);
  }
  return utf8 ? TextForm::kUtf8 : TextForm::kAscii;
}

std::optional<TextForm> stdoutForm(std::string_view command, bool raw, int& code) {
  if (!raw) return textFormFor(1);
  if (isTerminal(1)) {
    code = fail(kExitBadInput, std::string(command) +
                                   ": --raw writes the stored bytes, controls and all, and "
                                   "stdout is a terminal; send it to a file or a pipe");
    return std::nullopt;
  }
  return TextForm::kRaw;
}

std::string shown(std::string_view stored, TextForm form) {
  switch (form) {
    case TextForm::kUtf8:
      return host::displayText(stored, host::DisplayCharset::kUtf8);
    case TextForm::kAscii:
      return host::displayText(stored, host::DisplayCharset::kAscii);
    case TextForm::kRaw:
      break;
  }
  return std::string(stored);
}

std::string shownLines(std::string_view stored, TextForm form, bool ctrl_z_ends) {
  std::string out, line;
  bool after_cr = false;
  for (const char c : stored) {
    if (c == '\x1A' && ctrl_z_ends) break;
    // The CR has already ended the line, so its LF is dropped. Clearing the flag lets a second LF
    // count: "A\r\n\nB" gives "A", an empty line and "B".
    if (c == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == '\r';
    if (c == '\r' || c == '\n') {
      out += shown(line, form) + "\n";
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out += shown(line, form) + "\n";
  return out;
}

std::size_t columnsOf(std::string_view shown_text, TextForm form) {
  if (form != TextForm::kUtf8) return shown_text.size();
  return static_cast<std::size_t>(std::count_if(shown_text.begin(), shown_text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
  }));
}

void Table::print(std::FILE* out) const {
  // The headers fix the number of columns: cells of a row beyond them are neither measured nor
  // printed.
  std::vector<std::size_t> widths(headers_.size(), 0);
  auto widen = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      widths[i] = std::max(widths[i], columnsOf(cells[i], form_));
    }
  };
  widen(headers_);
  for (const auto& row : rows_) widen(row);
  auto printRow = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
      if (i > 0) line += "  ";
      line += cells[i];
      // The subtraction cannot wrap, because the header and all rows were measured before the
      // first line is printed.
      if (i + 1 < cells.size()) line.append(widths[i] - columnsOf(cells[i], form_), ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  };
  printRow(headers_);
  for (const auto& row : rows_) printRow(row);
}

}  // namespace tools
