// artdesk-sysop messages | message | requests | artists: what the door
// wrote, read strictly. Every whole record is listed; a trailing partial
// record (a file cut short, or not one of these files) is reported with
// its offset and makes the exit code 1. A file that does not exist yet is
// an empty list; one the system will not let this user look at is one line
// with the path and the reason, and exit code 1, never an empty list.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

// Every reader's help ends with this.
constexpr const char* kTextNote =
    "\n"
    "The texts are the door's CP437 bytes. On a terminal, or in a UTF-8 locale, they\n"
    "are shown as UTF-8; else bytes from 80h up are shown as \\xNN. Either way every\n"
    "control byte (00h-1Fh, 7Fh) is shown as \\xNN, so a stored text cannot act on\n"
    "the terminal. --raw writes the stored bytes as they are, for a file or a pipe;\n"
    "it is refused when stdout is a terminal.\n";

constexpr const char* kMessagesHelp =
    "usage: artdesk-sysop messages DIR [--raw]\n"
    "       artdesk-sysop messages --jam PATH [--raw]\n"
    "Lists the message base DIR/Msgbase/Headers.Dat (names in any letter case) in\n"
    "file order: number, to, from, subject, date and the mark bytes. DIR is the\n"
    "message directory of QVDOOR (the home of artdesk-sysop door32).\n"
    "With --jam, lists the JAM area PATH instead (its files without the extension,\n"
    "PATH.jhr, PATH.jdt and PATH.jdx) in number order: number, date written, from,\n"
    "to, subject and the attributes (local, typeecho, deleted, ...).\n";
constexpr const char* kMessageHelp =
    "usage: artdesk-sysop message DIR N [--raw]\n"
    "       artdesk-sysop message --jam PATH N [--raw]\n"
    "Prints the text of message N of DIR/Msgbase (the file NNNNNNNN.Msg named by\n"
    "the header's number), one line a line; the lines end with LF in every form.\n"
    "With --jam, prints message N of the JAM area PATH: its header fields and\n"
    "subfields (addresses, MSGID, PID, kludges, TZUTC), a blank line, then its text,\n"
    "a line for each CR-ended line.\n";
// The help of the two JAM readers ends with this.
constexpr const char* kJamNote =
    "\n"
    "A JAM area is read whole under a shared lock of byte 0 of PATH.jhr, the lock\n"
    "every writer takes, so a post is seen whole or not at all (a writer holding it\n"
    "for 150 s ends the wait, exit 1), and strictly: where the area is not as the\n"
    "format has it (a header outside its file, a subfield past SubfieldLen, a text\n"
    "past PATH.jdt, a receiver CRC or ActiveMsgs that does not match), one line on\n"
    "stderr names the file, the offset and the fault, after what was read before\n"
    "it, and the exit code is 1. A missing area is one line, exit 1. Dates are the\n"
    "writer's local time as JAM stores it (YYYY-MM-DD HH:MM:SS, - when not set).\n"
    "Texts are taken as CP437 whatever a CHRS kludge says.\n";
constexpr const char* kRequestsHelp =
    "usage: artdesk-sysop requests DIR [--raw]\n"
    "Lists the request log DIR/Brackvel.Dat, oldest first (file order): requester,\n"
    "artist and title. DIR is the door directory of CONFIG (the home of door32).\n";
constexpr const char* kArtistsHelp =
    "usage: artdesk-sysop artists DIR [--raw]\n"
    "Lists the artist roster DIR/Brackvel.Cnf newest registration first, numbered\n"
    "as the door numbers them: name, group and motto.\n";

// Answers true (and prints the help) when the arguments ask for it.
bool helpAsked(const Arguments& args, const char* help, const char* more = nullptr) {
  if (std::find(args.begin(), args.end(), "--help") == args.end()) return false;
  std::fputs(help, stdout);
  if (more != nullptr) std::fputs(more, stdout);
  std::fputs(kTextNote, stdout);
  return true;
}

bool jamAsked(const Arguments& args) {
  return std::find(args.begin(), args.end(), "--jam") != args.end();
}

// A reader's arguments: `count` operands and --raw, in any order, and the
// form stdout takes. Nothing (and `code` set) when they are wrong.
struct ReaderArguments {
  Arguments operands;
  TextForm form = TextForm::kUtf8;
};
std::optional<ReaderArguments> readerArguments(const std::string& command, const Arguments& args,
                                               std::size_t count, std::string_view operands,
                                               int& code) {
  ReaderArguments parsed;
  bool raw = false;
  for (const std::string& a : args) {
    if (a == "--raw") {
      raw = true;
    } else if (a.starts_with("--")) {
      code = fail(kExitBadInput, command + ": unknown option '" + a + "'");
      return std::nullopt;
    } else {
      parsed.operands.push_back(a);
    }
  }
  if (parsed.operands.size() != count) {
    code = fail(kExitBadInput, command + ": give " + std::string(operands));
    return std::nullopt;
  }
  const auto form = stdoutForm(command, raw, code);
  if (!form) return std::nullopt;
  parsed.form = *form;
  return parsed;
}

