// artdesk-sysop messages | message | requests | artists: what the door
// wrote, read strictly. Every whole record is listed; a trailing partial
// record (a file cut short, or not one of these files) is reported with
// its offset and makes the exit code 1. A file that does not exist yet is
// an empty list.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "records/artist_record.h"
#include "records/message_header.h"
#include "records/request_record.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMessagesHelp =
    "usage: artdesk-sysop messages DIR\n"
    "Lists the message base DIR/Msgbase/Headers.Dat (names in any letter case) in\n"
    "file order: number, to, from, subject, date and the mark bytes. DIR is the\n"
    "message directory of QVDOOR (the home of artdesk-sysop door32).\n";
constexpr const char* kMessageHelp =
    "usage: artdesk-sysop message DIR N\n"
    "Prints the text of message N of DIR/Msgbase (the file NNNNNNNN.Msg named by\n"
    "the header's number), one line a line.\n";
constexpr const char* kRequestsHelp =
    "usage: artdesk-sysop requests DIR\n"
    "Lists the request log DIR/Brackvel.Dat, oldest first (file order): requester,\n"
    "artist and title. DIR is the door directory of CONFIG (the home of door32).\n";
constexpr const char* kArtistsHelp =
    "usage: artdesk-sysop artists DIR\n"
    "Lists the artist roster DIR/Brackvel.Cnf newest registration first, numbered\n"
    "as the door numbers them: name, group and motto.\n";

// Answers true (and prints the help) when the arguments ask for it.
bool helpAsked(const Arguments& args, const char* help) {
  if (std::find(args.begin(), args.end(), "--help") == args.end()) return false;
  std::fputs(help, stdout);
  return true;
}

// A record file of the door, found whatever its letter case. `code` is set
// when reading fails; a missing file reads as empty.
struct Loaded {
  fs::path path;
  RecordFile file;
};
std::optional<Loaded> loadRecords(const std::string& command, const fs::path& dir,
                                  std::string_view name, std::size_t record_size, int& code) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing; it answers false and reads as not
  // a directory.
  if (!fs::is_directory(dir, ec)) {
    code = fail(kExitBadInput, command + ": " + dir.string() + " is not a directory");
    return std::nullopt;
  }
  Loaded loaded;
  const auto found = findEntry(dir, name);
  // A missing file still gets the path it would have, since runMessage names it when no message is
  // found.
  loaded.path = found ? *found : dir / name;
  if (!found) return loaded;
  std::string error;
  const auto bytes = readFile(*found, error);
  if (!bytes) {
    code = fail(kExitFailed, command + ": " + error);
    return std::nullopt;
  }
  loaded.file = splitRecords(*bytes, record_size);
  return loaded;
}

// The exit code after the list: 1 and one line when a partial record ended it.
int partialCheck(const std::string& command, const Loaded& loaded, std::size_t record_size) {
  // The list commands call this after printing, so the whole records are out even when the exit
  // code is 1. A 250-byte file of 100-byte records would report offset 200 and 50 of 100 bytes.
  if (!loaded.file.partial_offset) return 0;
  return fail(kExitFailed, command + ": " + loaded.path.string() + ": a partial record at offset " +
                               std::to_string(*loaded.file.partial_offset) + " (" +
                               std::to_string(loaded.file.partial_bytes) + " of " +
                               std::to_string(record_size) + " bytes)");
}

std::optional<fs::path> messageBase(const fs::path& dir) {
  std::error_code ec;
  const auto found = findEntry(dir, "Msgbase");
  // A plain file named Msgbase answers the same as none at all, so callers say there is no Msgbase
  // for both.
  if (!found || !fs::is_directory(*found, ec)) return std::nullopt;
  return found;
}

std::string markText(const records::MessageHeader& h) {
  std::string mark;
  for (std::size_t i = 0; i < records::MessageHeader::kMarkByteCount; ++i) mark += h.markByte(i);
  return printable(mark);
}

}  // namespace

int runMessages(const Arguments& args) {
  if (helpAsked(args, kMessagesHelp)) return 0;
  if (args.size() != 1) return fail(kExitBadInput, "messages: give one DIR");
  const fs::path dir = args[0];
  std::error_code ec;
  // Tested here as well as in loadRecords, which is handed the Msgbase directory and would never
  // see a wrong DIR.
  if (!fs::is_directory(dir, ec)) {
    return fail(kExitBadInput, "messages: " + dir.string() + " is not a directory");
  }
  const auto base = messageBase(dir);
  if (!base) return fail(kExitBadInput, "messages: " + dir.string() + " has no Msgbase");
  int code = 0;
  auto loaded = loadRecords("messages", *base, "Headers.Dat", records::MessageHeader::kSize, code);
  if (!loaded) return code;
  Table table({"#", "To", "From", "Subject", "Date", "Mark"});
  for (const auto& bytes : loaded->file.records) {
    const auto h = recordFromBytes<records::MessageHeader>(bytes);
    // The number comes from the header, not from the position in the file, and it is what
    // runMessage looks for.
    table.addRow({std::to_string(h.number()), printable(h.to()), printable(h.from()),
                  printable(h.subject()), printable(h.date()), markText(h)});
  }
  table.print(stdout);
  // Flushed first so that the table is out before partialCheck reports.
  std::fflush(stdout);
  return partialCheck("messages", *loaded, records::MessageHeader::kSize);
}

