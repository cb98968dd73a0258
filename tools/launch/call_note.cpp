/*
 * Turns a CallNote into lines of text and back. callNoteText passes its strings through
 * escapedValue; parseCallNote splits the text at line feeds, undoes the escapes with
 * unescapedValue and gives up the whole note at the first bad line. Writer and reader must stay in
 * step: a raw line feed in a value would end its line early, and a field the writer leaves out
 * must be one the reader can do without. callWayText stands apart and only words a CallWay for
 * display.
 */
#include "launch/call_note.h"

#include <array>
#include <cstdio>

#include "tool_support.h"

namespace tools {

namespace {

// The backslash is in the set because it opens an escape: written raw, a name holding the four
// characters \x41 would read back as A. Bytes from 80h up pass unchanged.
bool escaped(unsigned char b) { return b < 0x20 || b == 0x7F || b == '\\'; }

std::string escapedValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (!escaped(b)) {
      out += c;
      continue;
    }
    // Room for four characters and the closing NUL: a line feed becomes \x0A.
    char code[5];
    std::snprintf(code, sizeof code, "\\x%02X", b);
    out += code;
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> unescapedValue(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // An escape fills positions i to i + 3, so one cut short, such as \x0 ending a value, is
    // refused before anything past the end is read.
    if (i + 3 >= value.size() || value[i + 1] != 'x') return std::nullopt;
    const int high = hexDigit(value[i + 2]);
    const int low = hexDigit(value[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return out;
}

}  // namespace

std::string callNoteText(const CallNote& note) {
  std::string text = "pid " + std::to_string(note.pid) + "\n" + "started " +
                     std::to_string(note.started_s) + "\n" + "caller " + escapedValue(note.caller) +
                     "\n" + "via " + escapedValue(note.way.launcher) + "\n";
  if (!note.way.board.empty()) text += "board " + escapedValue(note.way.board) + "\n";
  if (!note.way.drop_file.empty()) text += "drop " + escapedValue(note.way.drop_file) + "\n";
  return text;
}

std::optional<CallNote> parseCallNote(std::string_view text) {
  CallNote note;
  // pid, started, caller, via, board, drop: each at most once.
  constexpr std::array<std::string_view, 6> kNames = {"pid", "started", "caller",
                                                      "via", "board",   "drop"};
  std::array<bool, kNames.size()> seen{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t blank = line.find(' ');
    const std::string_view name = line.substr(0, blank);
    if (name.empty()) return std::nullopt;
    // Only the first blank splits, so the blank inside "Ann Caller" stays. A line without a blank
    // has an empty value.
    const auto value = unescapedValue(blank == std::string_view::npos ? std::string_view()
                                                                      : line.substr(blank + 1));
    if (!value) return std::nullopt;
    std::size_t which = 0;
    while (which < kNames.size() && kNames[which] != name) ++which;
    // By now the value has been unescaped, so a bad escape fails the note even under an unknown
    // name.
    if (which == kNames.size()) continue;
    if (seen[which]) return std::nullopt;
    seen[which] = true;
    // The cases are positions in kNames, as are the four required ones checked after the loop;
    // reordering the names means changing both.
    switch (which) {
      case 0: {
        const auto pid = parseInteger(*value);
        if (!pid || *pid <= 0) return std::nullopt;
        note.pid = *pid;
        break;
      }
      case 1: {
        const auto started = parseInteger(*value);
        if (!started) return std::nullopt;
        note.started_s = *started;
        break;
      }
      case 2:
        note.caller = *value;
        break;
      case 3:
        if (value->empty()) return std::nullopt;
        note.way.launcher = *value;
        break;
      case 4:
        note.way.board = *value;
        break;
      default:
        note.way.drop_file = *value;
        break;
    }
  }
  if (!seen[0] || !seen[1] || !seen[2] || !seen[3]) return std::nullopt;
  return note;
}

// The board wins when both are set; the drop file is then not shown.
std::string callWayText(const CallWay& way) {
  if (!way.board.empty()) return way.board + " (" + way.launcher + ")";
  if (!way.drop_file.empty()) return way.launcher + " (" + way.drop_file + ")";
  return way.launcher;
}

}  // namespace tools
