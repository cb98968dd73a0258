// The launchers' options and their plan of a call, as tables: the node, the
// caller's line, where notes go, the node files' fields and the door's
// settings, decided from what the launcher found without running anything.
#include "launch/launch_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "tool_support.h"

namespace tools {
namespace {

// A row without a refusal needs just a successful parse. The values a parse gives are checked
// after the loop, on the one row that sets nearly everything.
TEST(Door32Options, ParsesOrRefusesWithOneLine) {
  struct Row {
    Arguments args;
    std::string refusal;  // empty: parsed
  };
  // The second row is used again below as rows[1], so a new row must not go in before it. It also
  // puts the drop file between the options, which shows that their order is free.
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
      // launch's own options are not door32's.
      {{"drop", "--home", "h", "--format", "doorsys"},
       "door32: unexpected '--format' (see door32 --help)"},
      {{"drop", "--home", "h", "--node", "3"}, "door32: unexpected '--node' (see door32 --help)"},
      {{"drop", "--home", "h", "--line", "stdio"},
       "door32: unexpected '--line' (see door32 --help)"},
  };
  for (const Row& row : rows) {
    const auto parsed = parseDoor32Options(row.args);
    std::string line;
    // These rows have no names, so the arguments joined by blanks serve as the label of a failure.
    for (const std::string& a : row.args) line += a + " ";
    if (row.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << line;
    } else {
      ASSERT_TRUE(std::holds_alternative<Refusal>(parsed)) << row.refusal;
      // The exit code and the whole message are compared, so a changed word in a refusal fails
      // here. The test for launch's options compares only the beginning of the message.
      EXPECT_EQ(std::get<Refusal>(parsed), (Refusal{kExitBadInput, row.refusal}));
    }
  }
  const auto all = std::get<LaunchOptions>(parseDoor32Options(rows[1].args));
  EXPECT_EQ(all.command, "door32");
  EXPECT_EQ(all.drop, "drop");
  EXPECT_EQ(all.home, "h");
  EXPECT_EQ(all.jam, "a");
  EXPECT_EQ(all.format, DropFormat::kDoor32) << "door32 reads DOOR32.SYS whatever the name";
  // force_stdio has to be false because --local and --stdio exclude each other, so no single row
  // could turn on all five flags.
  EXPECT_TRUE(all.jam_only && all.telnet && all.utf8 && all.force_local && !all.force_stdio);
}

TEST(LaunchOptions, ParsesOrRefusesWithOneLine) {
  struct Row {
    const char* name;
    Arguments args;
    // The default values let a row name just the fields it is about. A field left out is still
    // checked: a format, node or line that appears without its option fails.
    std::string refusal = "";  // empty: parsed
    std::optional<DropFormat> format = std::nullopt;
    std::optional<int> node = std::nullopt;
    // This is the setting after --telnet and --utf8 are joined to it: "fd:5" with both becomes
    // "fd:5,telnet,utf8". A filter already present is not added again, whichever option came
    // first.
    std::optional<std::string> line = std::nullopt;  // ARTDESK_COM1 as the door gets it
  };
  const Row rows[] = {
      {.name = "the file alone", .args = {"DOOR.SYS", "--home", "h"}},
      {.name = "every kind by its word",
       .args = {"d", "--home", "h", "--format", "chain", "--node", "12"},
       .format = DropFormat::kChain,
       .node = 12},
      {.name = "doorsys",
       .args = {"d", "--home", "h", "--format", "doorsys"},
       .format = DropFormat::kDoorSys},
      {.name = "dorinfo",
       .args = {"d", "--home", "h", "--format", "dorinfo"},
       .format = DropFormat::kDorinfo},
      {.name = "door32",
       .args = {"d", "--home", "h", "--format", "door32"},
       .format = DropFormat::kDoor32},
      {.name = "a serial device",
       .args = {"d", "--home", "h", "--line", "/dev/ttyS0"},
       .line = "/dev/ttyS0"},
      {.name = "--telnet and --utf8 join --line's filters",
       .args = {"d", "--home", "h", "--line", "fd:5", "--telnet", "--utf8"},
       .line = "fd:5,telnet,utf8"},
      {.name = "a filter --line has already is not doubled",
       .args = {"d", "--home", "h", "--telnet", "--line", "tcp:bbs.example:23,telnet"},
       .line = "tcp:bbs.example:23,telnet"},
      {.name = "an unknown format",
       .args = {"d", "--home", "h", "--format", "pcboard"},
       .refusal = "launch: --format takes door32, doorsys, dorinfo or chain, not 'pcboard'"},
      {.name = "--format without its word",
       .args = {"d", "--home", "h", "--format"},
       .refusal = "launch: --format needs door32, doorsys, dorinfo or chain"},
      {.name = "node 0",
       .args = {"d", "--home", "h", "--node", "0"},
       .refusal = "launch: --node takes a node of 1..255, not '0'"},
      {.name = "node 256",
       .args = {"d", "--home", "h", "--node", "256"},
       .refusal = "launch: --node takes a node of 1..255, not '256'"},
      {.name = "a node in words",
       .args = {"d", "--home", "h", "--node", "two"},
       .refusal = "launch: --node takes a node of 1..255, not 'two'"},
      {.name = "--line without its setting",
       .args = {"d", "--home", "h", "--line"},
       .refusal = "launch: --line needs an ARTDESK_COM1 setting, e.g. /dev/ttyS0"},
      {.name = "a setting the door does not take",
       .args = {"d", "--home", "h", "--line", "fd:5,telent"},
       .refusal = "launch: --line 'fd:5,telent': unknown option 'telent'"},
      {.name = "--telnet on an rlogin line",
       .args = {"d", "--home", "h", "--line", "stdio,rlogin", "--telnet"},
       .refusal = "launch: --line 'stdio,rlogin,telnet': "},
      {.name = "a control character in the setting, shown",
       .args = {"d", "--home", "h", "--line", "fd:5\x1b[2J"},
       .refusal = "launch: --line 'fd:5\\x1B[2J': "},
      {.name = "--line with --local",
       .args = {"d", "--home", "h", "--local", "--line", "stdio"},
       .refusal = "launch: --local and --line exclude each other"},
      {.name = "all three",
       .args = {"d", "--home", "h", "--stdio", "--local", "--line", "stdio"},
       .refusal = "launch: --local, --stdio and --line exclude each other"},
      {.name = "no drop file",
       .args = {"--home", "h"},
       .refusal = "launch: give the drop file, or the directory holding it"},
      {.name = "an unknown option",
       .args = {"d", "--home", "h", "--fast"},
       .refusal = "launch: unexpected '--fast' (see launch --help)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parsed = parseLaunchOptions(row.args);
    if (!row.refusal.empty()) {
      ASSERT_TRUE(std::holds_alternative<Refusal>(parsed));
      const Refusal& r = std::get<Refusal>(parsed);
      EXPECT_EQ(r.exit_code, kExitBadInput);
      // Only the beginning is compared, because some rows end at the quoted setting and leave the
      // reason after it open. The message is printed in full when the comparison fails.
      EXPECT_EQ(r.message.rfind(row.refusal, 0), 0u) << r.message;
      continue;
    }
    // The message part is evaluated only when the assertion fails, and then the variant holds a
    // Refusal, so this std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(parsed)) << std::get<Refusal>(parsed).message;
    const LaunchOptions& o = std::get<LaunchOptions>(parsed);
    EXPECT_EQ(o.command, "launch");
    EXPECT_EQ(o.home, "h");
    // The row with DOOR.SYS alone expects no format: parsing the options does not look at the
    // file's name, and the format stays empty unless --format gives it.
    EXPECT_EQ(o.format, row.format);
    EXPECT_EQ(o.node, row.node);
    EXPECT_EQ(o.line, row.line);
    // The setting's text and its parsed form must come together. A test that fills in
    // LaunchOptions by hand has to set both as well.
    EXPECT_EQ(o.line_setting.has_value(), row.line.has_value());
  }
}

// Builds findings that planLaunch accepts: a node within 1..255, an open descriptor and a door
// that was found. Each test then spoils just the one thing it is about.
LaunchFound foundWith(DropLine line, int descriptor = -1) {
  LaunchFound f;
  // The path stays the same even in rows that set another format, so their refusals name
  // DOOR32.SYS too. Only the line number and its label follow the row.
  f.drop_path = "/bbs/DOOR32.SYS";
  f.call.line = line;
  f.call.descriptor = descriptor;
  f.call.node = 4;
  f.call.node_line = 11;
  f.call.real_name = "Ann";
  f.call.seconds_left = 1800;
  // True also for lines without a descriptor, so that a refusal for a closed one appears only
  // where a test clears it.
  f.descriptor_open = true;
  f.door = "/opt/artdesk";
  return f;
}

// Each row gives the drop file's line, the options and what stderr is joined to, and expects the
// door's setting, the local flag and whether notes may be printed.
TEST(LaunchPlan, ChoosesTheLineAndWhereNotesGo) {
  struct Row {
    const char* name;
    DropLine line;
    int descriptor;
    // The rows fill these six flags by position, in this order. Two swapped values would still
    // compile and would quietly test another case.
    bool force_local, force_stdio, telnet, utf8;
    bool stderr_is_stdout, stderr_is_descriptor;
    // The whole list is compared. A local call expects an empty one, even in the row where telnet
    // and utf8 are both on, since there is no line for them to filter.
    std::vector<std::string> settings;
    bool local;
    // Notes are off when stderr leads to the caller's own line: stderr on stdout with a stdio
    // line, or on the descriptor with an fd line. With --stdio over a socket stderr is the socket,
    // but the door talks on stdio, so notes stay on.
    bool notes;
    // Set only in the last rows, where --line overrides the line of the drop file: a local call
    // with a serial device becomes a remote one.
    std::optional<std::string> line_option = std::nullopt;  // --line
  };
  const Row rows[] = {
      {"telnet socket",
       DropLine::kDescriptor,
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
       DropLine::kDescriptor,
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
       DropLine::kDescriptor,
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
      {"a remote caller is on stdio",
       DropLine::kRemote,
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
       DropLine::kRemote,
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
      {"a local call", DropLine::kLocal, -1, false, false, true, true, true, true, {}, true, true},
      {"--local", DropLine::kRemote, -1, true, false, true, false, false, false, {}, true, true},
      {"--stdio",
       DropLine::kLocal,
       -1,
       false,
       true,
       true,
       false,
       false,
       false,
       {"ARTDESK_COM1=stdio,telnet"},
       false,
       true},
      {"--stdio over a socket",
       DropLine::kDescriptor,
       5,
       false,
       true,
       false,
       false,
       false,
       true,
       {"ARTDESK_COM1=stdio"},
       false,
       true},
      {"--line: a serial device over a local call",
       DropLine::kLocal,
       -1,
       false,
       false,
       false,
       false,
       true,
       false,
       {"ARTDESK_COM1=/dev/ttyS1"},
       false,
       true,
       "/dev/ttyS1"},
      {"--line: stdio, stderr on stdout",
       DropLine::kLocal,
       -1,
       false,
       false,
       false,
       false,
       true,
       false,
       {"ARTDESK_COM1=stdio,utf8"},
       false,
       false,
       "stdio,utf8"},
      {"--line: a descriptor that is stderr",
       DropLine::kRemote,
       -1,
       false,
       false,
       false,
       false,
       false,
       true,
       {"ARTDESK_COM1=fd:7"},
       false,
       false,
       "fd:7"},
      {"--line: a listener",
       DropLine::kRemote,
       -1,
       false,
       false,
       false,
       false,
       true,
       true,
       {"ARTDESK_COM1=listen:127.0.0.1:0,telnet"},
       false,
       true,
       "listen:127.0.0.1:0,telnet"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LaunchOptions o;
    o.home = "h";
    o.force_local = row.force_local;
    o.force_stdio = row.force_stdio;
    o.telnet = row.telnet;
    o.utf8 = row.utf8;
    // Text and parsed form are both set, as parseLaunchOptions leaves them. The filters are in the
    // text already, so these rows keep the telnet and utf8 flags off.
    if (row.line_option) {
      std::string error;
      o.line = row.line_option;
      o.line_setting = host::parseLineSetting(*row.line_option, error);
      // Checks the row itself: a setting that does not parse would leave line_setting empty, and
      // the plan would be made as if there were no --line.
      ASSERT_TRUE(o.line_setting) << error;
    }
    LaunchFound f = foundWith(row.line, row.descriptor);
    f.stderr_is_stdout = row.stderr_is_stdout;
    f.stderr_is_descriptor = row.stderr_is_descriptor;
    const auto planned = planLaunch(o, f);
    ASSERT_TRUE(std::holds_alternative<LaunchPlan>(planned)) << std::get<Refusal>(planned).message;
    const LaunchPlan& plan = std::get<LaunchPlan>(planned);
    EXPECT_EQ(plan.settings, row.settings);
    // The record must agree with the settings: rows that expect local mode are the ones that
    // expect no ARTDESK_COM1. If the two drifted apart, the door would get a line its record
    // denies.
    EXPECT_EQ(plan.records.info.localMode(), row.local);
    EXPECT_EQ(plan.notes, row.notes);
  }
}

// The cases build on each other: the same options object gathers changes, and the drop file's
// handle stays 5, so each result shows which source wins.
TEST(LaunchPlan, TheLinesDescriptorIsTheOneLookedAt) {
  // parseLineSetting takes a string to report a problem in. The settings below are valid ones, so
  // the string is not looked at.
  std::string error;
  LaunchOptions o;
  const DropCall socket = foundWith(DropLine::kDescriptor, 5).call;
  EXPECT_EQ(lineDescriptor(o, socket), 5);
  // A remote caller on stdio has no descriptor of its own, and -1 stands for that.
  EXPECT_EQ(lineDescriptor(o, foundWith(DropLine::kRemote).call), -1);
  o.force_stdio = true;
  EXPECT_EQ(lineDescriptor(o, socket), -1) << "--stdio leaves the handle alone";
  // Cleared again so that the next results come from --line alone.
  o.force_stdio = false;
  o.line_setting = host::parseLineSetting("fd:9,telnet", error);
  EXPECT_EQ(lineDescriptor(o, socket), 9) << "--line's descriptor over the handle";
  // A device path has no descriptor, and the answer is -1 and not the 5 of the drop file: once
  // there is a --line, the handle no longer counts.
  o.line_setting = host::parseLineSetting("/dev/ttyS0", error);
  EXPECT_EQ(lineDescriptor(o, socket), -1);
}

TEST(LaunchPlan, RefusesAClosedDescriptorBeforeAMissingDoor) {
  LaunchOptions o;
  // The command's name starts each refusal, so it is set here for the messages compared below.
  o.command = "door32";
  o.home = "h";
  LaunchFound f = foundWith(DropLine::kDescriptor, 9);
  // Both faults are present at once, a closed descriptor and no door, so the first refusal shows
  // which check comes first.
  f.descriptor_open = false;
  f.door.reset();
  // The text is used when door is empty: it comes back in the second refusal after the command's
  // name.
  f.door_error = "no door at /x";
  EXPECT_EQ(
      std::get<Refusal>(planLaunch(o, f)),
      (Refusal{kExitBadInput,
               "door32: /bbs/DOOR32.SYS line 2 (the comm handle): descriptor 9 is not open"}));
  // A closed handle does not matter to a call that does not use it.
  f.call.line = DropLine::kLocal;
  // The descriptor is still marked closed, so reaching the missing door shows that the check was
  // passed over for a local call. The exit code differs as well: kExitFailed here, kExitBadInput
  // for the drop file's handle.
  EXPECT_EQ(std::get<Refusal>(planLaunch(o, f)), (Refusal{kExitFailed, "door32: no door at /x"}));
  // Now the closed descriptor is the only fault left, and a local call is planned in spite of it.
  f.door = "/opt/artdesk";
  EXPECT_TRUE(std::holds_alternative<LaunchPlan>(planLaunch(o, f)));
  // --line's descriptor is checked as well.
  std::string error;
  // The call is still local and descriptor_open still false, so it is the --line below that brings
  // the check back.
  o.command = "launch";
  o.line = "fd:9";
  o.line_setting = host::parseLineSetting("fd:9", error);
  // The message names the option, not a line of the drop file, because the number 9 came from
  // --line.
  EXPECT_EQ(std::get<Refusal>(planLaunch(o, f)),
            (Refusal{kExitBadInput, "launch: --line fd:9: descriptor 9 is not open"}));
}

// The node is --node's, else the file's; a file naming none leaves it to
// the first free one; a node the door cannot run names its line.
TEST(LaunchPlan, TakesTheNode) {
  struct Row {
    const char* name;
    std::string command;
    DropFormat format;
    // Wider than the int of --node, and not limited to nodes the door can run: the reader passes
    // on 1000 or -3 as written, and the plan is where 1..255 is enforced.
    std::optional<std::int64_t> file_node;
    int node_line;
    std::optional<int> option;
    // Empty in the refused rows and also in the row where neither source names a node. That one is
    // a valid plan, with the node still to be taken.
    std::optional<int> node;
    std::string refusal = "";
  };
  // The advice to use --node ends the refusal under launch only. door32 refuses that option, so
  // its messages stop at the range.
  const Row rows[] = {
      {"the file's", "launch", DropFormat::kDoorSys, 7, 4, std::nullopt, 7},
      {"--node over the file's", "launch", DropFormat::kDoorSys, 7, 4, 2, 2},
      {"--node over one the door cannot run", "launch", DropFormat::kDoorSys, 1000, 4, 3, 3},
      {"none: the first free", "launch", DropFormat::kChain, std::nullopt, 0, std::nullopt,
       std::nullopt},
      {"none, and --node", "launch", DropFormat::kChain, std::nullopt, 0, 16, 16},
      {"a Unix writer's node 1000", "launch", DropFormat::kDoorSys, 1000, 4, std::nullopt,
       std::nullopt,
       "launch: /bbs/DOOR32.SYS line 4 (the node number): 1000 is not in 1..255; give the "
       "door's node with --node N"},
      {"DOOR32.SYS node 0 under door32", "door32", DropFormat::kDoor32, 0, 11, std::nullopt,
       std::nullopt, "door32: /bbs/DOOR32.SYS line 11 (the node number): 0 is not in 1..255"},
      {"a negative node", "door32", DropFormat::kDoor32, -3, 11, std::nullopt, std::nullopt,
       "door32: /bbs/DOOR32.SYS line 11 (the node number): -3 is not in 1..255"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LaunchOptions o;
    o.command = row.command;
    o.home = "h";
    // With 2 here and 7 in the file the plan takes 2. An unusable 1000 in the file does no harm
    // either once --node gives 3.
    o.node = row.option;
    LaunchFound f = foundWith(DropLine::kRemote);
    f.call.format = row.format;
    f.call.node = row.file_node;
    f.call.node_line = row.node_line;
    const auto planned = planLaunch(o, f);
    if (!row.refusal.empty()) {
      // Compared in full, so the path, the line, its label and the range are all fixed by the row.
      EXPECT_EQ(std::get<Refusal>(planned), (Refusal{kExitBadInput, row.refusal}));
      continue;
    }
    const LaunchPlan& plan = std::get<LaunchPlan>(planned);
    EXPECT_EQ(plan.node, row.node);
    // The directory holds the node's number, so it can be checked only when the plan has one.
    // Without one it is filled in by recordsOnNode, which is tried below.
    if (row.node) {
      EXPECT_EQ(plan.records.config.doorDirectory().view(),
                "C:\\nodes\\" + std::to_string(*row.node));
    }
  }
  // The records of a node taken later get that node's directories, and
  // nothing else of them changes.
  LaunchOptions o;
  o.home = "h";
  LaunchFound f = foundWith(DropLine::kRemote);
  // Neither the file nor an option gives a node now, which is the case in which the node is taken
  // after the plan is made.
  f.call.node.reset();
  const LaunchPlan plan = std::get<LaunchPlan>(planLaunch(o, f));
  // The result is a separate set of records and the plan's own stay as they were, so they can
  // serve as the reference below.
  const NodeRecords on_3 = recordsOnNode(plan.records, 3);
  EXPECT_EQ(on_3.config.doorDirectory().view(), "C:\\nodes\\3");
  EXPECT_EQ(on_3.config.captureDirectory().view(), "C:\\nodes\\3");
  EXPECT_EQ(on_3.info.bytes, plan.records.info.bytes);
  // Putting the plan's two directories back into a copy must give the plan's config again, which
  // proves that these two fields were the only ones changed.
  NodeRecords back = on_3;
  back.config.setDoorDirectory(plan.records.config.doorDirectory().view());
  back.config.setCaptureDirectory(plan.records.config.captureDirectory().view());
  // The raw bytes are compared, not just the readable fields, so something left behind after a
  // shorter text would be noticed too.
  EXPECT_EQ(back.config.bytes, plan.records.config.bytes);
}

// A row gives the call's values on one side and the fields of the record on the other. The values
// are wider than the fields, so several rows sit on or just past a limit.
TEST(LaunchPlan, FillsTheNodeFilesFromTheCall) {
  struct Row {
    const char* name;
    std::string real_name, alias;
    // These are 64 bits wide and get fitted to the record: security 300 becomes 255, 3000000000
    // seconds become INT32_MAX, and a rate of 115201 becomes 115200. A rate of 109 becomes 0,
    // while 110 is kept.
    std::int64_t security, seconds_left, baud;
    bool ansi;
    // Not handed to the plan as such: the loop turns it into stderr_is_descriptor, and the plan
    // has to work out the rest.
    bool notes;
    std::vector<DropNote> call_notes;
    // The caller is the alias if there is one, else the real name. The detail is the real name
    // when it adds something, so it is empty for "Bo" with alias "Bo" and for a call with one name
    // only.
    std::string caller, detail;
    int level;
    std::int32_t seconds, baud_rate;
    std::string mode;
    std::vector<std::string> notes_first;
  };
  // What the launcher prints is the call's note with the command, the path, the line and that
  // line's label put in front. The note itself holds only the number 9 and the text after the
  // colon.
  const std::string kSecondsNote =
      "door32: /bbs/DOOR32.SYS line 9 (the minutes left): 1441 is more than a day in minutes; "
      "taken as seconds";
  const std::vector<DropNote> seconds_note = {
      {9, "1441 is more than a day in minutes; taken as seconds"}};
  const Row rows[] = {
      {"alias over real name",
       "Ann Real",
       "annie",
       20,
       1800,
       38400,
       true,
       true,
       {},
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
       86400,
       109,
       false,
       true,
       {},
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
       true,
       true,
       {},
       "Bo",
       "",
       255,
       0,
       115200,
       "ANS",
       {}},
      {"only an alias", "", "Ghost", 10, 60, 0, true, true, {}, "Ghost", "", 10, 60, 0, "ANS", {}},
      {"the call's note",
       "C",
       "",
       0,
       1441,
       110,
       false,
       true,
       seconds_note,
       "C",
       "",
       0,
       1441,
       110,
       "ASC",
       {kSecondsNote}},
      {"the call's note, notes off",
       "C",
       "",
       0,
       1441,
       0,
       false,
       false,
       seconds_note,
       "C",
       "",
       0,
       1441,
       0,
       "ASC",
       {}},
      {"seconds capped",
       "C",
       "",
       0,
       3000000000,
       0,
       false,
       false,
       {},
       "C",
       "",
       0,
       INT32_MAX,
       0,
       "ASC",
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LaunchOptions o;
    o.command = "door32";
    o.home = "/srv/door";
    LaunchFound f = foundWith(DropLine::kDescriptor, 5);
    // The line is descriptor 5, so a stderr on that descriptor would put notes on the caller's
    // screen. The row with notes off expects its note to be dropped, not kept for later.
    f.stderr_is_descriptor = !row.notes;
    f.call.real_name = row.real_name;
    f.call.alias = row.alias;
    f.call.security = row.security;
    f.call.seconds_left = row.seconds_left;
    f.call.baud = row.baud;
    f.call.ansi = row.ansi;
    f.call.notes = row.call_notes;
    // The first list holds settings to add, the second names to clear. They must end up in
    // plan.settings and plan.cleared respectively.
    f.jam = {{"ARTDESK_JAM=/a"}, {"ARTDESK_JAM_ONLY"}};
    // Every row is expected to give a plan; a refusal would make std::get throw and end the test
    // at that row.
    const auto plan = std::get<LaunchPlan>(planLaunch(o, f));
    const records::DoorInfo& info = plan.records.info;
    EXPECT_EQ(info.callerName().view(), row.caller);
    EXPECT_EQ(info.callerDetail().view(), row.detail);
    EXPECT_EQ(info.securityLevel(), row.level);
    EXPECT_EQ(info.secondsLeft(), row.seconds);
    EXPECT_EQ(info.baudRate(), row.baud_rate);
    EXPECT_EQ(info.terminalMode().view(), row.mode);
    // The same in each row: the message directory does not depend on the node, unlike the door's
    // directory on the next line.
    EXPECT_EQ(info.messageDirectory().view(), "C:");
    EXPECT_EQ(plan.records.config.doorDirectory().view(), "C:\\nodes\\4");
    EXPECT_EQ(plan.notes_first, row.notes_first);
    EXPECT_EQ(plan.home, "/srv/door");
    EXPECT_EQ(plan.node, 4);
    EXPECT_EQ(plan.door, "/opt/artdesk");
    // The order counts: the line's setting comes first and those for the message area follow it.
    EXPECT_EQ(plan.settings, (std::vector<std::string>{"ARTDESK_COM1=fd:5", "ARTDESK_JAM=/a"}));
    EXPECT_EQ(plan.cleared, (std::vector<std::string_view>{"ARTDESK_JAM_ONLY"}));
  }
}

}  // namespace
}  // namespace tools
