// The texts the readers and node show print come from callers and drop
// files: CP437 bytes that may hold anything at or above 20h and, in the
// stored formats, controls too. They go out as UTF-8 on a terminal or in a
// UTF-8 locale, as 7-bit escapes in a pipe of another locale, and as they
// are with --raw (refused on a terminal); in no form but --raw does a
// control character reach stdout.
#include <gtest/gtest.h>

#include <optional>

#include "jam_area.h"
#include "pty_run.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/node_files.h"
#include "records/request_record.h"
#include "tool_run.h"

namespace {

using namespace tools_test;

records::ArtistRecord artist(const std::string& name, const std::string& group,
                             const std::string& quote) {
  records::ArtistRecord a;
  a.setName(name);
  a.setGroup(group);
  a.setQuote(quote);
  return a;
}

template <typename Record>
void append(Bytes& out, const Record& r) {
  out.insert(out.end(), r.bytes.begin(), r.bytes.end());
}

const std::string kUtf8Locale = "LANG=C.UTF-8";

// The first thing in `out` a terminal would act on, described; nothing when
// there is none. Line ends are LF. `seven_bit`: no byte may be 80h or more.
std::optional<std::string> firstControl(const std::string& out, bool seven_bit) {
  for (std::size_t i = 0; i < out.size();) {
    const auto lead = static_cast<std::uint8_t>(out[i]);
    const std::string where = " at offset " + std::to_string(i);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F) {
        return "the byte " + std::to_string(lead) + where;
      }
      ++i;
      continue;
    }
    if (seven_bit) return "the 8-bit byte " + std::to_string(lead) + where;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > out.size()) return "a byte that starts no UTF-8" + where;
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(out[i + k]);
      if ((next & 0xC0) != 0x80) return "a broken UTF-8 sequence" + where;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp >= 0x80 && cp <= 0x9F) return "the C1 control " + std::to_string(cp) + where;
    i += length;
  }
  return std::nullopt;
}

// Zoë of the Café Crew, stored as CP437 (89h ë, 82h é, 8Bh ï), registered
// before Hex Wright: the roster lists the newest first.
class Cp437Roster : public testing::Test {
 protected:
  void SetUp() override {
    Bytes roster;
    append(roster, artist("Zo\x89", "Caf\x82 Crew", "Na\x8Bve art"));
    append(roster, artist("Hex Wright", "Byte Club", "Less is more"));
    writeBytes(dir_ / "Brackvel.Cnf", roster);
  }
  TempDir dir_;
};

TEST_F(Cp437Roster, ShownAsUtf8OnATerminalOrInAUtf8Locale) {
  // Columns line up by characters, not bytes.
  const std::string expected =
      "#  Name        Group      Motto\n"
      "1  Hex Wright  Byte Club  Less is more\n"
      "2  Zo\u00eb         Caf\u00e9 Crew  Na\u00efve art\n";
  RunOptions utf8;
  utf8.env = {kUtf8Locale};
  const ToolRun piped = runTool({"artists", dir_.path().string()}, utf8);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, expected) << "a pipe in a UTF-8 locale";

  const PtyRun terminal = runOnPty({"artists", dir_.path().string()});  // locale C
  EXPECT_EQ(terminal.exit_code, 0) << terminal.out;
  EXPECT_EQ(terminal.out, expected) << "a terminal";
}

TEST_F(Cp437Roster, EscapedInAPipeOfAnotherLocale) {
  const ToolRun r = runTool({"artists", dir_.path().string()});  // locale C
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "#  Name        Group         Motto\n"
            "1  Hex Wright  Byte Club     Less is more\n"
            "2  Zo\\x89      Caf\\x82 Crew  Na\\x8Bve art\n");
}

TEST_F(Cp437Roster, RawGivesTheStoredBytesButNotToATerminal) {
  RunOptions utf8;
  utf8.env = {kUtf8Locale};
  const ToolRun r = runTool({"artists", "--raw", dir_.path().string()}, utf8);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "#  Name        Group      Motto\n"
            "1  Hex Wright  Byte Club  Less is more\n"
            "2  Zo\x89         Caf\x82 Crew  Na\x8Bve art\n");

  const PtyRun terminal = runOnPty({"artists", dir_.path().string(), "--raw"});
  EXPECT_EQ(terminal.exit_code, 2);
  EXPECT_EQ(terminal.out,
            "artdesk-sysop: artists: --raw writes the stored bytes, controls and all, and stdout "
            "is a terminal; send it to a file or a pipe\n");
}

// One stored text a row, each in every text field of every file the
// readers and node show read.
struct StoredText {
  const char* name;
  std::string stored;
  std::string utf8;             // as shown on a terminal or in a UTF-8 locale
  std::string ascii;            // as shown in a pipe of another locale
  bool in_message_text = true;  // false: a CR, which ends a line of a message text
};

const std::vector<StoredText>& storedTexts() {
  static const std::vector<StoredText> rows = {
      {"a screen clear", "\x1b[2J", "\\x1B[2J", "\\x1B[2J"},
      {"an OSC title ended by BEL", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07", "\\x1B]0;owned\\x07"},
      {"CSI as the UTF-8 of U+009B (C2 9B)",
       "\xC2\x9B"
       "6n",
       "\u252c\u00a2"
       "6n",
       "\\xC2\\x9B6n"},
      {"an OSC 52 clipboard write in UTF-8 C1 (C2 9D .. C2 9C)",
       "\xC2\x9D"
       "52;c;aGk=\xC2\x9C",
       "\u252c\u00a5"
       "52;c;aGk=\u252c\u00a3",
       "\\xC2\\x9D52;c;aGk=\\xC2\\x9C"},
      {"a lone 9Bh, CSI to an 8-bit terminal",
       "\x9B"
       "2J",
       "\u00a2"
       "2J",
       "\\x9B2J"},
      {"lone 80h-9Fh bytes", "\x80\x8D\x90\x9D\x9F", "\u00c7\u00ec\u00c9\u00a5\u0192",
       "\\x80\\x8D\\x90\\x9D\\x9F"},
      {"DEL and a backspace",
       "ab\x7F\x08"
       "c",
       "ab\\x7F\\x08c", "ab\\x7F\\x08c"},
      {"NUL and a lone ESC", std::string("x\0\x1b", 3), "x\\x00\\x1B", "x\\x00\\x1B"},
      {"a CR that would rewrite the line", "Hex\rFAKE", "Hex\\x0DFAKE", "Hex\\x0DFAKE", false},
  };
  return rows;
}

