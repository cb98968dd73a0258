/*
 * Turns the environment's JAM settings, the request records and the composed text into the
 * JamMessage values that an area can append. jamSettings reads the settings leniently, while
 * checkJamSettings reads the same variables again and words what is wrong with them. The serial
 * functions work on the contents of a serials file passed in as text: lastSerialIn finds what was
 * given, firstSerial picks where the next run starts and withLastSerial makes the new contents.
 * jamMessages then numbers its messages upwards from the serial it is handed. Apart from the
 * environment and one directory test nothing here reads the system, and nothing is written, so
 * locking and saving are up to the caller.
 */
#include "app/jam_post.h"

#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "dos/files.h"
#include "dos/program.h"

namespace app {

namespace {

namespace jam = records::jam;

constexpr std::string_view kAreaVariable = "ARTDESK_JAM";
constexpr std::string_view kOnlyVariable = "ARTDESK_JAM_ONLY";
constexpr std::string_view kAddressVariable = "ARTDESK_JAM_ADDRESS";
constexpr std::string_view kOriginVariable = "ARTDESK_JAM_ORIGIN";
constexpr std::string_view kCharsetKludge = "CHRS: IBMPC 2";
constexpr std::size_t kLongestOriginLine = 79;
constexpr std::size_t kLongestOriginName = 60;

// An empty answer counts as not set throughout the functions below.
std::string setting(std::string_view name) { return dos::environment(name); }

// Only tests for a to z and converts nothing; parseAddress passes each character through lower
// first, so that capitals are accepted too.
bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithNoCase(std::string_view text, std::string_view tail) {
  // Without this test a text shorter than the tail would put the start of the comparison before
  // its first character.
  if (text.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), text.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char a, char b) { return lower(a) == lower(b); });
}

// A decimal number 0..65535 taking all of `text`.
std::optional<std::uint32_t> addressPart(std::string_view text) {
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is no digit, so the end must be compared as well:
  // "12x" would otherwise pass as 12. For an unsigned value it takes no sign and no leading blank,
  // so "-1" and " 1" are refused too.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 65535) {
    return std::nullopt;
  }
  return v;
}

// zone:net/node[.point][@domain] with zone from 1, as FidoNet writes it;
// answers it as the messages show it (a point 0 left out), or nothing.
std::optional<std::string> parseAddress(std::string_view text) {
  std::string_view domain;
  // The domain comes off first, because it may hold dots of its own that would be taken for the
  // start of a point.
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    domain = text.substr(at + 1);
    text = text.substr(0, at);
    if (domain.empty() || domain.size() > 20 ||
        !std::all_of(domain.begin(), domain.end(), [](char c) {
          return asciiLower(lower(c)) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        })) {
      return std::nullopt;
    }
  }
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return std::nullopt;
  }
  // The search starts at the slash, so a dot further left stays in the zone or net part and makes
  // addressPart refuse it.
  const std::size_t dot = text.find('.', slash);
  const auto zone = addressPart(text.substr(0, colon));
  const auto net = addressPart(text.substr(colon + 1, slash - colon - 1));
  const auto node = addressPart(text.substr(
      slash + 1, dot == std::string_view::npos ? std::string_view::npos : dot - slash - 1));
  // A missing point counts as 0, while a dot with nothing after it ("2:250/1.") goes through
  // addressPart and is refused.
  const auto point = dot == std::string_view::npos ? std::optional<std::uint32_t>(0)
                                                   : addressPart(text.substr(dot + 1));
  if (!zone || *zone == 0 || !net || !node || !point) return std::nullopt;
  // Building the text from the numbers drops leading zeros: "02:0250/01.0" comes out as "2:250/1".
  // msgIdSerial compares addresses character by character, so the same address must not appear in
  // two spellings.
  std::string out =
      std::to_string(*zone) + ":" + std::to_string(*net) + "/" + std::to_string(*node);
  if (*point != 0) out += "." + std::to_string(*point);
  if (!domain.empty()) out += "@" + std::string(domain);
  return out;
}

std::string withoutDomain(std::string_view address) {
  return std::string(address.substr(0, address.find('@')));
}

