// artdesk-sysop messages --jam PATH | message --jam PATH N: a JAM area as
// records::jam::readArea finds it, listed and shown. The three files are
// read under a shared lock of the writers' lock byte, so a post in progress
// is seen whole or not at all; what readArea finds wrong is one line naming
// the file and the offset, after what it read before it, and exit code 1.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"
#include "host/fs.h"
#include "records/jam.h"
#include "tool_support.h"

namespace tools {

namespace {

namespace fs = std::filesystem;
namespace jam = records::jam;

// How long a writer may hold the area's lock before the reader gives up,
// in slices of a second. A post takes milliseconds, but a door holds the
// area's lock while it waits (up to two minutes) for the board's other
// locks in the same save.
constexpr int kLockSliceMs = 1000;
constexpr int kLockSlices = 150;

// The defined attribute bits, as the listing names them.
struct AttributeName {
  std::uint32_t bit;
  const char* name;
};
constexpr AttributeName kAttributeNames[] = {
    {0x00000001, "local"},       {0x00000002, "intransit"},  {0x00000004, "private"},
    {0x00000008, "read"},        {0x00000010, "sent"},       {0x00000020, "killsent"},
    {0x00000040, "archivesent"}, {0x00000080, "hold"},       {0x00000100, "crash"},
    {0x00000200, "immediate"},   {0x00000400, "direct"},     {0x00000800, "gate"},
    {0x00001000, "filereq"},     {0x00002000, "fileattach"}, {0x00004000, "truncfile"},
    {0x00008000, "killfile"},    {0x00010000, "receiptreq"}, {0x00020000, "confirmreq"},
    {0x00040000, "orphan"},      {0x00080000, "encrypt"},    {0x00100000, "compress"},
    {0x00200000, "escaped"},     {0x00400000, "fpu"},        {0x00800000, "typelocal"},
    {0x01000000, "typeecho"},    {0x02000000, "typenet"},    {0x20000000, "nodisp"},
    {0x40000000, "locked"},      {0x80000000, "deleted"},
};

std::string hex32(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08Xh", static_cast<unsigned>(v));
  return text;
}

// The set bits' names joined by `separator`; a bit the format leaves
// undefined as its value in hex.
std::string attributeText(std::uint32_t attribute, const char* separator) {
  std::string out;
  auto add = [&](const std::string& name) { out += (out.empty() ? "" : separator) + name; };
  std::uint32_t named = 0;
  for (const AttributeName& a : kAttributeNames) {
    named |= a.bit;
    if ((attribute & a.bit) != 0) add(a.name);
  }
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((attribute & bit) != 0 && (named & bit) == 0) add(hex32(bit));
  }
  return out.empty() ? "-" : out;
}

// A JAM date: seconds since 1970 of the writer's local wall clock, so its
// fields are those of that count taken as UTC. 0 is a date not set.
std::string jamDate(std::uint32_t seconds) {
  if (seconds == 0) return "-";
  const std::time_t t = seconds;
  std::tm fields{};
  gmtime_r(&t, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

// What a subfield is called where `message` shows it.
std::string subfieldLabel(std::uint16_t type) {
  switch (type) {
    case jam::subfield::kOriginAddress:
      return "Origin";
    case jam::subfield::kDestinationAddress:
      return "Destination";
    case jam::subfield::kSenderName:
      return "From";
    case jam::subfield::kReceiverName:
      return "To";
    case jam::subfield::kMsgId:
      return "MSGID";
    case jam::subfield::kReplyId:
      return "REPLY";
    case jam::subfield::kSubject:
      return "Subject";
    case jam::subfield::kPid:
      return "PID";
    case 8:
      return "Via";
    case 9:
    case 10:
    case 12:
      return "Attached";
    case 11:
      return "Requested";
    case 13:
      return "File list";
    case jam::subfield::kFtsKludge:
      return "Kludge";
    case 2001:
      return "SEEN-BY";
    case 2002:
      return "PATH";
    case 2003:
      return "FLAGS";
    case jam::subfield::kTzUtcInfo:
      return "TZUTC";
    default:
      return "Subfield " + std::to_string(type);
  }
}

struct JamArguments {
  fs::path area;
  Arguments operands;
  TextForm form = TextForm::kUtf8;
};

// --jam PATH, --raw and `count` operands in any order; nothing (and `code`
// set) when they are wrong.
std::optional<JamArguments> jamArguments(const std::string& command, const Arguments& args,
                                         std::size_t count, std::string_view operands, int& code) {
  JamArguments parsed;
  std::optional<std::string> area;
  bool raw = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--jam") {
      if (area || i + 1 >= args.size()) {
        code = fail(kExitBadInput, command + ": give --jam and one area's path");
        return std::nullopt;
      }
      area = args[++i];
    } else if (a == "--raw") {
      raw = true;
    } else if (a.starts_with("--")) {
      code = fail(kExitBadInput, command + ": unknown option '" + shown(a, textFormFor(2)) + "'");
      return std::nullopt;
    } else {
      parsed.operands.push_back(a);
    }
  }
  if (!area || area->empty() || parsed.operands.size() != count) {
    code = fail(kExitBadInput, command + ": give " + std::string(operands));
    return std::nullopt;
  }
  const auto form = stdoutForm(command, raw, code);
  if (!form) return std::nullopt;
  parsed.area = *area;
  parsed.form = *form;
  return parsed;
}

// An open descriptor, closed at the end of its scope.
class OpenFd {
 public:
  OpenFd() = default;
  OpenFd(const OpenFd&) = delete;
  OpenFd& operator=(const OpenFd&) = delete;
  ~OpenFd() {
    if (fd >= 0) host::closeFd(fd);
  }
  int fd = -1;
};

// The path of one of the area's files: PATH and the extension, or, when
// that does not exist, the file of that name in another letter case, as
// the door's file services find it (ARTREQ.JHR for artreq). Nothing (and
// `error`, the path and the reason) when the system will not say.
std::optional<std::string> areaFile(const fs::path& area, std::string_view extension,
                                    std::string& error) {
  const fs::path exact = area.string() + std::string(extension);
  struct stat st {};
  if (lstat(exact.c_str(), &st) == 0) return exact.string();
  if (!nothingThere(errno)) {
    error = "cannot look at " + exact.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const fs::path dir = area.parent_path();
  std::error_code ec;
  const auto found = findEntry(dir.empty() ? fs::path(".") : dir, exact.filename().string(), ec);
  if (ec) {
    error = "cannot read the directory " + (dir.empty() ? fs::path(".") : dir).string() + ": " +
            ec.message();
    return std::nullopt;
  }
  return found ? (dir / found->filename()).string() : exact.string();
}

struct LoadedArea {
  std::string header_path, text_path, index_path;
  jam::Area area;
  std::optional<jam::AreaProblem> problem;

  const std::string& pathOf(std::string_view extension) const {
    if (extension == jam::kTextExtension) return text_path;
    if (extension == jam::kIndexExtension) return index_path;
    return header_path;
  }
};

// The area's three files, read under a shared lock of byte 0 of the .jhr,
// then read strictly. Nothing (and `code` set, one line said) when a file
// cannot be read or the lock is not given in time.
std::optional<LoadedArea> loadArea(const std::string& command, const fs::path& area, int& code) {
  LoadedArea loaded;
  std::string error;
  for (const auto& [path, extension] : {std::pair{&loaded.header_path, jam::kHeaderExtension},
                                        std::pair{&loaded.text_path, jam::kTextExtension},
                                        std::pair{&loaded.index_path, jam::kIndexExtension}}) {
    const auto found = areaFile(area, extension, error);
    if (!found) {
      code = fail(kExitFailed, command + ": " + shown(error, textFormFor(2)));
      return std::nullopt;
    }
    *path = *found;
  }
  const std::string& header_path = loaded.header_path;
  const std::string shown_base = shown(area.string(), textFormFor(2));
  const std::string shown_header = shown(header_path, textFormFor(2));
  struct stat header_status {};
  if (lstat(header_path.c_str(), &header_status) != 0 && nothingThere(errno)) {
    std::string hint;
    const std::string extension = upperCase(area.extension().string());
    for (const std::string_view known : {jam::kHeaderExtension, jam::kTextExtension,
                                         jam::kIndexExtension, jam::kLastReadExtension}) {
      if (extension == upperCase(known)) {
        hint = "; give the area's path without the extension: " +
               shown(fs::path(area).replace_extension().string(), textFormFor(2));
      }
    }
    code = fail(kExitFailed,
                command + ": no JAM area at " + shown_base + " (no " + shown_header + ")" + hint);
    return std::nullopt;
  }
  OpenFd header;
  if (const int err = host::openExisting(header_path, host::OpenMode::Read, header.fd)) {
    code = fail(kExitFailed, command + ": cannot read " + shown_header + ": " + std::strerror(err));
    return std::nullopt;
  }
  int locked = EINTR;
  for (int slice = 0; slice < kLockSlices && locked == EINTR; ++slice) {
    if (slice == 1) {
      note(command + ": waiting for the lock of " + shown_header + ", held by a writer");
    }
    locked =
        host::lockRangeWaiting(header.fd, jam::kLockOffset, jam::kLockLength, false, kLockSliceMs);
  }
  if (locked == EINTR) {
    code = fail(kExitFailed,
                command + ": " + shown_header + ": a writer has held the area's lock for " +
                    std::to_string(kLockSlices * kLockSliceMs / 1000) + " s; try again");
    return std::nullopt;
  }
  if (locked != 0) {
    code =
        fail(kExitFailed, command + ": cannot lock " + shown_header + ": " + std::strerror(locked));
    return std::nullopt;
  }
  std::vector<std::uint8_t> header_bytes;
  for (;;) {
    const std::size_t at = header_bytes.size();
    header_bytes.resize(at + 64 * 1024);
    std::size_t got = 0;
    const int err = host::readFd(header.fd, header_bytes.data() + at, 64 * 1024, got);
    header_bytes.resize(at + got);
    if (err != 0) {
      code =
          fail(kExitFailed, command + ": cannot read " + shown_header + ": " + std::strerror(err));
      return std::nullopt;
    }
    if (got < 64 * 1024) break;
  }
  const auto text_bytes = readFile(loaded.text_path, error);
  const auto index_bytes = text_bytes ? readFile(loaded.index_path, error) : std::nullopt;
  if (!text_bytes || !index_bytes) {
    code = fail(kExitFailed, command + ": " + shown(error, textFormFor(2)));
    return std::nullopt;
  }
  // The lock goes with the descriptor, once everything is read.
  loaded.problem = jam::readArea(header_bytes, *text_bytes, *index_bytes, loaded.area);
  return loaded;
}

// The line for what readArea found wrong; answers exit code 1.
int problemLine(const std::string& command, const LoadedArea& loaded) {
  const jam::AreaProblem& p = *loaded.problem;
  return fail(kExitFailed, command + ": " + shown(loaded.pathOf(p.file), textFormFor(2)) +
                               " at offset " + std::to_string(p.offset) + ": " + p.what);
}

void addLine(std::string& out, std::string_view label, const std::string& shown_value) {
  std::string line(label);
  line += ':';
  line.append(line.size() < 13 ? 13 - line.size() : 1, ' ');
  out += line + shown_value + "\n";
}

}  // namespace

int runJamMessages(const Arguments& args) {
  int code = 0;
  const auto parsed = jamArguments("messages", args, 0, "--jam PATH and nothing else", code);
  if (!parsed) return code;
  const auto loaded = loadArea("messages", parsed->area, code);
  if (!loaded) return code;
  const TextForm form = parsed->form;
  Table table({"#", "Date", "From", "To", "Subject", "Attributes"}, form);
  for (const jam::Message& m : loaded->area.messages) {
    table.addRow({std::to_string(m.number), jamDate(m.header.dateWritten()),
                  shown(m.first(jam::subfield::kSenderName), form),
                  shown(m.first(jam::subfield::kReceiverName), form),
                  shown(m.first(jam::subfield::kSubject), form),
                  attributeText(m.header.attribute(), ",")});
  }
  table.print(stdout);
  std::fflush(stdout);
  if (loaded->problem) return problemLine("messages", *loaded);
  return 0;
}

int runJamMessage(const Arguments& args) {
  int code = 0;
  const auto parsed = jamArguments("message", args, 1, "--jam PATH and N", code);
  if (!parsed) return code;
  const std::string& number_text = parsed->operands[0];
  const auto number = parseInteger(number_text);
  if (!number || *number < 1 || *number > 0xFFFFFFFF) {
    return fail(kExitBadInput,
                "message: '" + shown(number_text, textFormFor(2)) + "' is not a message number");
  }
  const auto loaded = loadArea("message", parsed->area, code);
  if (!loaded) return code;
  const TextForm form = parsed->form;
  const jam::Message* found = nullptr;
  for (const jam::Message& m : loaded->area.messages) {
    if (m.number == *number) found = &m;
  }
  if (found == nullptr) {
    if (loaded->problem) return problemLine("message", *loaded);
    return fail(kExitFailed, "message: no message " + number_text + " in " +
                                 shown(parsed->area.string(), textFormFor(2)));
  }
  const jam::Message& m = *found;
  const jam::MessageHeader& h = m.header;
  std::string out;
  addLine(out, "Number", std::to_string(m.number));
  addLine(out, "Written", jamDate(h.dateWritten()));
  for (const auto& [label, at] : {std::pair{"Received", jam::MessageHeader::kDateReceived},
                                  std::pair{"Processed", jam::MessageHeader::kDateProcessed}}) {
    if (const std::uint32_t date = base::getUint32(h.bytes, at); date != 0) {
      addLine(out, label, jamDate(date));
    }
  }
  // The first sender, receiver and subject stand with the header fields;
  // every other subfield follows in the order stored.
  std::vector<bool> used(m.subfields.size(), false);
  for (const std::uint16_t type :
       {jam::subfield::kSenderName, jam::subfield::kReceiverName, jam::subfield::kSubject}) {
    std::string value;
    for (std::size_t i = 0; i < m.subfields.size(); ++i) {
      if (m.subfields[i].type == type) {
        value = m.subfields[i].data;
        used[i] = true;
        break;
      }
    }
    addLine(out, subfieldLabel(type), shown(value, form));
  }
  addLine(out, "Attributes", attributeText(h.attribute(), " ") + " (" + hex32(h.attribute()) + ")");
  for (const auto& [label, at] : {std::pair{"Reply to", jam::MessageHeader::kReplyTo},
                                  std::pair{"First reply", jam::MessageHeader::kReplyFirst},
                                  std::pair{"Next reply", jam::MessageHeader::kReplyNext},
                                  std::pair{"Times read", jam::MessageHeader::kTimesRead}}) {
    if (const std::uint32_t value = base::getUint32(h.bytes, at); value != 0) {
      addLine(out, label, std::to_string(value));
    }
  }
  for (std::size_t i = 0; i < m.subfields.size(); ++i) {
    if (!used[i])
      addLine(out, subfieldLabel(m.subfields[i].type), shown(m.subfields[i].data, form));
  }
  out += "\n";
  out += shownLines(m.text, form, false);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (loaded->problem) return problemLine("message", *loaded);
  return 0;
}

}  // namespace tools