int runMessage(const Arguments& args) {
  if (helpAsked(args, kMessageHelp)) return 0;
  if (args.size() != 2) return fail(kExitBadInput, "message: give DIR and N");
  const fs::path dir = args[0];
  const auto number = parseInteger(args[1]);
  // The upper bound makes the cast to int32_t below lossless; zero and negative numbers are
  // refused before a file is opened.
  if (!number || *number < 1 || *number > INT32_MAX) {
    return fail(kExitBadInput, "message: '" + args[1] + "' is not a message number");
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    return fail(kExitBadInput, "message: " + dir.string() + " is not a directory");
  }
  const auto base = messageBase(dir);
  if (!base) return fail(kExitBadInput, "message: " + dir.string() + " has no Msgbase");
  int code = 0;
  auto loaded = loadRecords("message", *base, "Headers.Dat", records::MessageHeader::kSize, code);
  if (!loaded) return code;
  const auto wanted = static_cast<std::int32_t>(*number);
  // Searches by the stored number, so N need not be the row of the list. With duplicate numbers
  // the first header in the file wins.
  const auto header = std::find_if(
      loaded->file.records.begin(), loaded->file.records.end(), [&](const auto& bytes) {
        return recordFromBytes<records::MessageHeader>(bytes).number() == wanted;
      });
  if (header == loaded->file.records.end()) {
    // Its exit code is dropped because the command fails either way; the line still helps, as a
    // cut-off last header may be the one asked for.
    partialCheck("message", *loaded, records::MessageHeader::kSize);
    return fail(kExitFailed, "message: no message " + args[1] + " in " + loaded->path.string());
  }
  const std::string name = records::messageFileName(wanted);
  const auto text_path = findEntry(*base, name);
  std::string error;
  // The lookup may miss or the read may fail; both leave text without a value and give the one
  // message below, so error is not shown.
  const auto text = text_path ? readFile(*text_path, error) : std::nullopt;
  if (!text) {
    return fail(kExitFailed, "message: the text of message " + args[1] + " (" +
                                 (*base / name).string() + ") cannot be read");
  }
  // A line ends at CR (an LF after it belongs to the line end) or at a lone
  // LF; Ctrl-Z ends the text.
  std::string out, line;
  // Remembers that the last byte was a CR. For the bytes a CR LF LF b, the CR ends line a, the
  // first LF is skipped and clears the flag, the second LF ends an empty line, and b waits for the
  // end.
  bool after_cr = false;
  for (const std::uint8_t b : *text) {
    if (b == 0x1A) break;
    if (b == '\n' && after_cr) {
      after_cr = false;
      continue;
    }
    // Worked out anew for each byte that gets here, so two CRs in a row end two lines and an LF
    // after ordinary text counts as a lone one.
    after_cr = b == '\r';
    if (b == '\r' || b == '\n') {
      // The line end is already off, so printable sees only the text, and the newline added here
      // stays a real one.
      out += printable(line) + "\n";
      line.clear();
    } else {
      line += static_cast<char>(b);
    }
  }
  // A last line without a line end, or one cut by Ctrl-Z, is still printed; an empty rest adds no
  // blank line.
  if (!line.empty()) out += printable(line) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  // A message shown in full can still exit with 1 here, when Headers.Dat ends in a partial record.
  return partialCheck("message", *loaded, records::MessageHeader::kSize);
}

int runRequests(const Arguments& args) {
  if (helpAsked(args, kRequestsHelp)) return 0;
  if (args.size() != 1) return fail(kExitBadInput, "requests: give one DIR");
  int code = 0;
  // DIR needs no test of its own here: loadRecords is given it directly and refuses a
  // non-directory.
  auto loaded =
      loadRecords("requests", args[0], "Brackvel.Dat", records::RequestRecord::kSize, code);
  if (!loaded) return code;
  Table table({"#", "Requester", "Artist", "Title"});
  // Counts whole records in file order, so number 1 is the oldest request; it is not read from the
  // record.
  std::size_t number = 0;
  for (const auto& bytes : loaded->file.records) {
    const auto r = recordFromBytes<records::RequestRecord>(bytes);
    table.addRow({std::to_string(++number), printable(r.requester()), printable(r.artist()),
                  printable(r.title())});
  }
  table.print(stdout);
  std::fflush(stdout);
  return partialCheck("requests", *loaded, records::RequestRecord::kSize);
}

int runArtists(const Arguments& args) {
  if (helpAsked(args, kArtistsHelp)) return 0;
  if (args.size() != 1) return fail(kExitBadInput, "artists: give one DIR");
  int code = 0;
  auto loaded = loadRecords("artists", args[0], "Brackvel.Cnf", records::ArtistRecord::kSize, code);
  if (!loaded) return code;
  Table table({"#", "Name", "Group", "Motto"});
  std::size_t number = 0;
  // New records stand last in the file, so walking backwards puts the newest first: of three, the
  // third is shown as 1 and the first as 3.
  for (auto it = loaded->file.records.rbegin(); it != loaded->file.records.rend(); ++it) {
    const auto a = recordFromBytes<records::ArtistRecord>(*it);
    table.addRow({std::to_string(++number), printable(a.name()), printable(a.group()),
                  printable(a.quote())});
  }
  table.print(stdout);
  std::fflush(stdout);
  return partialCheck("artists", *loaded, records::ArtistRecord::kSize);
}

}  // namespace tools
