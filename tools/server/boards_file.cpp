/*
 * Turns the text of a boards file into boards, and finds the board for a tag or a peer address.
 * checkBoards cuts the content into lines and hands those with an entry to readBoardLine, which
 * takes words off the front of a view and returns either a board or a reason. The list of taken
 * tags belongs to checkBoards and goes along from line to line, so a tag named twice is noticed.
 * parseBoards runs the same check and keeps its first error. Addresses are compared as 16 bytes,
 * so one prefix test serves IPv4 and IPv6.
 */
#include "server/boards_file.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "server/caller_text.h"
#include "tool_support.h"

namespace tools {

namespace {

bool isTagCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The next word of `rest` (blank-separated), taken off it.
std::string_view takeWord(std::string_view& rest) {
  // Leading blanks go first, so an empty word means that nothing but blanks was left;
  // readBoardLine ends its word loop on that.
  rest = withoutOuterBlanks(rest);
  std::size_t end = 0;
  while (end < rest.size() && !isBlank(rest[end])) ++end;
  const std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

// A text of the file repeated in a message: as the tool shows stored text.
// Built by appending: GCC 12 at -O3 warns (-Wrestrict) on "'" + string.
std::string quoted(std::string_view text) {
  std::string out = "'";
  out += shown(text, textFormFor(2));
  out += '\'';
  return out;
}

std::optional<AddressRange> parseRange(std::string_view text) {
  const std::size_t slash = text.find('/');
  const auto address = parseAddress(text.substr(0, slash));
  if (!address) return std::nullopt;
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  AddressRange range{*address, 128};
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto bits = parseInteger(digits);
    const int most = v4 ? 32 : 128;
    // Emptiness is tested before digits[0] is read. A sign is refused by its character, so "/+24"
    // is no prefix whatever number parseInteger makes of it.
    if (digits.empty() || digits[0] == '+' || digits[0] == '-' || !bits || *bits < 0 ||
        *bits > most) {
      return std::nullopt;
    }
    range.prefix_bits = static_cast<int>(*bits) + (v4 ? 96 : 0);
  }
  return range;
}

}  // namespace

std::optional<IpAddress> parseAddress(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string copy(text);
  IpAddress out;
  in_addr v4{};
  // Bytes 0 to 9 stay zero from the initializer. inet_pton writes network order, so the four bytes
  // are copied as they are.
  if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
    out.bytes[10] = 0xFF;
    out.bytes[11] = 0xFF;
    std::memcpy(out.bytes.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, copy.c_str(), &v6) == 1) {
    std::memcpy(out.bytes.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

std::string addressText(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(address.bytes.data(), kMapped, sizeof kMapped) == 0) {
    inet_ntop(AF_INET, address.bytes.data() + 12, text, sizeof text);
  } else {
    inet_ntop(AF_INET6, address.bytes.data(), text, sizeof text);
  }
  return text;
}

// Compares from the front until the prefix is spent. An IPv4 /20 is 116 bits: 14 whole bytes, then
// 4 bits left, so byte 14 is masked with 0xFF << 4, cut to 0xF0. A prefix of 0 compares nothing
// and holds every address.
bool AddressRange::contains(const IpAddress& address) const {
  int bits = prefix_bits;
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const auto mask = static_cast<std::uint8_t>(bits >= 8 ? 0xFF : 0xFF << (8 - bits));
    if ((address.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

bool Board::allows(const std::optional<IpAddress>& peer) const {
  if (sources.empty()) return true;
  return peer && std::any_of(sources.begin(), sources.end(),
                             [&](const AddressRange& r) { return r.contains(*peer); });
}

namespace {

// A tag named on an earlier line, and that line.
struct TakenTag {
  std::string upper;
  int line = 0;
};

// One line that is neither blank nor a comment: its board, or why it is
// none. A tag that is sound is `taken` even when the rest of its line is
// not, so a later line naming it again is told so as well.
std::variant<Board, std::string> readBoardLine(std::string_view rest, int number,
                                               std::vector<TakenTag>& taken) {
  Board board;
  const std::string_view tag = takeWord(rest);
  // The tag is not empty here, because checkBoards passes on only lines that have text after
  // trimming.
  if (tag.size() > kBoardTagCharacters) {
    return "the tag " + quoted(tag) + " is longer than " + std::to_string(kBoardTagCharacters) +
           " characters";
  }
  if (!std::all_of(tag.begin(), tag.end(), isTagCharacter)) {
    return "the tag " + quoted(tag) + " may hold only letters, digits, '.', '_' and '-'";
  }
  const std::string upper = upperCase(tag);
  for (const TakenTag& t : taken) {
    if (t.upper == upper) {
      return "the tag " + quoted(tag) + " is taken by line " + std::to_string(t.line);
    }
  }
  taken.push_back({upper, number});
  board.tag = tag;

  rest = withoutOuterBlanks(rest);
  if (!rest.starts_with('"')) {
    return std::string("the board's name is missing: write it in double quotes after the tag");
  }
  const std::size_t close = rest.find('"', 1);
  if (close == std::string_view::npos) return std::string("the board's name has no closing '\"'");
  // `close` counts from the opening quote at 0: in "Ink" it is 4, and the name is the 3 characters
  // from 1.
  const std::string_view name_text = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!rest.empty() && !isBlank(rest.front())) {
    return std::string("a blank must follow the board's name");
  }
  // Converted before it is measured, so the limit counts characters and not UTF-8 bytes: sixty "ü"
  // are 120 bytes in the file and still fit.
  const auto name = cp437FromUtf8(withoutOuterBlanks(name_text));
  if (!name) return std::string("the board's name is not UTF-8 text the PC character set can show");
  if (name->empty()) return std::string("the board's name is empty");
  if (name->size() > kBoardNameCharacters) {
    return "the board's name is longer than " + std::to_string(kBoardNameCharacters) +
           " characters";
  }
  board.name = *name;

  bool first_word = true;
  for (std::string_view word = takeWord(rest); !word.empty(); word = takeWord(rest)) {
    if (word.front() == '#') break;
    // Whichever word comes first uses up the flag, so a charset after an address, or a second
    // charset, is refused.
    const bool first = std::exchange(first_word, false);
    if (const auto charset = parseCharset(word)) {
      if (!first) return "the charset " + quoted(word) + " goes right after the board's name";
      board.charset = *charset;
      continue;
    }
    const auto range = parseRange(word);
    if (range) {
      board.sources.push_back(*range);
      continue;
    }
    // A word with no '.', ':' or '/' was no address in the making.
    if (word.find_first_of(".:/") == std::string_view::npos) {
      return quoted(word) + " is neither a charset (cp437, utf8 or auto) nor a source address";
    }
    return quoted(word) +
           " is not a source address (an IPv4 or IPv6 address, "
           "with /PREFIX for a network)";
  }
  return board;
}

}  // namespace

BoardsCheck checkBoards(std::string_view content) {
  BoardsCheck check;
  std::vector<TakenTag> taken;
  int number = 0;
  while (!content.empty()) {
    ++number;
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // An unfinished last line needs its own case: npos + 1 wraps to 0, which would give the same
    // content again without end.
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    // Must come before the control check, which would otherwise refuse each line of a file with
    // CRLF ends.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Compared as unsigned: where char is signed, a UTF-8 byte such as 0xC3 is negative and would
    // pass for a control. Comment lines are checked too, as they are skipped only further down.
    const auto control = std::find_if(line.begin(), line.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return (b < 0x20 && c != '\t') || b == 0x7F;
    });
    if (control != line.end()) {
      check.errors.push_back(
          {number, "a control byte " + byteName(static_cast<unsigned char>(*control))});
      continue;
    }
    const std::string_view rest = withoutOuterBlanks(line);
    if (rest.empty() || rest.front() == '#') continue;
    auto read = readBoardLine(rest, number, taken);
    if (auto* why = std::get_if<std::string>(&read)) {
      check.errors.push_back({number, std::move(*why)});
    } else {
      check.boards.push_back(std::get<Board>(std::move(read)));
    }
  }
  if (check.errors.empty() && check.boards.empty()) {
    check.errors.push_back({0, "it names no board"});
  }
  return check;
}

std::variant<Boards, BoardsError> parseBoards(std::string_view content) {
  BoardsCheck check = checkBoards(content);
  if (!check.errors.empty()) return check.errors.front();
  return std::move(check.boards);
}

// The result points into `boards`, so it holds only as long as that vector is neither changed nor
// destroyed.
const Board* findBoard(const Boards& boards, std::string_view tag) {
  const std::string wanted = upperCase(tag);
  for (const Board& b : boards) {
    if (upperCase(b.tag) == wanted) return &b;
  }
  return nullptr;
}

const Board* findBoardBySource(const Boards& boards, const IpAddress& peer) {
  for (const Board& b : boards) {
    if (std::any_of(b.sources.begin(), b.sources.end(),
                    [&](const AddressRange& r) { return r.contains(peer); })) {
      return &b;
    }
  }
  return nullptr;
}

}  // namespace tools
