// A whole local call: the sysop at the local keyboard (a pty) registers as
// an artist, requests a picture from one artist and from all, reads the
// bulletin, lists the artists and quits. Every file the call writes is then
// compared byte for byte with records built here from the documented
// offsets, not with the door's own record types.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/record_fields.h"
#include "bbs_tree.h"
#include "pty_driver.h"
#include "records/node_files.h"
#include "support/event_wait.h"

namespace {

namespace fs = std::filesystem;
using e2e::artistRecord;
using e2e::Bytes;
using e2e::readBytes;
using e2e::requestRecord;
using e2e::textBytes;
using e2e::writeBytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

const std::string kCaller = "Ada Lovelace";
const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::string kPausePrompt = "(Pause)...Space to Resume:";
const std::string kDetailPrompt = ":";
const std::string kTitlePrompt = "Which ascii do you need (1 line)? ... :";
const std::string kSavePrompt = "Do you want to save the request (y/N)?";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names in a directory, upper-cased: DOS names are found whatever their case.
std::set<std::string> dosNames(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(upper(entry.path().filename().string()));
  }
  return names;
}

// The file of that DOS name in the directory, whatever its letter case.
fs::path dosFile(const fs::path& dir, const std::string& name) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (upper(entry.path().filename().string()) == upper(name)) return entry.path();
  }
  return dir / name;
}

// MessageHeader: to, from, subject (30 each) at 0, 31, 62; date (24) at 93;
// auxText (24) at 118; number at 143; mark bytes at 147.
Bytes messageHeader(const std::string& to, const std::string& from, const std::string& date,
                    std::int32_t number) {
  Bytes h(150);
  base::putString<30>(h, 0, to);
  base::putString<30>(h, 31, from);
  base::putString<30>(h, 62, "BrackvelArtDesk v1.0");
  base::putString<24>(h, 93, date);
  base::putString<24>(h, 118, "No");
  base::putInt32(h, 143, number);
  h[147] = '*';
  h[148] = ' ';
  h[149] = ' ';
  return h;
}

// "Mon Jan 05 13:07:09 1998": day and month names from the DOS tables,
// then day, time and year as digits.
bool isDateStamp(const std::string& s) {
  static const std::set<std::string> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const std::set<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 24) return false;
  const std::string shape = "ddd mmm 99 99:99:99 9999";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
    if (shape[i] == '9' ? !digit : shape[i] != 'd' && shape[i] != 'm' && s[i] != shape[i]) {
      return false;
    }
  }
  auto number = [&](std::size_t at) { return std::stoi(s.substr(at, 2)); };
  return days.contains(s.substr(0, 3)) && months.contains(s.substr(4, 3)) && number(8) >= 1 &&
         number(8) <= 31 && number(11) <= 23 && number(14) <= 59 && number(17) <= 59;
}