class HostileTexts : public testing::Test {
 protected:
  void SetUp() override {
    Bytes roster, log, headers;
    std::string text, jam_text;
    records::NodeConfig config;
    std::int32_t number = 0;
    // A JAM area: a message of each text as its names and subject, and in
    // the first one every text as a kludge and a line of its text.
    std::vector<JamMessage> jam_messages;
    std::vector<records::jam::Subfield> kludges;
    for (const StoredText& row : storedTexts()) {
      append(roster, artist(row.stored, row.stored, row.stored));
      records::RequestRecord r;
      r.setRequester(row.stored);
      r.setArtist(row.stored);
      r.setTitle(row.stored);
      append(log, r);
      records::MessageHeader h;
      h.setTo(row.stored);
      h.setFrom(row.stored);
      h.setSubject(row.stored);
      h.setDate(row.stored);
      h.setNumber(++number);
      append(headers, h);
      if (row.in_message_text) text += row.stored + "\r\n";
      config.setSysopMacro(static_cast<std::size_t>(number - 1), row.stored);
      namespace sf = records::jam::subfield;
      jam_messages.push_back({.subfields = {{sf::kSenderName, row.stored},
                                            {sf::kReceiverName, row.stored},
                                            {sf::kSubject, row.stored}}});
      kludges.push_back({sf::kFtsKludge, row.stored});
      if (row.in_message_text) jam_text += row.stored + "\r";
    }
    jam_messages[0].subfields.insert(jam_messages[0].subfields.end(), kludges.begin(),
                                     kludges.end());
    jam_messages[0].text = jam_text;
    buildJamArea(1, jam_messages).write(dir_ / "artreq");
    fs::create_directories(dir_ / "Msgbase");
    writeBytes(dir_ / "Brackvel.Cnf", roster);
    writeBytes(dir_ / "Brackvel.Dat", log);
    writeBytes(dir_ / "Msgbase/Headers.Dat", headers);
    writeText(dir_ / "Msgbase/00000001.Msg", text);
    writeBytes(dir_ / "CONFIG.1", recordBytes(config));
  }

  std::vector<std::vector<std::string>> commands() const {
    const std::string dir = dir_.path().string();
    return {{"artists", dir},
            {"requests", dir},
            {"messages", dir},
            {"message", dir, "1"},
            {"messages", "--jam", (dir_ / "artreq").string()},
            {"message", "--jam", (dir_ / "artreq").string(), "1"},
            {"node", "show", (dir_ / "CONFIG.1").string()}};
  }

  TempDir dir_;
};

TEST_F(HostileTexts, NoControlReachesStdoutThroughAnyReader) {
  for (const auto& command : commands()) {
    // The door's own message text ends a line at a CR; a JAM message shows
    // every text in its kludges as well.
    const bool message_text = command[0] == "message" && command[1] != "--jam";
    RunOptions utf8;
    utf8.env = {kUtf8Locale};
    const ToolRun utf8_run = runTool(command, utf8);
    const ToolRun ascii_run = runTool(command);
    const PtyRun pty_run = runOnPty(command);
    struct Form {
      const char* name;
      int exit_code;
      const std::string& out;
      bool seven_bit;
      std::string StoredText::*expected;
    } forms[] = {
        {"a pipe in a UTF-8 locale", utf8_run.exit_code, utf8_run.out, false, &StoredText::utf8},
        {"a pipe in locale C", ascii_run.exit_code, ascii_run.out, true, &StoredText::ascii},
        {"a terminal", pty_run.exit_code, pty_run.out, false, &StoredText::utf8},
    };
    for (const Form& form : forms) {
      SCOPED_TRACE(command[0] + " to " + form.name);
      EXPECT_EQ(form.exit_code, 0) << form.out;
      const auto control = firstControl(form.out, form.seven_bit);
      EXPECT_FALSE(control) << *control << " in:\n" << form.out;
      for (const StoredText& row : storedTexts()) {
        if (message_text && !row.in_message_text) continue;
        EXPECT_NE(form.out.find(row.*form.expected), std::string::npos)
            << row.name << ": no \"" << row.*form.expected << "\" in:\n"
            << form.out;
      }
    }
  }
}

TEST_F(HostileTexts, RawKeepsTheStoredBytesForAPipe) {
  for (const auto& command : commands()) {
    std::vector<std::string> raw = command;
    raw.push_back("--raw");
    const ToolRun r = runTool(raw);
    SCOPED_TRACE(command[0]);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const StoredText& row : storedTexts()) {
      if (command[0] == "message" && command[1] != "--jam" && !row.in_message_text) continue;
      EXPECT_NE(r.out.find(row.stored), std::string::npos) << row.name;
    }
    const PtyRun terminal = runOnPty(raw);
    EXPECT_EQ(terminal.exit_code, 2);
    EXPECT_FALSE(firstControl(terminal.out, true)) << terminal.out;
  }
}

}  // namespace
