// The door servers' boards file, read strictly: what a sysop writes by hand
// is taken, anything else is refused naming the line; and the source
// addresses a board allows, IPv4 and IPv6, networks and dual-stack peers.
#include "server/boards_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tools::Boards;
using tools::BoardsError;
using tools::parseAddress;
using tools::parseBoards;

// Unwraps the parser's answer for tests that expect a sound file. A refusal is recorded as a
// failure with its line and message, but ADD_FAILURE does not stop the test: the caller gets an
// empty list and must check the size or the pointer before using a board.
Boards boardsOf(const std::string& text) {
  auto parsed = parseBoards(text);
  if (const auto* e = std::get_if<BoardsError>(&parsed)) {
    ADD_FAILURE() << "line " << e->line << ": " << e->message;
    return {};
  }
  return std::get<Boards>(parsed);
}

TEST(BoardsFile, AFileAsASysopWritesIt) {
  // Seven lines that give four boards. They mix CR LF with LF, runs of blanks with a tab, and
  // comments at the line's start, after an indent and behind the sources.
  const Boards boards = boardsOf(
      "# boards that link their callers here\r\n"
      "\n"
      "inkwell   \"The Ink Well\"   192.0.2.1 2001:db8:5::/48   # the main board\n"
      "\tHarbour-Lights.2 \"Caf\xC3\xA9 Harbour\"\n"
      "net \"Net\" 198.51.100.0/24\n"
      "   # an indented comment\n"
      "last \"No line end\"");
  // An ASSERT, because the lines below index up to boards[3].
  ASSERT_EQ(boards.size(), 4u);
  EXPECT_EQ(boards[0].tag, "inkwell");
  EXPECT_EQ(boards[0].name, "The Ink Well");
  // Two sources and no more: the words of the comment behind them are not read as addresses.
  EXPECT_EQ(boards[0].sources.size(), 2u);
  EXPECT_EQ(boards[1].tag, "Harbour-Lights.2");
  // The two bytes C3 A9 become the single byte 82h.
  EXPECT_EQ(boards[1].name, "Caf\x82 Harbour") << "UTF-8 made CP437";
  // A board may list no sources; such a board is open to callers from anywhere, as the board "any"
  // shows further down.
  EXPECT_TRUE(boards[1].sources.empty());
  EXPECT_EQ(boards[3].name, "No line end");
  // Tags in any letter case.
  ASSERT_NE(tools::findBoard(boards, "INKWELL"), nullptr);
  // The board keeps its tag as the file spells it, not as the lookup spelled it.
  EXPECT_EQ(tools::findBoard(boards, "INKWELL")->tag, "inkwell");
  // The whole tag must match; leaving off the last letter finds nothing.
  EXPECT_EQ(tools::findBoard(boards, "inkwel"), nullptr);
}

// The charset column may be left out, so a file written before it had one
// reads as it did.
TEST(BoardsFile, TheCharsetColumn) {
  struct Row {
    std::string line;
    // Empty when the line names no charset, which is kept apart from a line that says auto.
    std::optional<tools::Charset> charset;
    std::size_t sources;
  };
  const Row rows[] = {
      {"ink \"Ink\"", std::nullopt, 0},
      {"ink \"Ink\" 192.0.2.1 2001:db8::/32", std::nullopt, 2},
      {"ink \"Ink\" utf8", tools::Charset::kUtf8, 0},
      {"ink \"Ink\" CP437 192.0.2.1", tools::Charset::kCp437, 1},
      {"ink \"Ink\"\tauto\t192.0.2.1  # auto for this one", tools::Charset::kAuto, 1},
      {"ink \"Ink\" # utf8", std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    const Boards boards = boardsOf(row.line + "\n");
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].charset, row.charset);
    EXPECT_EQ(boards[0].sources.size(), row.sources);
  }
}