std::string fit(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

std::string bulletinRow(const std::string& requester, const std::string& artist,
                        const std::string& title) {
  return "|@X03 " + fit(requester, 18) + "@X01 |@X03 " + fit(artist, 18) + "@X01 |@X03 " +
         fit(title, 33) + " @X01|";
}

std::vector<std::string> messageText(const std::string& title,
                                     const std::vector<std::string>& details) {
  std::vector<std::string> lines = {"You have received an ascii request from " + kCaller + ".", "",
                                    "Request: " + title, "", "Details about the request:"};
  lines.insert(lines.end(), details.begin(), details.end());
  lines.emplace_back();  // the empty line that ended the details
  return lines;
}

// A temporary BBS tree as drive C:: CONFIG.1 in C:\BBS, QVDOOR.1 and the
// roster and log in C:\DOOR, the message base in C:\MSG\Msgbase. The door
// runs in C:\DESK, which holds the display files (and gets the bulletin).
class LocalCall : public testing::Test {
 protected:
  void SetUp() override {
    root_ = e2e::makeCallTree("call");
    ASSERT_FALSE(root_.empty());
    writeBytes(root_ / "BBS/CONFIG.1", e2e::recordBytes(e2e::callConfig()));

    records::DoorInfo info = e2e::callDoorInfo(kCaller);
    info.setCallerDetail("Analytical Engine");
    info.setConferenceAccess("ALL");
    info.setSecurityLevel(20);
    info.setUploadCount(1);
    info.setDownloadCount(2);
    info.setUploadAmount(100.0);
    info.setDownloadAmount(200.0);
    info.setLocalMode(true);
    door_info_ = e2e::recordBytes(info);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);

    const std::vector<std::pair<std::string, std::string>> screens = {
        {"Brackvel.Pcb", "@X0F-= The test desk =-@X07"},
        {"Brackvel.Hdr", "@X0FThe last requests@X07"},
        {"Brackvel.Art", "@X0FOur artists@X07"},
        {"Brackvel.Req", "@X0FWho shall draw it?@X07"},
        {"brackvel.sub", "@X0FJoin the artists@X07"},
    };
    for (const auto& [name, line] : screens) writeBytes(root_ / "DESK" / name, textBytes({line}));
  }

  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  // `prefix`: a command that runs the door (as another user).
  e2e::PtyDriver startDoor(const std::string& node_argument,
                           const std::vector<std::string>& prefix = {}, int rows = 25) {
    std::vector<std::string> env = {"ARTDESK_CONSOLE=stdio", "ARTDESK_DRIVE_C=" + root_.string(),
                                    "ARTDESK_SCREEN_DUMP=" + (root_ / "screen.txt").string(),
                                    "SYSTEM=C:\\BBS", "TERM=xterm"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) env.push_back(std::string(pass) + "=" + v);
    }
    // Rows 1 and 2 are the status bar, whose clock runs by itself.
    std::vector<std::string> command = prefix;
    command.push_back(ARTDESK_EXE);
    command.push_back(node_argument);
    const std::string program = command.front();
    command.erase(command.begin());
    return e2e::PtyDriver(program, command, env, root_ / "DESK", root_ / "screen.txt", 2, rows);
  }

  // QVDOOR.1 as written back: the whole record, unchanged but for the
  // seconds left (offset 368).
  void expectDoorInfoWrittenBack() {
    Bytes written = readBytes(root_ / "DOOR/QVDOOR.1");
    ASSERT_EQ(written.size(), 1453u);
    const std::int32_t seconds_left = base::getInt32(written, 368);
    EXPECT_GT(seconds_left, 0);
    EXPECT_LE(seconds_left, 3600);
    base::putInt32(written, 368, 3600);
    EXPECT_EQ(written, door_info_) << "bytes other than secondsLeft changed";
  }

  fs::path root_;
  Bytes door_info_;
};