// Fills the digits from the right, four bits at a time, and keeps leading zeros: 255 gives
// "000000ff". The width matters, since msgIdSerial accepts exactly eight digits.
std::string hexSerial(std::uint32_t v) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return s;
}

std::string line(std::string_view name, std::string_view problem, std::string_view accepts) {
  return std::string(name) + ": " + std::string(problem) + "; accepts " + std::string(accepts);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the year's end, where it shifts no other month. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2 ? 1 : 0;
  // Division rounds towards zero, so 399 is taken off a negative year to keep yoe within 0 to 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

jam::Subfield field(std::uint16_t type, std::string_view data) {
  // A longest length of 0 stands for no limit, and the data is then kept whole; otherwise anything
  // beyond the limit is cut off.
  const std::size_t longest = jam::longestSubfield(type);
  return {type, std::string(longest == 0 ? data : data.substr(0, longest))};
}

}  // namespace

// The area decides whether there are settings at all: without it the other variables are not even
// read.
std::optional<JamSettings> jamSettings() {
  JamSettings s;
  s.area = setting(kAreaVariable);
  if (s.area.empty()) return std::nullopt;
  s.only = setting(kOnlyVariable) == "1";
  if (const std::string address = setting(kAddressVariable); !address.empty()) {
    // An address that does not parse becomes empty, which jamMessages treats as no address, so the
    // messages are made as local ones. The complaint about it comes from checkJamSettings.
    s.address = parseAddress(address).value_or("");
  }
  s.origin_name = setting(kOriginVariable);
  if (s.origin_name.empty()) s.origin_name = kDefaultOriginName;
  return s;
}