TEST(BoardsFile, RefusedLines) {
  struct Row {
    const char* name;
    std::string text;
    // Counted from 1; 0 marks a complaint about the file as a whole, as for one that names no
    // board.
    int line;
    std::string message;
  };
  const Row rows[] = {
      {"no name", "ink\n", 1,
       "the board's name is missing: write it in double quotes after the tag"},
      {"a name without quotes", "# c\nink The Ink Well\n", 2,
       "the board's name is missing: write it in double quotes after the tag"},
      {"no closing quote", "ink \"The Ink Well\n", 1, "the board's name has no closing '\"'"},
      {"an empty name", "ink \"  \"\n", 1, "the board's name is empty"},
      {"a name of 61 characters", "ink \"" + std::string(61, 'n') + "\"\n", 1,
       "the board's name is longer than 60 characters"},
      {"a name that is not UTF-8", "ink \"Caf\xE9\"\n", 1,
       "the board's name is not UTF-8 text the PC character set can show"},
      {"text glued to the name", "ink \"Ink\"192.0.2.1\n", 1,
       "a blank must follow the board's name"},
      {"a colon-separated line", "ink:The Ink Well:192.0.2.1\n", 1,
       "the tag 'ink:The' may hold only letters, digits, '.', '_' and '-'"},
      {"a tag of 33 characters", std::string(33, 't') + " \"x\"\n", 1,
       "the tag '" + std::string(33, 't') + "' is longer than 32 characters"},
      {"a tag taken twice, in another case", "ink \"A\"\n\nINK \"B\"\n", 3,
       "the tag 'INK' is taken by line 1"},
      {"a bad address", "ink \"Ink\" 192.0.2.300\n", 1,
       "'192.0.2.300' is not a source address (an IPv4 or IPv6 address, with /PREFIX for a "
       "network)"},
      {"a host name", "ink \"Ink\" bbs.example.org\n", 1,
       "'bbs.example.org' is not a source address (an IPv4 or IPv6 address, with /PREFIX for a "
       "network)"},
      {"an IPv4 prefix past 32", "ink \"Ink\" 192.0.2.0/33\n", 1,
       "'192.0.2.0/33' is not a source address (an IPv4 or IPv6 address, with /PREFIX for a "
       "network)"},
      {"an empty prefix", "ink \"Ink\" 2001:db8::/\n", 1,
       "'2001:db8::/' is not a source address (an IPv4 or IPv6 address, with /PREFIX for a "
       "network)"},
      {"a control byte, shown as a code", "ink \"Ink\x1b[2J\"\n", 1, "a control byte 0x1B"},
      {"a charset after an address", "ink \"Ink\" 192.0.2.1 utf8\n", 1,
       "the charset 'utf8' goes right after the board's name"},
      {"two charsets", "ink \"Ink\" utf8 cp437\n", 1,
       "the charset 'cp437' goes right after the board's name"},
      {"a charset of another spelling", "ink \"Ink\" utf-8 192.0.2.1\n", 1,
       "'utf-8' is neither a charset (cp437, utf8 or auto) nor a source address"},
      {"only comments", "# nothing here\n\n", 0, "it names no board"},
      {"an empty file", "", 0, "it names no board"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The result needs a name of its own because e points into it; get_if on a temporary would
    // leave e dangling.
    const auto parsed = parseBoards(row.text);
    const auto* e = std::get_if<BoardsError>(&parsed);
    // Stops here if the text was taken, since the checks below read through e.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->line, row.line);
    EXPECT_EQ(e->message, row.message);
  }
}

// A check reads on past a bad line and tells every one, in line order,
// while the servers take the file as before: its first bad line refuses it.
TEST(BoardsFile, ACheckTellsEveryBadLineAndTheServersStopAtTheFirst) {
  const std::string text =
      "# the boards\n"
      "inkwell \"The Ink Well\" utf8 192.0.2.1\n"
      "harbour \"\"\n"
      "net \"Net\" 198.51.100.0/24\n"
      "harbour \"Harbour Lights\"\n"
      "bad\x01line \"x\"\n"
      "\n"
      "last \"Last\" 192.0.2.300 # a typo\n"
      "INKWELL \"Again\"\r\n"
      "tail \"Tail\"";
  const tools::BoardsCheck check = tools::checkBoards(text);
  // Holds the two fields under test and compares them by value, so one EXPECT_EQ covers number,
  // order and content of the errors.
  struct Bad {
    int line;
    std::string message;
    bool operator==(const Bad&) const = default;
  };
  std::vector<Bad> got;
  for (const BoardsError& e : check.errors) got.push_back({e.line, e.message});
  const std::vector<Bad> expected = {
      {3, "the board's name is empty"},
      {5, "the tag 'harbour' is taken by line 3"},
      {6, "a control byte 0x01"},
      {8,
       "'192.0.2.300' is not a source address (an IPv4 or IPv6 address, with /PREFIX for a "
       "network)"},
      {9, "the tag 'INKWELL' is taken by line 2"},
  };
  EXPECT_EQ(got, expected);
  std::vector<std::string> tags;
  for (const tools::Board& b : check.boards) tags.push_back(b.tag);
  // The sound lines are kept in file order even when bad ones come before them; neither harbour
  // line is among them.
  EXPECT_EQ(tags, (std::vector<std::string>{"inkwell", "net", "tail"}));

  // The same text through the servers' entry point: it answers with an error instead of the three
  // sound boards, and that error is the check's first.
  const auto parsed = parseBoards(text);
  const auto* first = std::get_if<BoardsError>(&parsed);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->line, 3);
  EXPECT_EQ(first->message, "the board's name is empty");

  // A file of bad lines alone is told by its lines, not as one naming no
  // board; a sound file has no problem at all.
  const tools::BoardsCheck all_bad = tools::checkBoards("ink\nnet \"\"\n");
  // Must hold before errors[1] is read. Both lines are bad, so no board is left, and still no
  // third error says that the file names none.
  ASSERT_EQ(all_bad.errors.size(), 2u);
  EXPECT_EQ(all_bad.errors[1].line, 2);
  EXPECT_TRUE(tools::checkBoards("ink \"Ink\"\n").errors.empty());
}