TEST_F(LocalCall, RegisterRequestReadListQuit) {
  // Two artists registered before this call: Hex first, then Mira.
  const Bytes hex = artistRecord("Hex Wright", "Byte Club", "Less is more");
  const Bytes mira = artistRecord("Mira Quill", "Ink Guild", "Draw every day");
  Bytes roster = hex;
  roster.insert(roster.end(), mira.begin(), mira.end());
  writeBytes(root_ / "DOOR/Brackvel.Cnf", roster);

  auto door = startDoor("1");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));

  // 4: register; the roster now reads 01 Ada, 02 Mira, 03 Hex, 04 all.
  door.type("4\r");
  ASSERT_TRUE(door.waitForPrompt("Artist's Group(s) ...:"));
  EXPECT_NE(door.screen().find("Artist's Name .......: " + kCaller), std::string::npos);
  door.type("Night Owls\r");
  ASSERT_TRUE(door.waitForPrompt("Artist's Wise Quote .:"));
  door.type("Art never sleeps\r");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  EXPECT_NE(door.screen().find("Adding new artist ... Done"), std::string::npos);

  // 1: a request to Mira, with two detail lines.
  door.type("1\r");
  ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-4) >:"));
  door.type("2\r");
  ASSERT_TRUE(door.waitForPrompt(kTitlePrompt));
  EXPECT_NE(door.screen().find("Mira Quill says: 'Draw every day'."), std::string::npos);
  door.type("A lighthouse at dusk\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("Waves below, gulls above\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("Fits in 40 columns\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("\r");
  ASSERT_TRUE(door.waitForPrompt(kSavePrompt));
  door.type("y\r");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  EXPECT_NE(door.screen().find("Updating Request Bulletin ... Done"), std::string::npos);

  // 1 again: a request to all three artists, with one detail line.
  door.type("1\r");
  ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-4) >:"));
  door.type("4\r");
  ASSERT_TRUE(door.waitForPrompt(kTitlePrompt));
  door.type("The door's logo\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("Blue and cyan\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("\r");
  ASSERT_TRUE(door.waitForPrompt(kSavePrompt));
  door.type("Y\r");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));

  // 2: the bulletin, with the newest request last.
  door.type("2\r");
  ASSERT_TRUE(door.waitForPrompt(kPausePrompt));
  EXPECT_NE(door.screen().find("| " + fit(kCaller, 18) + " | " + fit("ALL Artists", 18) +
                               " | The door's logo"),
            std::string::npos);
  door.type(" ");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));

  // 3: the artist list, two to a line.
  door.type("3\r");
  ASSERT_TRUE(door.waitForPrompt(kPausePrompt));
  EXPECT_NE(door.screen().find("  01. " + fit(kCaller, 15) + " " + fit("Night Owls", 15) +
                               "  02. " + fit("Mira Quill", 15) + " Ink Guild\n"),
            std::string::npos);
  EXPECT_NE(door.screen().find("  03. " + fit("Hex Wright", 15) + " Byte Club\n"),
            std::string::npos);
  door.type(" ");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));

  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);

  // The roster: the new artist after the two prepared ones.
  Bytes expected_roster = roster;
  const Bytes ada = artistRecord(kCaller, "Night Owls", "Art never sleeps");
  expected_roster.insert(expected_roster.end(), ada.begin(), ada.end());
  EXPECT_EQ(readBytes(dosFile(root_ / "DOOR", "Brackvel.Cnf")), expected_roster);

  // The request log: both requests, oldest first.
  Bytes expected_log = requestRecord(kCaller, "Mira Quill", "A lighthouse at dusk");
  const Bytes all = requestRecord(kCaller, "ALL Artists", "The door's logo");
  expected_log.insert(expected_log.end(), all.begin(), all.end());
  EXPECT_EQ(readBytes(dosFile(root_ / "DOOR", "Brackvel.Dat")), expected_log);

  // The bulletin in the current directory: frame, header, one row each.
  EXPECT_EQ(
      readBytes(dosFile(root_ / "DESK", "Brackvel.Bul")),
      textBytes({
          "@X01.-----------------------------------------------------------------------------.",
          "|@X12 Requested by         Artist               Request                           @X01|",
          ")--------------------+--------------------+-----------------------------------(",
          bulletinRow(kCaller, "Mira Quill", "A lighthouse at dusk"),
          bulletinRow(kCaller, "ALL Artists", "The door's logo"),
          "@X01)--------------------+--------------------+-----------------------------------(",
          "`-------------------------------------[@X06BrackvelArtDesk v1.0 - Last "
          "Requests@X01]--'@X07",
      }));
  // Nothing else is left behind there (no temporary message file, no
  // temporary bulletin).
  EXPECT_EQ(dosNames(root_ / "DESK"),
            (std::set<std::string>{"BRACKVEL.PCB", "BRACKVEL.HDR", "BRACKVEL.ART", "BRACKVEL.REQ",
                                   "BRACKVEL.SUB", "BRACKVEL.BUL"}));
  EXPECT_FALSE(fs::exists(dosFile(root_ / "DESK", "tmpmsg.1")));

  // The message base: one message to Mira, then one per artist, newest
  // registration first; each text named after its header's number.
  const fs::path msgbase = root_ / "MSG/Msgbase";
  const std::vector<std::string> addressees = {"Mira Quill", kCaller, "Mira Quill", "Hex Wright"};
  const Bytes headers = readBytes(dosFile(msgbase, "Headers.Dat"));
  ASSERT_EQ(headers.size(), 150 * addressees.size());
  const Bytes to_mira = textBytes(
      messageText("A lighthouse at dusk", {"Waves below, gulls above", "Fits in 40 columns"}));
  const Bytes to_all = textBytes(messageText("The door's logo", {"Blue and cyan"}));
  for (std::size_t i = 0; i < addressees.size(); ++i) {
    const auto number = static_cast<std::int32_t>(i + 1);
    SCOPED_TRACE("message " + std::to_string(number));
    const Bytes header(headers.begin() + static_cast<std::ptrdiff_t>(150 * i),
                       headers.begin() + static_cast<std::ptrdiff_t>(150 * (i + 1)));
    const std::string date(header.begin() + 94, header.begin() + 94 + header[93]);
    EXPECT_TRUE(isDateStamp(date)) << date;
    EXPECT_EQ(header, messageHeader(addressees[i], kCaller, date, number));
    char name[16];
    std::snprintf(name, sizeof name, "%08d.Msg", number);
    EXPECT_EQ(readBytes(dosFile(msgbase, name)), i == 0 ? to_mira : to_all);
  }
  // Besides them only the saves' journal, empty once every save is made.
  EXPECT_EQ(dosNames(msgbase).size(), 2 + addressees.size())
      << "the headers, their journal and four texts";
  EXPECT_EQ(readBytes(dosFile(msgbase, "Headers.Jnl")), Bytes{});

  expectDoorInfoWrittenBack();
}

