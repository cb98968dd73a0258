// door32's options and its plan of a call, as tables: the caller's line,
// where notes go, the node files' fields and the door's settings, decided
// from what door32 found without running anything.
#include "launch/door32_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tool_support.h"

namespace tools {
namespace {

// Calls parseDoor32Options and planDoor32 directly with made-up arguments and findings and
// compares what comes back. Both return a variant: the parsed options or the plan on success, else
// a Refusal with an exit code and one line. The planning tests start from foundWith, a call that
// would succeed, and change the fields they are about, so no drop file, descriptor or door needs
// to exist.
TEST(Door32Options, ParsesOrRefusesWithOneLine) {
  struct Row {
    Arguments args;
    std::string refusal;  // empty: parsed
  };
  const Row rows[] = {
      {{"drop", "--home", "h"}, ""},
      {{"--home", "h", "drop", "--telnet", "--utf8", "--jam", "a", "--jam-only", "--local"}, ""},
      {{"--home"}, "door32: --home needs a directory"},
      {{"drop", "--jam"}, "door32: --jam needs an area's path"},
      {{"drop", "--home", "h", "--bogus"}, "door32: unexpected '--bogus' (see door32 --help)"},
      {{"drop", "other", "--home", "h"}, "door32: unexpected 'other' (see door32 --help)"},
      {{"--home", "h"}, "door32: give the DOOR32.SYS drop file"},
      {{"drop"}, "door32: --home DIR is missing"},
      {{"drop", "--home", ""}, "door32: --home DIR is missing"},
      {{"drop", "--home", "h", "--local", "--stdio"},
       "door32: --local and --stdio exclude each other"},
  };
  for (const Row& row : rows) {
    const auto parsed = parseDoor32Options(row.args);
    std::string line;
    for (const std::string& a : row.args) line += a + " ";
    if (row.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<Door32Options>(parsed)) << line;
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << row.refusal;
      // Refusal is compared as a whole, so a right line with another exit code fails too; the bad
      // options here end in kExitBadInput.
      EXPECT_EQ(std::get<Refusal>(parsed), (Refusal{kExitBadInput, row.refusal}));
    }
  }
  // Index 1 is the row with nearly every option at once; a row put in before it would send the
  // field checks to other arguments. --stdio is left out there because it cannot go with --local.
  const auto all = std::get<Door32Options>(parseDoor32Options(rows[1].args));
  EXPECT_EQ(all.drop, "drop");
  EXPECT_EQ(all.home, "h");
  EXPECT_EQ(all.jam, "a");
  EXPECT_TRUE(all.jam_only && all.telnet && all.utf8 && all.force_local && !all.force_stdio);
}

// A drop file that was read well, an open handle and a door that was found. Tests then change
// single fields, and node 4 turns up again in their expected paths.
Door32Found foundWith(int comm_type, int handle) {
  Door32Found f;
  f.drop_path = "/bbs/DOOR32.SYS";
  f.drop.comm_type = comm_type;
  f.drop.handle = handle;
  f.drop.node = 4;
  f.drop.time_left = 30;
  f.handle_open = true;
  f.door = "/opt/artdesk";
  return f;
}

// The expected choice runs in this order: --local or --stdio decides first, then handle -1 means
// stdio even with comm type 0, then comm type 0 means local, and types 1 and 2 use the handle as
// fd:N. For example type 0 with handle 5 is local, but with -1 it becomes ARTDESK_COM1=stdio.
TEST(Door32Plan, ChoosesTheLineAndWhereNotesGo) {
  struct Row {
    const char* name;
    int comm_type;
    int handle;
    bool force_local, force_stdio, telnet, utf8;
    bool stderr_is_stdout, stderr_is_handle;
    std::vector<std::string> settings;
    bool local;
    // False where stderr leads to the caller: it is the socket of an fd line, or the same as
    // stdout on a stdio line. A local call keeps its notes even with both flags set, as it has no
    // line to spoil.
    bool notes;
  };
  const Row rows[] = {
      {"telnet socket",
       2,
       5,
       false,
       false,
       false,
       false,
       false,
       false,
       {"ARTDESK_COM1=fd:5"},
       false,
       true},
      {"serial with telnet and utf8",
       1,
       5,
       false,
       false,
       true,
       true,
       false,
       false,
       {"ARTDESK_COM1=fd:5,telnet,utf8"},
       false,
       true},
      {"stderr is the socket",
       2,
       5,
       false,
       false,
       false,
       false,
       false,
       true,
       {"ARTDESK_COM1=fd:5"},
       false,
       false},
      {"handle -1 is stdio",
       2,
       -1,
       false,
       false,
       false,
       true,
       false,
       false,
       {"ARTDESK_COM1=stdio,utf8"},
       false,
       true},
      {"stdio with stderr on stdout",
       1,
       -1,
       false,
       false,
       false,
       false,
       true,
       false,
       {"ARTDESK_COM1=stdio"},
       false,
       false},
      {"comm type 0 is local", 0, 5, false, false, true, true, true, true, {}, true, true},
      {"comm type 0 with -1 is stdio",
       0,
       -1,
       false,
       false,
       false,
       false,
       false,
       false,
       {"ARTDESK_COM1=stdio"},
       false,
       true},
      {"--local", 2, -1, true, false, true, false, false, false, {}, true, true},
      {"--stdio",
       0,
       5,
       false,
       true,
       true,
       false,
       false,
       false,
       {"ARTDESK_COM1=stdio,telnet"},
       false,
       true},
  };
  for (const Row& row : rows) {
    Door32Options o;
    o.home = "h";
    o.force_local = row.force_local;
    o.force_stdio = row.force_stdio;
    o.telnet = row.telnet;
    o.utf8 = row.utf8;
    Door32Found f = foundWith(row.comm_type, row.handle);
    f.stderr_is_stdout = row.stderr_is_stdout;
    f.stderr_is_handle = row.stderr_is_handle;
    const auto planned = planDoor32(o, f);
    ASSERT_TRUE(std::holds_alternative<Door32Plan>(planned)) << row.name;
    const Door32Plan& plan = std::get<Door32Plan>(planned);
    EXPECT_EQ(plan.settings, row.settings) << row.name;
    EXPECT_EQ(plan.records.info.localMode(), row.local) << row.name;
    EXPECT_EQ(plan.notes, row.notes) << row.name;
  }
}

TEST(Door32Plan, RefusesAClosedHandleBeforeAMissingDoor) {
  Door32Options o;
  o.home = "h";
  Door32Found f = foundWith(2, 9);
  // Closed handle and missing door are set together so that the order shows: the handle is
  // reported first, as bad input, and the door's absence only once the handle no longer matters,
  // with kExitFailed.
  f.handle_open = false;
  f.door.reset();
  f.door_error = "no door at /x";
  EXPECT_EQ(
      std::get<Refusal>(planDoor32(o, f)),
      (Refusal{kExitBadInput,
               "door32: /bbs/DOOR32.SYS line 2 (the comm handle): descriptor 9 is not open"}));
  // A closed handle does not matter to a call that does not use it.
  f.drop.comm_type = 0;
  EXPECT_EQ(std::get<Refusal>(planDoor32(o, f)), (Refusal{kExitFailed, "door32: no door at /x"}));
  f.door = "/opt/artdesk";
  EXPECT_TRUE(std::holds_alternative<Door32Plan>(planDoor32(o, f)));
}

TEST(Door32Plan, FillsTheNodeFilesFromTheDropFile) {
  struct Row {
    const char* name;
    std::string real_name, alias;
    // 64 bits wide because 3000000000, taken as seconds, must come out as INT32_MAX rather than
    // wrap. The limits are tried from both sides: 1440 minutes give 86400 seconds while 1441 stays
    // 1441 seconds, baud 109 becomes 0 and 110 stays, 115201 drops to 115200, and security 300 is
    // held to 255.
    std::int64_t security, time_left, baud, emulation;
    bool notes;
    std::string caller, detail;
    int level;
    std::int32_t seconds, baud_rate;
    std::string mode;
    std::vector<std::string> notes_first;
  };
  const std::string kSecondsNote =
      "door32: /bbs/DOOR32.SYS line 9 (the minutes left): 1441 is more than a day in minutes; "
      "taken as seconds";
  const Row rows[] = {
      {"alias over real name",
       "Ann Real",
       "annie",
       20,
       30,
       38400,
       1,
       true,
       "annie",
       "Ann Real",
       20,
       1800,
       38400,
       "ANS",
       {}},
      {"no alias",
       "Ann Real",
       "",
       300,
       1440,
       109,
       0,
       true,
       "Ann Real",
       "",
       255,
       86400,
       0,
       "ASC",
       {}},
      {"alias same as name",
       "Bo",
       "Bo",
       255,
       0,
       115201,
       2,
       true,
       "Bo",
       "",
       255,
       0,
       115200,
       "ANS",
       {}},
      {"seconds with a note",
       "C",
       "",
       0,
       1441,
       110,
       0,
       true,
       "C",
       "",
       0,
       1441,
       110,
       "ASC",
       {kSecondsNote}},
      {"seconds, notes off", "C", "", 0, 1441, 0, 0, false, "C", "", 0, 1441, 0, "ASC", {}},
      {"seconds capped", "C", "", 0, 3000000000, 0, 0, false, "C", "", 0, INT32_MAX, 0, "ASC", {}},
  };
  for (const Row& row : rows) {
    Door32Options o;
    o.home = "/srv/door";
    Door32Found f = foundWith(2, 5);
    // The call is a socket one, so stderr being the handle is what switches notes off; a 1441 row
    // must then give no note although the value is still taken as seconds.
    f.stderr_is_handle = !row.notes;
    f.drop.real_name = row.real_name;
    f.drop.alias = row.alias;
    f.drop.security = row.security;
    f.drop.time_left = row.time_left;
    f.drop.baud = row.baud;
    f.drop.emulation = row.emulation;
    f.jam = {{"ARTDESK_JAM=/a"}, {"ARTDESK_JAM_ONLY"}};
    // std::get throws on a Refusal, so a row that is wrongly refused fails the test here.
    const auto plan = std::get<Door32Plan>(planDoor32(o, f));
    const records::DoorInfo& info = plan.records.info;
    EXPECT_EQ(info.callerName().view(), row.caller) << row.name;
    EXPECT_EQ(info.callerDetail().view(), row.detail) << row.name;
    EXPECT_EQ(info.securityLevel(), row.level) << row.name;
    EXPECT_EQ(info.secondsLeft(), row.seconds) << row.name;
    EXPECT_EQ(info.baudRate(), row.baud_rate) << row.name;
    EXPECT_EQ(info.terminalMode().view(), row.mode) << row.name;
    EXPECT_EQ(info.messageDirectory().view(), "C:") << row.name;
    EXPECT_EQ(plan.records.config.doorDirectory().view(), "C:\\nodes\\4") << row.name;
    EXPECT_EQ(plan.notes_first, row.notes_first) << row.name;
    EXPECT_EQ(plan.home, "/srv/door");
    EXPECT_EQ(plan.node, 4);
    EXPECT_EQ(plan.door, "/opt/artdesk");
    // The line's setting comes first, then the JAM settings; names to remove travel separately in
    // cleared.
    EXPECT_EQ(plan.settings, (std::vector<std::string>{"ARTDESK_COM1=fd:5", "ARTDESK_JAM=/a"}));
    EXPECT_EQ(plan.cleared, (std::vector<std::string_view>{"ARTDESK_JAM_ONLY"}));
  }
}

}  // namespace
}  // namespace tools
