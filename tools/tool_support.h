// Helpers shared by artdesk-sysop's subcommands: the one way they report
// errors (one line on stderr, exit code 2 for bad input, 1 for a failure of
// the system), strict number parsing, files found as the door finds them
// (whatever their letter case), whole-file reads and replacements, and a
// plain text table for the readers.
//
//   if (!tools::parseInteger(text)) return tools::fail(tools::kExitBadInput, "not a number");
//   std::error_code ec;
//   auto roster = tools::findEntry(dir, "Brackvel.Cnf", ec);  // also finds BRACKVEL.CNF
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tools {

inline constexpr int kExitFailed = 1;    // the system refused (a file, a directory)
inline constexpr int kExitBadInput = 2;  // the arguments or an input file are wrong

// Writes "artdesk-sysop: " + text and a line end on stderr; answers `code`.
int fail(int code, std::string_view text);
// The same line for information that is no error.
void note(std::string_view text);

// A decimal integer: an optional sign, then digits, nothing else (no
// blanks); nothing when the text is not one or does not fit 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);
// A finite real in C notation ("12", "-0.5", "1e3"); nothing otherwise.
std::optional<double> parseReal(std::string_view text);
// The shortest decimal text that reads back as the same double.
std::string realText(double value);

// Upper-casing as DOS does it: a-z only.
std::string upperCase(std::string_view text);

// Whether a failure's errno means that nothing is there: ENOENT, or
// ENOTDIR (a component of the path is no directory, so nothing can be
// under it). Every other failure (EACCES, ELOOP, EIO, ...) means the
// system would not say, and is reported as such, never as "missing".
bool nothingThere(int error_number);

// What a path names, following links: a directory, something else, or
// nothing (nothingThere); `kUnknown` with `ec` set when it cannot be
// looked at.
//   "/var/lib/artdesk" -> kDirectory; "/no/such" -> kMissing;
//   "/root/x" as nobody -> kUnknown, ec "Permission denied"
enum class PathKind { kMissing, kDirectory, kOther, kUnknown };
PathKind pathKind(const std::filesystem::path& path, std::error_code& ec);

// The entry of `dir` named `name` whatever its letter case: an exact match
// first, else the first case-insensitive match in byte order, which is the
// one the door's file services open. Nothing when there is none; nothing
// and `ec` set when `dir` cannot be looked into (a directory the user may
// not read is no empty one).
std::optional<std::filesystem::path> findEntry(const std::filesystem::path& dir,
                                               std::string_view name, std::error_code& ec);

// The whole file; nothing (and `error` set to one line with the path and
// the reason, `error_number` to the errno) when it cannot be read.
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path,
                                                  std::string& error, int& error_number);
std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path,
                                                  std::string& error);
// Writes the bytes into a new file beside `path` and renames it into place,
// so a reader never sees half of it; false (and `error`) on failure, with
// the old file left as it was.
bool replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                 std::string& error);

// A record file read strictly: the whole records, and where a trailing
// partial record starts (nothing when the size is a multiple of the record).
struct RecordFile {
  std::vector<std::vector<std::uint8_t>> records;
  std::optional<std::size_t> partial_offset;
  std::size_t partial_bytes = 0;
};
RecordFile splitRecords(std::span<const std::uint8_t> bytes, std::size_t record_size);

// A record of the layouts in records/ holding the bytes (as many as fit).
template <typename Record>
Record recordFromBytes(std::span<const std::uint8_t> bytes) {
  Record r;
  std::copy_n(bytes.begin(), std::min(bytes.size(), r.bytes.size()), r.bytes.begin());
  return r;
}

// How the texts the tool reads from a file (CP437 bytes) go out on one of
// its streams. Controls never reach a terminal: only kRaw keeps them, and
// the readers refuse --raw when stdout is a terminal.
enum class TextForm {
  kUtf8,   // glyphs in UTF-8, controls (00h-1Fh, 7Fh) as \xNN
  kAscii,  // 7-bit: bytes from 80h up as \xNN as well
  kRaw,    // the stored bytes as they are, for a file or a pipe
};
// The form for the stream `fd` when the bytes are not asked for: kUtf8 when
// it is a terminal or the locale's character set is UTF-8, else kAscii.
TextForm textFormFor(int fd);
bool isTerminal(int fd);
// The form of stdout for a command's texts: kRaw when `raw` is asked,
// refused with one line (and `code` kExitBadInput) when stdout is a
// terminal; else textFormFor(1).
std::optional<TextForm> stdoutForm(std::string_view command, bool raw, int& code);
// A stored text as it goes out in that form.
std::string shown(std::string_view stored, TextForm form);
// A stored message text as lines in that form, each ended with LF: a line
// ends at CR (an LF right after it belongs to that line end) or at a lone
// LF, and a last line without its end gets one. `ctrl_z_ends`: a Ctrl-Z
// (1Ah) ends the text, as in the door's own message files; else it is a
// byte like any other.
std::string shownLines(std::string_view stored, TextForm form, bool ctrl_z_ends);
// The columns a shown text takes: its characters (UTF-8: its code points).
std::size_t columnsOf(std::string_view shown_text, TextForm form);

// Rows of columns, each column as wide as its widest cell, two blanks
// between columns, the last column not padded. Cells are shown texts of
// the form given, which says how wide they are.
class Table {
 public:
  Table(std::vector<std::string> headers, TextForm form)
      : headers_(std::move(headers)), form_(form) {}
  void addRow(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
  void print(std::FILE* out) const;

 private:
  std::vector<std::string> headers_;
  TextForm form_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace tools