// The BBS may pass the node as "01": the door reads and writes node 1's
// files, the same ones the kit validated.
TEST_F(LocalCall, NodeWithLeadingZeroUsesNodeOnesFiles) {
  auto door = startDoor("01");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  expectDoorInfoWrittenBack();
}

// A sysop closes registration by making the roster read-only: the menu,
// the artist list and a request still work, and only a registration ends
// the call, with the runtime error of the refused open and the roster as
// it was.
TEST_F(LocalCall, ReadOnlyRosterClosesOnlyRegistration) {
  const Bytes roster = artistRecord("Hex Wright", "Byte Club", "Less is more");
  writeBytes(root_ / "DOOR/Brackvel.Cnf", roster);
  const auto prefix = e2e::otherUserPrefix(root_);
  if (!prefix) GTEST_SKIP() << "needs setpriv to drop root";
  fs::permissions(root_ / "DOOR/Brackvel.Cnf",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  auto door = startDoor("1", *prefix);
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  door.type("3\r");
  ASSERT_TRUE(door.waitForPrompt(kPausePrompt));
  EXPECT_NE(door.screen().find("  01. " + fit("Hex Wright", 15) + " Byte Club"), std::string::npos);
  door.type(" ");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));

  door.type("1\r");
  ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-2) >:"));
  door.type("1\r");
  ASSERT_TRUE(door.waitForPrompt(kTitlePrompt));
  door.type("A cat\r");
  ASSERT_TRUE(door.waitForPrompt(kDetailPrompt));
  door.type("\r");
  ASSERT_TRUE(door.waitForPrompt(kSavePrompt));
  door.type("y\r");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  EXPECT_NE(door.screen().find("Updating Request Bulletin ... Done"), std::string::npos);

  door.type("4\r");
  ASSERT_TRUE(door.waitForPrompt("Artist's Group(s) ...:"));
  door.type("Night Owls\r");
  ASSERT_TRUE(door.waitForPrompt("Artist's Wise Quote .:"));
  door.type("Art never sleeps\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 5);
  EXPECT_NE(door.screen().find("Runtime error 5 at open C:\\DOOR\\Brackvel.Cnf."),
            std::string::npos)
      << door.screen();
  // Below the last screen, once the terminal is the shell's again, the
  // sysop's line with the Linux path of the file (the screen has only its
  // DOS name).
  EXPECT_TRUE(door.outputTail().ends_with(
      "\nRuntime error 5 at open C:\\DOOR\\Brackvel.Cnf. (C:\\DOOR\\Brackvel.Cnf is " +
      (root_ / "DOOR/Brackvel.Cnf").string() + ")\r\n"))
      << door.outputTail();
  EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Cnf"), roster);
  EXPECT_EQ(readBytes(dosFile(root_ / "DOOR", "Brackvel.Dat")),
            requestRecord(kCaller, "Hex Wright", "A cat"));
}