// The path as an error line shows it.
std::string pathText(const fs::path& path) { return shown(path.string(), textFormFor(2)); }

// DIR, a directory the reader may look into. False (and `code` set, one
// line said) when it is none (exit 2) or cannot be looked at (exit 1).
bool checkDirectory(const std::string& command, const fs::path& dir, int& code) {
  std::error_code ec;
  switch (pathKind(dir, ec)) {
    case PathKind::kDirectory:
      return true;
    case PathKind::kUnknown:
      code = fail(kExitFailed, command + ": cannot look at " + pathText(dir) + ": " + ec.message());
      return false;
    case PathKind::kMissing:
    case PathKind::kOther:
      break;
  }
  code = fail(kExitBadInput, command + ": " + pathText(dir) + " is not a directory");
  return false;
}

// The entry of `dir` named `name` (findEntry); nothing, and `code` set with
// one line, when the directory cannot be read (`found` false and `code` 0:
// it is not there).
std::optional<fs::path> lookUp(const std::string& command, const fs::path& dir,
                               std::string_view name, int& code) {
  std::error_code ec;
  auto found = findEntry(dir, name, ec);
  if (ec) {
    code = fail(kExitFailed,
                command + ": cannot read the directory " + pathText(dir) + ": " + ec.message());
  }
  return found;
}

// A record file of the door, found whatever its letter case. `code` is set
// when reading fails; a missing file reads as empty.
struct Loaded {
  fs::path path;
  RecordFile file;
};
std::optional<Loaded> loadRecords(const std::string& command, const fs::path& dir,
                                  std::string_view name, std::size_t record_size, int& code) {
  if (!checkDirectory(command, dir, code)) return std::nullopt;
  Loaded loaded;
  const auto found = lookUp(command, dir, name, code);
  if (code != 0) return std::nullopt;
  loaded.path = found ? *found : dir / name;
  if (!found) return loaded;
  std::string error;
  const auto bytes = readFile(*found, error);
  if (!bytes) {
    code = fail(kExitFailed, command + ": " + shown(error, textFormFor(2)));
    return std::nullopt;
  }
  loaded.file = splitRecords(*bytes, record_size);
  return loaded;
}

// The exit code after the list: 1 and one line when a partial record ended it.
int partialCheck(const std::string& command, const Loaded& loaded, std::size_t record_size) {
  if (!loaded.file.partial_offset) return 0;
  return fail(kExitFailed, command + ": " + loaded.path.string() + ": a partial record at offset " +
                               std::to_string(*loaded.file.partial_offset) + " (" +
                               std::to_string(loaded.file.partial_bytes) + " of " +
                               std::to_string(record_size) + " bytes)");
}

// DIR's message base, found whatever its letter case. Nothing (and `code`
// set, one line said) when DIR or its Msgbase is no directory (exit 2) or
// cannot be looked at (exit 1).
std::optional<fs::path> messageBase(const std::string& command, const fs::path& dir, int& code) {
  if (!checkDirectory(command, dir, code)) return std::nullopt;
  const auto found = lookUp(command, dir, "Msgbase", code);
  if (code != 0) return std::nullopt;
  std::error_code ec;
  const PathKind kind = found ? pathKind(*found, ec) : PathKind::kMissing;
  if (kind == PathKind::kUnknown) {
    code =
        fail(kExitFailed, command + ": cannot look at " + pathText(*found) + ": " + ec.message());
    return std::nullopt;
  }
  if (kind != PathKind::kDirectory) {
    code = fail(kExitBadInput, command + ": " + pathText(dir) + " has no Msgbase");
    return std::nullopt;
  }
  return found;
}

std::string markText(const records::MessageHeader& h, TextForm form) {
  std::string mark;
  for (std::size_t i = 0; i < records::MessageHeader::kMarkByteCount; ++i) mark += h.markByte(i);
  return shown(mark, form);
}

}  // namespace

