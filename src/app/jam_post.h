// Requests as JAM messages: the settings that name the area, and the
// message each addressed artist gets.
//
//   ARTDESK_JAM=/srv/bbs/msgs/artreq      the area (its files without extension)
//   ARTDESK_JAM_ONLY=1                    the board's own Msgbase is not written
//   ARTDESK_JAM_ADDRESS=2:250/1           echomail from this address...
//   ARTDESK_JAM_ORIGIN=The Ink Well BBS   ...with this name in its origin line
//
// A local message (no address) carries SENDERNAME (the requester),
// RECEIVERNAME (the artist), SUBJECT (the request's title), the kludge
// "CHRS: IBMPC 2" (the text is CP437, stored as typed) and TZUTCINFO, with
// LOCAL and TYPELOCAL set; its text is the composed request with a CR
// ending each line. An echomail message adds OADDRESS, MSGID and PID and
// ends its text with a tear line and an origin line, with LOCAL and
// TYPEECHO set, so that a tosser exports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jam_area.h"
#include "app/request_log.h"
#include "dos/clock.h"

namespace app {

inline constexpr std::string_view kJamProgram = "BrackvelArtDesk 1.0";
inline constexpr std::string_view kDefaultOriginName = "BrackvelArtDesk";

struct JamSettings {
  std::string area;         // the files' path without extension
  bool only = false;        // the board's own base is not written
  std::string address;      // "" for a local area, else the origin address
  std::string origin_name;  // the origin line's board name
};

// The settings as the environment gives them; nothing when ARTDESK_JAM is
// unset. They have been checked at start-up (checkJamSettings).
std::optional<JamSettings> jamSettings();

// One line for each JAM setting the door does not accept (the setting,
// what is wrong, what it accepts), as the stand-in's own check has them.
std::vector<std::string> checkJamSettings();

// A JAM date: the local date and time as a count of seconds since 1970,
// which is how JAM keeps the times of messages written where it lives.
std::uint32_t jamDate(const dos::DosDate& date, const dos::DosTime& time);

// TZUTCINFO's text for an offset from UTC: "0100" an hour east, "-0500"
// five hours west, "0000" at UTC.
std::string utcOffsetText(std::int32_t offset_seconds);

// The serial of a MSGID of the address ("2:250/1 6b3a90a6" gives 6B3A90A6h
// for "2:250/1"); nothing for another address's or one that is not
// "ADDRESS SERIAL" with 8 hexadecimal digits.
std::optional<std::uint32_t> msgIdSerial(std::string_view msgid, std::string_view address);

// A serials file (a MSGID per line, each the last given for its address,
// CR LF after each): the address's last serial, nothing when no line is a
// MSGID of the address.
std::optional<std::uint32_t> lastSerialIn(std::string_view file, std::string_view address);
// The file with the address's line giving `last` (added when missing);
// the other addresses' lines stay, in order; lines that are no MSGID go.
std::string withLastSerial(std::string_view file, std::string_view address, std::uint32_t last);

// The first of `count` new serials: one past `taken` (the last given,
// when known), never below `date` (a serial from the time, as echomail
// expects them, unique for years). Serials that would run past FFFFFFFFh
// start from the time again.
std::uint32_t firstSerial(std::optional<std::uint32_t> taken, std::uint32_t date,
                          std::uint32_t count);

// The messages of a request, one per addressed artist (`messages`, in
// posting order), with `text` the composed request (CR LF line ends, as
// the temporary message file has it). `serial` is the first MSGID serial
// (echomail only).
std::vector<JamMessage> jamMessages(const std::vector<RequestRecord>& messages,
                                    std::string_view text, const JamSettings& settings,
                                    std::uint32_t date, std::int32_t utc_offset_seconds,
                                    std::uint32_t serial);

}  // namespace app