// Answers one line for each problem, and an empty list when there is none. The tests for one
// variable form a chain, so each variable adds at most one line, but a problem with one does not
// keep the others from being tested.
std::vector<std::string> checkJamSettings() {
  std::vector<std::string> problems;
  const std::string area = setting(kAreaVariable);
  constexpr std::string_view kAreaAccepts =
      "the path of a JAM area without its extension (/srv/bbs/msgs/artreq), in a directory that "
      "exists";
  if (!area.empty()) {
    bool bad_extension = false;
    for (const std::string_view ext : {jam::kHeaderExtension, jam::kTextExtension,
                                       jam::kIndexExtension, jam::kLastReadExtension}) {
      bad_extension = bad_extension || endsWithNoCase(area, ext);
    }
    const std::size_t slash = area.rfind('/');
    // A bare name lies in the current directory, and "/artreq" in the root, where cutting at the
    // slash would leave an empty path.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : area.substr(0, slash);
    std::uint16_t attributes = 0;
    if (bad_extension) {
      problems.push_back(line(kAreaVariable, base::quoted(area) + " ends in a JAM file's extension",
                              kAreaAccepts));
    } else if (area.back() == '/') {
      problems.push_back(
          line(kAreaVariable, base::quoted(area) + " names a directory", kAreaAccepts));
    } else if (dos::getAttributes(directory, attributes) != dos::error::kNone ||
               (attributes & dos::attribute::kDirectory) == 0) {
      problems.push_back(line(kAreaVariable,
                              "the directory " + base::quoted(directory) + " does not exist",
                              kAreaAccepts));
    }
  }
  const std::string only = setting(kOnlyVariable);
  if (!only.empty() && only != "0" && only != "1") {
    problems.push_back(line(kOnlyVariable, base::quoted(only) + " is neither 0 nor 1",
                            "1 (post into the JAM area only) or 0 (also the board's own base)"));
  } else if (only == "1" && area.empty()) {
    problems.push_back(
        line(kOnlyVariable, "'1' without ARTDESK_JAM", "1 only together with ARTDESK_JAM"));
  }
  const std::string address = setting(kAddressVariable);
  constexpr std::string_view kAddressAccepts =
      "a FidoNet address ZONE:NET/NODE[.POINT][@DOMAIN] such as 2:250/1, with ARTDESK_JAM";
  if (!address.empty()) {
    if (!parseAddress(address)) {
      problems.push_back(
          line(kAddressVariable, base::quoted(address) + " is not an address", kAddressAccepts));
    } else if (area.empty()) {
      problems.push_back(
          line(kAddressVariable, base::quoted(address) + " without ARTDESK_JAM", kAddressAccepts));
    }
  }
  const std::string origin = setting(kOriginVariable);
  constexpr std::string_view kOriginAccepts =
      "a board name of printable ASCII, at most 60 characters, with ARTDESK_JAM_ADDRESS";
  if (!origin.empty()) {
    const bool printable = std::all_of(origin.begin(), origin.end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (!printable || origin.size() > kLongestOriginName) {
      problems.push_back(
          line(kOriginVariable, base::quoted(origin) + " is not such a name", kOriginAccepts));
    } else if (address.empty()) {
      problems.push_back(
          line(kOriginVariable, base::quoted(origin) + " without an address", kOriginAccepts));
    }
  }
  return problems;
}

// Seconds since 1970 of the date and time as given, with no time zone applied; anything before
// 1970 gives 0 instead of wrapping to a huge unsigned value.
std::uint32_t jamDate(const dos::DosDate& date, const dos::DosTime& time) {
  const std::int64_t seconds = daysFromCivil(date.year, date.month, date.day) * 86400 +
                               time.hour * 3600 + time.minute * 60 + time.second;
  return seconds < 0 ? 0 : static_cast<std::uint32_t>(seconds);
}

// The sign is taken off before dividing and put back in front, and a positive offset gets no plus:
// 7200 gives "0200", -12600 is 210 minutes and gives "-0330".
std::string utcOffsetText(std::int32_t offset_seconds) {
  const std::int32_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  const std::string hhmm = base::twoDigits(static_cast<std::uint16_t>(minutes / 60 % 100)) +
                           base::twoDigits(static_cast<std::uint16_t>(minutes % 60));
  return offset_seconds < 0 ? "-" + hhmm : hhmm;
}

// Splits at the last blank and wants the part before it to equal the address exactly, domain and
// point included. For "2:250/1 6b3a90a6" the address "2:250/1" gets 0x6b3a90a6, while "2:250/1.1"
// gets nothing. Digits in capitals are read too.
std::optional<std::uint32_t> msgIdSerial(std::string_view msgid, std::string_view address) {
  const std::size_t blank = msgid.rfind(' ');
  if (blank == std::string_view::npos || msgid.substr(0, blank) != address) return std::nullopt;
  const std::string_view serial_text = msgid.substr(blank + 1);
  std::uint32_t serial = 0;
  const auto [end, ec] =
      std::from_chars(serial_text.data(), serial_text.data() + serial_text.size(), serial, 16);
  if (serial_text.size() != 8 || ec != std::errc() || end != serial_text.data() + 8) {
    return std::nullopt;
  }
  return serial;
}

namespace {

// The file's lines without their line ends.
std::vector<std::string_view> linesOf(std::string_view file) {
  // The views point into `file`, so its characters must outlive them. A line end at the very end
  // adds no empty line, but blank lines in between are kept as empty views.
  std::vector<std::string_view> lines;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    file = end == std::string_view::npos ? std::string_view() : file.substr(end + 1);
  }
  return lines;
}

// A line of a serials file: some address, a blank, 8 hexadecimal digits.
bool isMsgIdLine(std::string_view line) {
  const std::size_t blank = line.rfind(' ');
  // The line's own beginning serves as the address to compare with, so only the serial's form is
  // really tested; a blank in first place would mean an empty address.
  return blank != std::string_view::npos && blank != 0 &&
         msgIdSerial(line, line.substr(0, blank)).has_value();
}

}  // namespace

// Takes the highest serial, compared as a number, when several lines name the address, so neither
// their order nor a stale double matters.
std::optional<std::uint32_t> lastSerialIn(std::string_view file, std::string_view address) {
  std::optional<std::uint32_t> last;
  for (const std::string_view line : linesOf(file)) {
    if (const auto serial = msgIdSerial(line, address); serial && (!last || *serial > *last)) {
      last = serial;
    }
  }
  return last;
}