// Keys typed (or pasted) far faster than the door reads them wait in the
// kernel, not in the door: after a flood of megabytes, Alt-X still ends the
// call normally and the door's memory never grew with the flood.
TEST_F(LocalCall, AFloodOfKeysThenAltXEndsTheCall) {
  auto door = startDoor("1");
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  const std::string chunk(64 * 1024, 'x');
  std::size_t flooded = 0;
  // The flood is a size, not a time: the bound only stops a door that takes
  // no keys (a few seconds do under sanitizers on a loaded machine).
  const auto give_up = std::chrono::steady_clock::now() + 2 * test_support::kEventWait;
  while (flooded < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < give_up) {
    flooded += door.typeWhatFits(chunk);
  }
  door.type("\x1bx");  // Alt-X, as a terminal sends it
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  expectDoorInfoWrittenBack();
  // The flood was far larger than what the door may hold; its peak memory
  // stays that of an ordinary call. (Under AddressSanitizer freed memory is
  // held back in quarantine, so the peak there says nothing about a queue.)
  EXPECT_GT(flooded, 1024u * 1024u);
  if (!kAddressSanitizer) {
    EXPECT_LT(door.maxRssKib(), 32 * 1024) << "KiB after a flood of " << flooded << " keys";
  }
}

// In a terminal of 24 rows (most terminals' and ssh sessions' default) the
// door's screen has 24 rows, so the row where prompts and scrolled lines
// land is the last one the sysop sees.
TEST_F(LocalCall, TheScreenTakesTheTerminalsRows) {
  auto door = startDoor("1", {}, 24);
  ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  for (int pass = 0; pass < 12; ++pass) {  // choices that only show the menu again
    door.type(std::string(1, static_cast<char>('6' + pass % 4)) + "\r");
    ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
  }
  const std::string& screen = door.screen();
  EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 23) << screen;
  EXPECT_EQ(screen.rfind('\n', screen.find(kCaller)), std::string::npos)
      << "the status bar is on row 1:\n"
      << screen;
  const std::string last_row = screen.substr(screen.rfind('\n') + 1);
  EXPECT_NE(last_row.find(kMenuPrompt), std::string::npos) << "row 24 holds the prompt:\n"
                                                           << screen;
  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
}

