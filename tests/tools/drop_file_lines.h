// The drop files other than DOOR32.SYS (tool_run.h's DropLines), each as
// its named lines in file order, written as the formats describe them:
// DOOR.SYS in its first (31-line) and later (52-line) form, DORINFOn.DEF
// with or without its 13th line, CHAIN.TXT. The values a test does not
// name are a plausible board's.
//
//   DoorSysLines d;
//   d.graphics = "NG";
//   writeText(dir / "DOOR.SYS", joinLines(d.lines(), "\r\n"));
#pragma once

#include <string>
#include <vector>

namespace tools_test {

// Every value is a string, numbers included, so a test can put malformed or empty text on one line
// and leave the others plausible. Nothing is checked or derived from another field.
struct DoorSysLines {
  std::string port = "COM1:";
  std::string baud = "38400";
  std::string parity = "8";
  std::string node = "1";
  std::string dte_rate = "38400";
  std::string screen = "Y";
  std::string printer = "N";
  std::string page_bell = "Y";
  std::string caller_alarm = "Y";
  std::string name = "Ada Lovelace";
  std::string city = "London, UK";
  std::string home_phone = "555-0100";
  std::string work_phone = "555-0101";
  std::string password = "ENGINE";
  std::string security = "20";
  std::string times_on = "12";
  std::string last_date = "01/01/90";
  // Agrees with minutes below, as 3600 / 60 = 60, but nothing keeps the two in step: a test that
  // changes the time left has to set both, unless it wants them to disagree.
  std::string seconds = "3600";
  std::string minutes = "60";
  std::string graphics = "GR";
  std::string page_length = "23";
  std::string expert = "N";
  std::string conferences = "1";
  std::string conference_exited = "1";
  std::string expiration = "12/31/99";
  std::string user_record = "7";
  std::string protocol = "Z";
  std::string uploads = "0";
  std::string downloads = "3";
  std::string daily_kb = "120";
  std::string daily_kb_limit = "9999";
  // The later form (lines 32..52) is written when `later_form` is set.
  bool later_form = false;
  // From here to messages_left a changed value reaches the file only when later_form is true;
  // setting one alone has no effect.
  std::string birth_date = "12/10/15";
  std::string main_dir = "C:\\BBS\\";
  std::string general_dir = "C:\\BBS\\GEN\\";
  std::string sysop = "The Sysop";
  std::string alias = "";
  std::string next_event = "none";
  std::string error_correcting = "Y";
  std::string ansi_in_ng = "N";
  std::string record_locking = "Y";
  std::string default_colour = "7";
  std::string time_credits = "0";
  std::string last_scan = "01/01/90";
  std::string logon_time = "12:00";
  std::string time_limit = "60";
  std::string files_limit = "0";
  std::string files_today = "0";
  std::string kb_uploaded = "0";
  std::string kb_downloaded = "0";
  std::string comment = "";
  std::string doors_opened = "1";
  std::string messages_left = "0";

  // The format has no keys, so a value is known only by its position. The order of this list is
  // what counts, and a new or moved entry shifts all those after it.
  std::vector<std::string> lines() const {
    std::vector<std::string> l = {
        port,          baud,        parity,       node,     dte_rate,    screen,
        printer,       page_bell,   caller_alarm, name,     city,        home_phone,
        work_phone,    password,    security,     times_on, last_date,   seconds,
        minutes,       graphics,    page_length,  expert,   conferences, conference_exited,
        expiration,    user_record, protocol,     uploads,  downloads,   daily_kb,
        daily_kb_limit};
    // The later form only appends: 31 lines plus these 21 make 52, and the first 31 are the same
    // in both forms.
    if (later_form) {
      l.insert(l.end(),
               {birth_date,   main_dir,         general_dir,   sysop,          alias,
                next_event,   error_correcting, ansi_in_ng,    record_locking, default_colour,
                time_credits, last_scan,        logon_time,    time_limit,     files_limit,
                files_today,  kb_uploaded,      kb_downloaded, comment,        doors_opened,
                messages_left});
    }
    return l;
  }
};

struct DorinfoLines {
  std::string bbs_name = "Analytical Engine BBS";
  std::string sysop_first = "Charles";
  std::string sysop_last = "Babbage";
  std::string port = "COM1";
  // A single line in spite of its commas; it must not be split into several entries.
  std::string settings = "38400 BAUD,N,8,1";
  std::string reserved = "0";
  std::string first_name = "Ada";
  std::string last_name = "Lovelace";
  std::string location = "London, UK";
  std::string graphics = "1";
  std::string security = "20";
  std::string minutes = "60";
  bool fossil_line = true;  // some writers leave line 13 out
  // Ignored when fossil_line is false.
  std::string fossil = "-1";

  // Gives 13 lines by default and 12 with fossil_line off.
  std::vector<std::string> lines() const {
    std::vector<std::string> l = {bbs_name,   sysop_first, sysop_last, port,     settings, reserved,
                                  first_name, last_name,   location,   graphics, security, minutes};
    // Being last, this line can be left out without moving any other.
    if (fossil_line) l.push_back(fossil);
    return l;
  }
};

// There is no optional part: the result has 31 lines whatever the values. That is also the length
// of the short DOOR.SYS, so the number of lines alone does not tell the two apart.
struct ChainLines {
  std::string user_number = "7";
  std::string alias = "Countess";
  std::string real_name = "Ada Lovelace";
  std::string callsign = "";
  std::string age = "36";
  std::string gender = "F";
  std::string gold = "0.00";
  std::string last_login = "01/01/90";
  std::string columns = "80";
  std::string rows = "25";
  std::string security = "20";
  std::string co_sysop = "0";
  std::string sysop = "0";
  std::string ansi = "1";
  std::string remote = "1";
  // Written with decimals, where DoorSysLines has plain "3600" for the same hour; a reader of this
  // format has to accept the fraction.
  std::string seconds = "3600.000";
  std::string text_dir = "/srv/bbs/gfiles/";
  std::string data_dir = "/srv/bbs/data/";
  std::string log = "990101.log";
  std::string net_log = "net.log";
  std::string baud = "38400";
  std::string port = "1";
  std::string bbs_name = "Analytical Engine BBS";
  std::string sysop_name = "Charles Babbage";
  // Seconds since midnight: 12 * 3600 = 43200, the same noon that DoorSysLines writes as "12:00".
  std::string call_time = "43200";
  std::string seconds_on = "120";
  std::string kb_uploaded = "0";
  std::string files_uploaded = "0";
  std::string kb_downloaded = "0";
  std::string files_downloaded = "0";
  std::string line_settings = "8N1";

  std::vector<std::string> lines() const {
    // Builds a fresh vector from the current values on each call, so fields must be set before it
    // is called; later changes do not reach a list already returned.
    return {user_number,  alias,      real_name,   callsign,       age,           gender,
            gold,         last_login, columns,     rows,           security,      co_sysop,
            sysop,        ansi,       remote,      seconds,        text_dir,      data_dir,
            log,          net_log,    baud,        port,           bbs_name,      sysop_name,
            call_time,    seconds_on, kb_uploaded, files_uploaded, kb_downloaded, files_downloaded,
            line_settings};
  }
};

}  // namespace tools_test