// The first line of the address is replaced where it stands, further ones are dropped, and a new
// one goes at the end when there was none. Lines of other addresses keep their text, but lines not
// of the serial form are lost. `last` is written as given, even if the file held a higher one.
std::string withLastSerial(std::string_view file, std::string_view address, std::uint32_t last) {
  std::string out;
  const std::string own = std::string(address) + " " + hexSerial(last);
  bool written = false;
  for (const std::string_view line : linesOf(file)) {
    if (!isMsgIdLine(line)) continue;
    if (msgIdSerial(line, address)) {
      if (written) continue;
      out.append(own);
      written = true;
    } else {
      out.append(line);
    }
    out.append("\r\n");
  }
  if (!written) out.append(own).append("\r\n");
  return out;
}

std::uint32_t firstSerial(std::optional<std::uint32_t> taken, std::uint32_t date,
                          std::uint32_t count) {
  std::uint32_t first = date;
  // A last serial of 0xFFFFFFFF has no successor, as adding 1 would wrap to 0. With date 100, a
  // taken 104 gives 105, while a taken 50 leaves 100.
  if (taken && *taken != 0xFFFFFFFF && *taken + 1 > first) first = *taken + 1;
  const std::uint32_t room = 0xFFFFFFFF - first;
  // Compares count - 1 with the room left instead of adding, which could wrap: from 0xFFFFFFFE the
  // room is 1, so two serials fit and three fall back to date. A count of 0 is tested first
  // because 0 - 1 would wrap as well.
  return count == 0 || count - 1 <= room ? first : date;
}

// Makes one message per record, in their order, all with the same body. With an address set, n
// records use the serials from `serial` to serial + n - 1, so the caller must have taken that
// many; without one no serial is used.
std::vector<JamMessage> jamMessages(const std::vector<RequestRecord>& messages,
                                    std::string_view text, const JamSettings& settings,
                                    std::uint32_t date, std::int32_t utc_offset_seconds,
                                    std::uint32_t serial) {
  // The composed lines, each ended by a CR as JAM texts have it.
  std::string body;
  body.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR and LF pair is shortened to the CR; either of them alone is copied as it stands.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      body += '\r';
      ++i;
    } else {
      body += text[i];
    }
  }
  const bool echo = !settings.address.empty();
  if (echo) {
    const std::string address = withoutDomain(settings.address);
    // The origin line without its name, to measure what is left for the name. For 2:250/1 the
    // frame is 21 characters, which leaves 58 of 79, so a name of 60 loses its last two. The name
    // is cut rather than the address.
    const std::string frame = " * Origin:  (" + address + ")";
    const std::size_t room =
        kLongestOriginLine > frame.size() ? kLongestOriginLine - frame.size() : 0;
    body += "--- " + std::string(kJamProgram) + "\r";
    body += " * Origin: " + settings.origin_name.substr(0, room) + " (" + address + ")\r";
  }
  std::vector<JamMessage> out;
  for (const RequestRecord& r : messages) {
    JamMessage m;
    m.date_written = date;
    m.text = body;
    if (echo) {
      // The MSGID carries the address with its domain, unlike the origin line. The same string
      // feeds the CRC and the subfield, so the two agree.
      const std::string msgid = settings.address + " " + hexSerial(serial++);
      m.attribute = jam::attribute::kLocal | jam::attribute::kTypeEcho;
      m.msgid_crc = jam::crc(msgid);
      m.subfields.push_back(field(jam::subfield::kOriginAddress, settings.address));
      m.subfields.push_back(field(jam::subfield::kMsgId, msgid));
    } else {
      m.attribute = jam::attribute::kLocal | jam::attribute::kTypeLocal;
    }
    m.subfields.push_back(field(jam::subfield::kSenderName, r.requester().view()));
    m.subfields.push_back(field(jam::subfield::kReceiverName, r.artist().view()));
    m.subfields.push_back(field(jam::subfield::kSubject, r.title().view()));
    if (echo) m.subfields.push_back(field(jam::subfield::kPid, kJamProgram));
    m.subfields.push_back(field(jam::subfield::kFtsKludge, kCharsetKludge));
    m.subfields.push_back(field(jam::subfield::kTzUtcInfo, utcOffsetText(utc_offset_seconds)));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace app