// The BBS hangs up on a door with SIGHUP, then SIGTERM after a few
// seconds. In a local call either ends the call as the sysop's Alt-H does,
// at whatever the door waits for: the door information goes back and the
// exit code is 0.
TEST_F(LocalCall, HangUpSignalsEndTheCallAtEveryWait) {
  std::vector<std::string> long_header;
  for (int i = 1; i <= 30; ++i) long_header.push_back("Header line " + std::to_string(i));
  writeBytes(root_ / "DESK" / "Brackvel.Art", textBytes(long_header));
  const std::string more_prompt = "(Pause)...More(Y/n/ns)?";
  struct Row {
    const char* name;
    std::string keys;  // typed at the menu to reach the wait
    std::string prompt;
    int sig;
  } rows[] = {
      {"the menu, SIGHUP", "", kMenuPrompt, SIGHUP},
      {"the menu, SIGTERM", "", kMenuPrompt, SIGTERM},
      {"a line of input (the title)", "1\r1\r", kTitlePrompt, SIGHUP},
      {"the More prompt", "3\r", more_prompt, SIGTERM},
      {"the Pause prompt", "2\r", kPausePrompt, SIGHUP},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    // The last row's screen must not pass for this door's menu: a signal
    // during start-up ends the program with 128 + the signal instead.
    fs::remove(root_ / "screen.txt");
    auto door = startDoor("1");
    ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
    if (!row.keys.empty()) {
      door.type(row.keys.substr(0, 2));
      if (row.keys.size() > 2) {
        ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-1) >:"));
        door.type(row.keys.substr(2));
      }
      ASSERT_TRUE(door.waitForPrompt(row.prompt));
    }
    door.signal(row.sig);
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), 0);
    expectDoorInfoWrittenBack();
  }
}

// Whatever ends the program, the sysop's terminal is left as the door found
// it: the same modes (cooked, echoing), the full-screen mode left and the
// cursor shown again.
TEST_F(LocalCall, TheTerminalComesBackAfterEveryWayOut) {
  struct Row {
    const char* name;
    std::string keys;    // typed at the menu
    std::string prompt;  // waited for after the keys
    int sig;             // then sent (0: none)
    std::string last_keys;
    int exit_code;
  } rows[] = {
      {"the caller quits", "", kMenuPrompt, 0, "5\r", 0},
      {"the sysop's Alt-X", "", kMenuPrompt, 0, "\x1bx", 0},
      {"SIGHUP", "", kMenuPrompt, SIGHUP, "", 0},
      {"SIGTERM", "", kMenuPrompt, SIGTERM, "", 0},
      {"a crash", "", kMenuPrompt, SIGSEGV, "", 128 + SIGSEGV},
      {"a runtime error (the door directory is gone)", "4\r", "Artist's Group(s) ...:", 0,
       "Crew\rA quote\r", 3},
      {"a fatal start-up screen (no QVDOOR)", "", "", 0, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::create_directories(root_ / "DOOR");
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    if (row.prompt.empty()) fs::remove(root_ / "DOOR/QVDOOR.1");
    fs::remove(root_ / "screen.txt");
    auto door = startDoor("1");
    if (!row.prompt.empty()) {
      ASSERT_TRUE(door.waitForPrompt(kMenuPrompt));
      if (!row.keys.empty()) {
        door.type(row.keys);
        ASSERT_TRUE(door.waitForPrompt(row.prompt));
        fs::remove_all(root_ / "DOOR");
      }
      if (row.sig != 0) door.signal(row.sig);
      if (!row.last_keys.empty()) door.type(row.last_keys);
    }
    ASSERT_TRUE(door.waitForExit());
    EXPECT_EQ(door.exitCode(), row.exit_code);

    const termios before = door.modesAtStart();
    const termios after = door.modesNow();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "local modes (ICANON, ECHO, ISIG)";
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "input modes (ICRNL, IXON)";
    EXPECT_EQ(after.c_oflag, before.c_oflag) << "output modes (OPOST, ONLCR)";
    EXPECT_TRUE((after.c_lflag & ICANON) && (after.c_lflag & ECHO));
    const std::string& out = door.outputTail();
    const std::size_t entered = out.rfind("\x1b[?1049h");
    ASSERT_NE(entered, std::string::npos) << "the door used the full screen";
    const std::size_t left = out.rfind("\x1b[?1049l");
    EXPECT_TRUE(left != std::string::npos && left > entered) << "the full-screen mode is left";
    const std::size_t hidden = out.rfind("\x1b[?25l");
    const std::size_t shown = out.rfind("\x1b[?25h");
    if (hidden != std::string::npos) {
      EXPECT_TRUE(shown != std::string::npos && shown > hidden) << "the cursor is shown";
    }
  }
}

}  // namespace