int runMessages(const Arguments& args) {
  if (helpAsked(args, kMessagesHelp, kJamNote)) return 0;
  if (jamAsked(args)) return runJamMessages(args);
  int code = 0;
  const auto parsed = readerArguments("messages", args, 1, "one DIR (or --jam PATH)", code);
  if (!parsed) return code;
  const TextForm form = parsed->form;
  const auto base = messageBase("messages", parsed->operands[0], code);
  if (!base) return code;
  auto loaded = loadRecords("messages", *base, "Headers.Dat", records::MessageHeader::kSize, code);
  if (!loaded) return code;
  Table table({"#", "To", "From", "Subject", "Date", "Mark"}, form);
  for (const auto& bytes : loaded->file.records) {
    const auto h = recordFromBytes<records::MessageHeader>(bytes);
    table.addRow({std::to_string(h.number()), shown(h.to(), form), shown(h.from(), form),
                  shown(h.subject(), form), shown(h.date(), form), markText(h, form)});
  }
  table.print(stdout);
  std::fflush(stdout);
  return partialCheck("messages", *loaded, records::MessageHeader::kSize);
}

int runMessage(const Arguments& args) {
  if (helpAsked(args, kMessageHelp, kJamNote)) return 0;
  if (jamAsked(args)) return runJamMessage(args);
  int code = 0;
  const auto parsed = readerArguments("message", args, 2, "DIR and N (or --jam PATH and N)", code);
  if (!parsed) return code;
  const TextForm form = parsed->form;
  const fs::path dir = parsed->operands[0];
  const std::string& number_text = parsed->operands[1];
  const auto number = parseInteger(number_text);
  if (!number || *number < 1 || *number > INT32_MAX) {
    return fail(kExitBadInput, "message: '" + number_text + "' is not a message number");
  }
  const auto base = messageBase("message", dir, code);
  if (!base) return code;
  auto loaded = loadRecords("message", *base, "Headers.Dat", records::MessageHeader::kSize, code);
  if (!loaded) return code;
  const auto wanted = static_cast<std::int32_t>(*number);
  const auto header = std::find_if(
      loaded->file.records.begin(), loaded->file.records.end(), [&](const auto& bytes) {
        return recordFromBytes<records::MessageHeader>(bytes).number() == wanted;
      });
  if (header == loaded->file.records.end()) {
    partialCheck("message", *loaded, records::MessageHeader::kSize);
    return fail(kExitFailed, "message: no message " + number_text + " in " + loaded->path.string());
  }
  const std::string name = records::messageFileName(wanted);
  const auto text_path = lookUp("message", *base, name, code);
  if (code != 0) return code;
  std::string error;
  int error_number = ENOENT;
  const auto text = text_path ? readFile(*text_path, error, error_number) : std::nullopt;
  if (!text) {
    return fail(kExitFailed, "message: the text of message " + number_text + " (" +
                                 pathText(text_path ? *text_path : *base / name) +
                                 ") cannot be read: " + std::strerror(error_number));
  }
  const std::string out = shownLines(
      std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), form, true);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return partialCheck("message", *loaded, records::MessageHeader::kSize);
}

int runRequests(const Arguments& args) {
  if (helpAsked(args, kRequestsHelp)) return 0;
  int code = 0;
  const auto parsed = readerArguments("requests", args, 1, "one DIR", code);
  if (!parsed) return code;
  const TextForm form = parsed->form;
  auto loaded = loadRecords("requests", parsed->operands[0], "Brackvel.Dat",
                            records::RequestRecord::kSize, code);
  if (!loaded) return code;
  Table table({"#", "Requester", "Artist", "Title"}, form);
  std::size_t number = 0;
  for (const auto& bytes : loaded->file.records) {
    const auto r = recordFromBytes<records::RequestRecord>(bytes);
    table.addRow({std::to_string(++number), shown(r.requester(), form), shown(r.artist(), form),
                  shown(r.title(), form)});
  }
  table.print(stdout);
  std::fflush(stdout);
  return partialCheck("requests", *loaded, records::RequestRecord::kSize);
}

int runArtists(const Arguments& args) {
  if (helpAsked(args, kArtistsHelp)) return 0;
  int code = 0;
  const auto parsed = readerArguments("artists", args, 1, "one DIR", code);
  if (!parsed) return code;
  const TextForm form = parsed->form;
  auto loaded = loadRecords("artists", parsed->operands[0], "Brackvel.Cnf",
                            records::ArtistRecord::kSize, code);
  if (!loaded) return code;
  Table table({"#", "Name", "Group", "Motto"}, form);
  std::size_t number = 0;
  for (auto it = loaded->file.records.rbegin(); it != loaded->file.records.rend(); ++it) {
    const auto a = recordFromBytes<records::ArtistRecord>(*it);
    table.addRow({std::to_string(++number), shown(a.name(), form), shown(a.group(), form),
                  shown(a.quote(), form)});
  }
  table.print(stdout);
  std::fflush(stdout);
  return partialCheck("artists", *loaded, records::ArtistRecord::kSize);
}

}  // namespace tools
