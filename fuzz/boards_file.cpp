// Arbitrary text as the door servers' boards file, through
// tools::parseBoards and tools::checkBoards, and the address text of its
// sources through tools::parseAddress and tools::addressText.
//
// Checks: the strict reading is the check's first error, or its boards
// when it has none; the check's errors name lines of the file in order,
// one each at most, or the file as a whole (line 0) alone and only when
// no board is named; every line is a board, an error or left out (blank,
// or a comment), and nothing else; a message is text with no control;
// each board has a tag of 1..32 letters, digits, '.', '_' or '-', named
// once in any letter case and found by findBoard in another letter case,
// a name of 1..60 CP437 characters with no control, no '"' and no blank at
// its ends, and source ranges of at most 128 bits that hold their own
// base. The same file with CR LF line ends
// reads the same. Any 16 bytes, and every source's base, come back
// unchanged from addressText through parseAddress.
#include "server/boards_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_support.h"
#include "server/caller_text.h"
#include "tool_support.h"

namespace {

bool isTagCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool freeOfControls(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<std::uint8_t>(c);
    return b < 0x20 || b == 0x7F;
  });
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lines as the file is cut into them, and how many are blank or comments.
struct LineCount {
  int lines = 0;
  int left_out = 0;
};
LineCount countLines(std::string_view content) {
  LineCount count;
  while (!content.empty()) {
    ++count.lines;
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
      const auto b = static_cast<std::uint8_t>(c);
      return (b < 0x20 && c != '\t') || b == 0x7F;
    });
    const std::string_view rest = tools::withoutOuterBlanks(line);
    if (!control && (rest.empty() || rest.front() == '#')) ++count.left_out;
  }
  return count;
}

bool sameBoards(const tools::Boards& a, const tools::Boards& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].tag != b[i].tag || a[i].name != b[i].name || a[i].charset != b[i].charset ||
        a[i].sources.size() != b[i].sources.size()) {
      return false;
    }
    for (std::size_t k = 0; k < a[i].sources.size(); ++k) {
      if (!(a[i].sources[k].base == b[i].sources[k].base) ||
          a[i].sources[k].prefix_bits != b[i].sources[k].prefix_bits) {
        return false;
      }
    }
  }
  return true;
}

bool sameErrors(const std::vector<tools::BoardsError>& a,
                const std::vector<tools::BoardsError>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const tools::BoardsError& x, const tools::BoardsError& y) {
                      return x.line == y.line && x.message == y.message;
                    });
}

void checkRoundTrip(const tools::IpAddress& address) {
  const auto back = tools::parseAddress(tools::addressText(address));
  fuzz::check(back.has_value() && *back == address, "an address comes back through its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  tools::IpAddress any;
  std::memcpy(any.bytes.data(), data, std::min(size, any.bytes.size()));
  checkRoundTrip(any);

  const tools::BoardsCheck check = tools::checkBoards(content);
  const auto parsed = tools::parseBoards(content);
  if (check.errors.empty()) {
    fuzz::check(std::holds_alternative<tools::Boards>(parsed), "no error: the boards");
    fuzz::check(sameBoards(std::get<tools::Boards>(parsed), check.boards), "the check's boards");
  } else {
    const auto* e = std::get_if<tools::BoardsError>(&parsed);
    fuzz::check(e != nullptr, "an error: the strict reading refuses");
    fuzz::check(e->line == check.errors.front().line && e->message == check.errors.front().message,
                "the strict reading's error is the check's first");
  }

  const LineCount lines = countLines(content);
  int previous = 0;
  int line_errors = 0;
  for (const tools::BoardsError& e : check.errors) {
    fuzz::check(!e.message.empty() && freeOfControls(e.message), "a message with no control");
    if (e.line == 0) {
      fuzz::check(check.errors.size() == 1 && check.boards.empty(),
                  "the file as a whole only alone and with no board");
      continue;
    }
    fuzz::check(e.line > previous && e.line <= lines.lines, "errors name lines, in order, once");
    previous = e.line;
    ++line_errors;
  }
  fuzz::check(static_cast<int>(check.boards.size()) + line_errors + lines.left_out == lines.lines,
              "every line is a board, an error or left out");

  std::set<std::string> tags;
  for (const tools::Board& b : check.boards) {
    fuzz::check(!b.tag.empty() && b.tag.size() <= tools::kBoardTagCharacters, "a tag of 1..32");
    fuzz::check(std::all_of(b.tag.begin(), b.tag.end(), isTagCharacter), "a tag's characters");
    fuzz::check(tags.insert(tools::upperCase(b.tag)).second, "a tag named once");
    const tools::Board* found = tools::findBoard(check.boards, lowerCase(b.tag));
    fuzz::check(found == &b, "findBoard finds the board in another letter case");
    fuzz::check(!b.name.empty() && b.name.size() <= tools::kBoardNameCharacters, "a name of 1..60");
    fuzz::check(freeOfControls(b.name), "a name holds no control");
    fuzz::check(b.name.find('"') == std::string::npos, "a name holds no '\"'");
    fuzz::check(tools::withoutOuterBlanks(b.name) == b.name, "a name has no blanks at its ends");
    for (const tools::AddressRange& r : b.sources) {
      fuzz::check(r.prefix_bits >= 0 && r.prefix_bits <= 128, "a prefix of 0..128 bits");
      fuzz::check(r.contains(r.base), "a range holds its base");
      checkRoundTrip(r.base);
    }
  }

  if (content.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (const char c : content) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const tools::BoardsCheck again = tools::checkBoards(crlf);
    fuzz::check(sameBoards(again.boards, check.boards) && sameErrors(again.errors, check.errors),
                "CR LF line ends read the same");
  }
  return 0;
}