TEST(BoardsFile, SourceAddressesABoardAllows) {
  const Boards boards = boardsOf(
      "one   \"One\"  192.0.2.1\n"
      "net   \"Net\"  198.51.100.0/24 2001:db8:5::/48\n"
      "odd   \"Odd\"  203.0.113.128/25\n"
      "any   \"Any\"\n");
  struct Row {
    const char* peer;  // nullptr: no IP address (a Unix-domain socket)
    const char* tag;
    bool allowed;
  };
  // The last two rows show a peer without an address: a board with no sources lets it in, while a
  // board that lists any refuses it, having nothing to match.
  const Row rows[] = {
      {"192.0.2.1", "one", true},
      {"::ffff:192.0.2.1", "one", true},  // a dual-stack socket's IPv4 peer
      {"192.0.2.2", "one", false},
      {"198.51.100.77", "net", true},
      {"198.51.101.1", "net", false},
      {"2001:db8:5:ffff::1", "net", true},
      {"2001:db8:6::1", "net", false},
      {"203.0.113.200", "odd", true},
      {"203.0.113.127", "odd", false},
      {"192.0.2.1", "any", true},
      {nullptr, "any", true},
      {nullptr, "one", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.peer ? row.peer : "no address") + " through " + row.tag);
    const tools::Board* board = tools::findBoard(boards, row.tag);
    ASSERT_NE(board, nullptr);
    // Stays empty when the row has no peer, which is how allows() is told that there is no
    // address.
    std::optional<tools::IpAddress> peer;
    if (row.peer) {
      peer = parseAddress(row.peer);
      // Without this, a mistyped address in the table would pass for a peer with no address.
      ASSERT_TRUE(peer);
    }
    EXPECT_EQ(board->allows(peer), row.allowed);
  }
  // A telnet caller's board is the first that lists its source; "any" is
  // picked by tag only.
  EXPECT_EQ(tools::findBoardBySource(boards, *parseAddress("198.51.100.9"))->tag, "net");
  EXPECT_EQ(tools::findBoardBySource(boards, *parseAddress("192.0.2.9")), nullptr);
  // An IPv4 address mapped into IPv6 is written as plain IPv4, the form it has in a boards file.
  EXPECT_EQ(tools::addressText(*parseAddress("::ffff:192.0.2.1")), "192.0.2.1");
  // Leading zeros go, and the zero group beside "::" is folded into it.
  EXPECT_EQ(tools::addressText(*parseAddress("2001:0db8:0::1")), "2001:db8::1");
}

}  // namespace
