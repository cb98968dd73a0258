// artdesk-sysop node make | show | set, run as the sysop runs them. The
// expected records are built here through the record accessors, field by
// field; the byte ranges a change may touch come from the layout's offsets.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "records/node_files.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using records::DoorInfo;
using records::NodeConfig;

// What `node make` writes with no option but the node: the directories on
// the root of drive C:, COM 1, the bar white on blue with a yellow alert,
// two macros, an hour's local ANSI call for Demo Caller.
struct Expected {
  // Both members start as their default constructors leave them. The constructor below then sets
  // just the fields that are not zero in the tool's default output.
  NodeConfig config;
  DoorInfo info;
  // The records are compared byte for byte with the files, so a default added to or changed in
  // `node make` has to be repeated here, or the comparison fails even for the row without options.
  Expected() {
    config.setDoorDirectory("C:");
    config.setCaptureDirectory("C:");
    config.setComPort(1);
    config.setBarForeground(15);
    config.setBarBackground(1);
    config.setBarAlertForeground(14);
    // The first argument is the macro's index, counted from 0. Slots 0 and 10 are filled, and the
    // other slots must come out as zero bytes.
    config.setSysopMacro(0, "@X0EHello from your sysop!@X07");
    config.setSysopMacro(10, "@X0AThanks for calling.@X07");
    info.setCallerName("Demo Caller");
    info.setCallerDetail("Somewhere, Earth");
    info.setConferenceAccess("all");
    info.setPageLength(23);
    info.setSecurityLevel(20);
    info.setSecondsLeft(3600);
    info.setStatusBarShown(true);
    info.setTerminalMode("ANS");
    info.setLocalMode(true);
    info.setMessageDirectory("C:");
    info.setBaudRate(38400);
  }
};

// Each row runs `node make` in a directory of its own, compares both files whole with records
// built here, then reads some fields back through `node show`. The first step proves the layout,
// the second the names and the text form of the values.
TEST(NodeMake, ThenShowGivesBackTheOptions) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    // Applied to a fresh Expected, so a row states only how its options differ from the defaults.
    // An option that also disturbs some other field fails the byte comparison.
    std::function<void(NodeConfig&, DoorInfo&)> change;
    std::map<std::string, std::string> shown;  // in QVDOOR (callerName...) or CONFIG
  } rows[] = {
      {"defaults", {}, [](NodeConfig&, DoorInfo&) {}, {{"callerName", "Demo Caller"}}},
      {"a remote ASCII call on COM 2 without the bar",
       {"--remote", "--ascii", "--com", "2", "--baud", "19200", "--no-bar", "--capture"},
       [](NodeConfig& c, DoorInfo& i) {
         i.setLocalMode(false);
         i.setTerminalMode("ASC");
         // The port belongs to CONFIG and the speed to QVDOOR, so this one set of options has to
         // reach both files.
         c.setComPort(2);
         i.setBaudRate(19200);
         i.setStatusBarShown(false);
         i.setCaptureOn(true);
       },
       {{"localMode", "0"},
        {"terminalMode", "ASC"},
        {"comPort", "2"},
        {"baudRate", "19200"},
        {"statusBarShown", "0"},
        {"captureOn", "1"}}},
      {"the caller's texts and numbers",
       {"--caller", "Jane Doe", "--detail", "Ink Guild", "--conference", "ART", "--seconds", "90",
        "--security", "255", "--page-length", "0", "--irq", "5"},
       [](NodeConfig& c, DoorInfo& i) {
         i.setCallerName("Jane Doe");
         i.setCallerDetail("Ink Guild");
         i.setConferenceAccess("ART");
         i.setSecondsLeft(90);
         // 255 is the most this one-byte field takes. The refusal table below tries 256.
         i.setSecurityLevel(255);
         i.setPageLength(0);
         c.setComIrq(5);
       },
       {{"callerName", "Jane Doe"},
        {"callerDetail", "Ink Guild"},
        {"conferenceAccess", "ART"},
        {"secondsLeft", "90"},
        {"securityLevel", "255"},
        {"pageLength", "0"},
        {"comIrq", "5"}}},
      {"DIR's DOS name, one directory overridden before it is given",
       {"--msg-dir", "D:\\MAIL", "--dos-dir", "C:\\BBS"},
       [](NodeConfig& c, DoorInfo& i) {
         // --dos-dir supplies the door, capture and message directories together, but a
         // directory's own option wins even when it comes first: --msg-dir D:\MAIL followed by
         // --dos-dir C:\BBS leaves the message directory at D:\MAIL.
         c.setDoorDirectory("C:\\BBS");
         c.setCaptureDirectory("C:\\BBS");
         i.setMessageDirectory("D:\\MAIL");
       },
       {{"doorDirectory", "C:\\BBS"},
        {"captureDirectory", "C:\\BBS"},
        {"messageDirectory", "D:\\MAIL"}}},
      {"any field through --set, texts at their capacity",
       {"--set", "barBackground=4", "--set", "sysopMacro19=" + std::string(65, 'm'), "--caller",
        std::string(30, 'n')},
       [](NodeConfig& c, DoorInfo& i) {
         c.setBarBackground(4);
         // 65 characters go into the last macro, index 19, and 30 into the caller's name. Text
         // that fills its field must be stored uncut and must not spill into the bytes after it.
         c.setSysopMacro(19, std::string(65, 'm'));
         i.setCallerName(std::string(30, 'n'));
       },
       {{"barBackground", "4"},
        {"sysopMacro19", std::string(65, 'm')},
        {"callerName", std::string(30, 'n')}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // The node number becomes the extension of both file names, hence CONFIG.7 and QVDOOR.7 below.
    // The row's options follow it.
    std::vector<std::string> args = {"node", "make", dir.path().string(), "--node", "7"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun made = runTool(args);
    // A fatal check, since the files read below exist only after success. It ends the whole test,
    // so the rows after a failing one do not run.
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Built anew for each row, or one row's changes would carry over into the next row's
    // expectation.
    Expected expected;
    row.change(expected.config, expected.info);
    // Every byte: the named fields as set, all others zero.
    EXPECT_EQ(readBytes(dir / "CONFIG.7"), recordBytes(expected.config));
    EXPECT_EQ(readBytes(dir / "QVDOOR.7"), recordBytes(expected.info));

    // The fields of both files go into one map. merge keeps an entry that is already there, so a
    // name printed for both files would keep its CONFIG value.
    auto shown = shownFields(runTool({"node", "show", (dir / "CONFIG.7").string()}).out);
    shown.merge(shownFields(runTool({"node", "show", (dir / "QVDOOR.7").string()}).out));
    // Indexing with a name that `node show` did not print gives an empty string, so a missing
    // field fails against the value the row expects.
    for (const auto& [name, value] : row.shown) EXPECT_EQ(shown[name], value) << name;
  }
}

// Limits are tried one step past the edge: node 256, a 31-character name where 30 fit, a
// 122-character directory where 121 fit, and 2147483648 seconds, which is 2^31 and one more than a
// signed 32-bit number holds.
TEST(NodeMake, RefusesBadOptionsAndWritesNothing) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    // Looked for anywhere in the error output, so a row gives only the part that tells its refusal
    // from the others.
    std::string message;
  } rows[] = {
      {"no node", {}, "--node N is missing"},
      {"node 0", {"--node", "0"}, "--node: '0' is not a node 1..255"},
      {"node 256", {"--node", "256"}, "--node: '256'"},
      {"node not a number", {"--node", "one"}, "--node: 'one'"},
      {"security past a byte", {"--node", "1", "--security", "256"}, "--security: 256"},
      {"negative page length", {"--node", "1", "--page-length", "-1"}, "--page-length: -1"},
      {"COM 9", {"--node", "1", "--com", "9"}, "--com: 9"},
      {"a speed the UART cannot set", {"--node", "1", "--baud", "300000"}, "--baud: 300000"},
      {"seconds not a number", {"--node", "1", "--seconds", "1h"}, "--seconds: '1h'"},
      {"seconds past 32 bits", {"--node", "1", "--seconds", "2147483648"}, "--seconds"},
      {"a caller name of 31", {"--node", "1", "--caller", std::string(31, 'x')}, "holds 30"},
      {"a capture directory of 122",
       {"--node", "1", "--capture-dir", std::string(122, 'd')},
       "holds 121"},
      {"an unknown option", {"--node", "1", "--colour"}, "unknown option '--colour'"},
      {"an option without its value", {"--node", "1", "--caller"}, "--caller needs a value"},
      {"--set of no field", {"--node", "1", "--set", "speed=1"}, "no field is named 'speed'"},
      {"--set without =", {"--node", "1", "--set", "speed"}, "not NAME=VALUE"},
      {"--jam-only without an area", {"--node", "1", "--jam-only"}, "--jam-only needs --jam PATH"},
      {"--jam without its path", {"--node", "1", "--jam"}, "--jam needs an area's path"},
      {"a JAM area in no directory",
       {"--node", "1", "--jam", "/nonexistent-artdesk/msgs/artreq"},
       "--jam: the area's directory /nonexistent-artdesk/msgs does not exist"},
      {"a JAM area named by its index file",
       {"--node", "1", "--jam", "/tmp/artreq.jdx"},
       "give its path without the extension: /tmp/artreq"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // --node is left out here, unlike in the test above, so that the first row can check its
    // absence. The other rows pass it themselves.
    std::vector<std::string> args = {"node", "make", dir.path().string()};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    // Neither file may be left behind, also when the bad option belongs to only one of them or
    // comes after good ones.
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// The door takes its JAM area from its environment: node make prints the
// settings, one NAME=VALUE a line, which a script exports as they are
// (without eval, so no character of the path is the shell's).
TEST(NodeMake, PrintsTheJamSettingsForTheDoor) {
  TempDir root;
  // The name holds a blank, a dollar sign, both kinds of quote and backticks. A shell that
  // evaluated the line again would change it, and so would any quoting added by the tool.
  const fs::path bbs = root / "bbs $HOME 'q' \"d\" `x`";
  // Only the directory of the area is made. No file of the area itself exists, and `node make` has
  // to accept that.
  fs::create_directories(bbs / "msgs");
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string out;
  };
  const std::string area = (bbs / "msgs/artreq").string();
  const Row rows[] = {
      {"no area", {}, ""},
      {"an absolute path", {"--jam", area}, "ARTDESK_JAM=" + area + "\n"},
      {"a relative path, JAM only",
       {"--jam", "msgs/artreq", "--jam-only"},
       "ARTDESK_JAM=" + area + "\nARTDESK_JAM_ONLY=1\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share this directory. Without the removal, the size check at the end of the loop
    // could pass on the file an earlier row wrote. In the first row there is nothing to remove,
    // which is no error.
    fs::remove(bbs / "CONFIG.7");
    std::vector<std::string> args = {"node", "make", bbs.string(), "--node", "7"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    RunOptions in_bbs;
    // The relative msgs/artreq is resolved against this directory, so the printed setting must be
    // the same absolute path as in the row before.
    in_bbs.cwd = bbs;
    const ToolRun made = runTool(args, in_bbs);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    // The whole of standard output is compared, because a script exports each line it reads. With
    // no area given, nothing at all may be printed.
    EXPECT_EQ(made.out, row.out);
    EXPECT_EQ(readBytes(bbs / "CONFIG.7").size(), NodeConfig::kSize);
  }
  // What a script's read loop makes of them.
  writeText(root / "settings", rows[2].out);
  RunOptions shell;
  shell.program = "/bin/bash";
  // After -c and the script, "bash" becomes $0 and the settings file $1. IFS= keeps blanks at the
  // ends of a line, -r keeps backslashes, and the quoted "$line" is not split or expanded again.
  const ToolRun exported = runTool({"-c",
                                    "while IFS= read -r line; do export \"$line\"; done < \"$1\"; "
                                    "printf '%s|%s' \"$ARTDESK_JAM\" \"$ARTDESK_JAM_ONLY\"",
                                    "bash", (root / "settings").string()},
                                   shell);
  EXPECT_EQ(exported.exit_code, 0) << exported.err;
  // The script prints the two variables with a bar between them, so this covers the path and the
  // JAM-only flag in one comparison.
  EXPECT_EQ(exported.out, area + "|1");
}

// A record of the kind with every byte a pattern, so a change shows
// wherever it lands.
template <typename Record>
Record patterned() {
  Record r;
  for (std::size_t i = 0; i < r.bytes.size(); ++i) {
    // The cast keeps the low eight bits: byte 0 is 3, byte 1 is 10, byte 36 is 255 and byte 37
    // wraps from 262 to 6. Neighbouring bytes differ by 7, so a value that lands one byte off
    // shows.
    r.bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  return r;
}

TEST(NodeShow, PrintsEachKindOfField) {
  TempDir dir;
  // Fields not set below keep pattern values that no real call would give, and `node show` still
  // has to print the record and exit with 0.
  DoorInfo info = patterned<DoorInfo>();
  info.setCallerName("Ada Lovelace");
  info.setSecondsLeft(-5);
  info.setUploadAmount(2.5);
  // Too large for plain digits in the expected output, which is 1e+20, while 2.5 above stays in
  // its short form.
  info.setDownloadAmount(1e20);
  info.bytes[DoorInfo::kCarrierLost] = 0x7F;  // any byte but 0 is on
  info.bytes[DoorInfo::kFlagS] = 0;
  // Lower-case file names here, upper-case ones in the tests above: `node show` has to take both.
  writeBytes(dir / "qvdoor.3", recordBytes(info));
  NodeConfig config = patterned<NodeConfig>();
  config.setSysopMacro(19, "@X0CBye@X07");
  config.setComPort(8);
  writeBytes(dir / "config.3", recordBytes(config));

  const ToolRun shown_info = runTool({"node", "show", (dir / "qvdoor.3").string()});
  const ToolRun shown_config = runTool({"node", "show", (dir / "config.3").string()});
  ASSERT_EQ(shown_info.exit_code, 0) << shown_info.err;
  ASSERT_EQ(shown_config.exit_code, 0) << shown_config.err;
  auto info_fields = shownFields(shown_info.out);
  auto config_fields = shownFields(shown_config.out);
  EXPECT_EQ(info_fields["callerName"], "Ada Lovelace");
  EXPECT_EQ(info_fields["secondsLeft"], "-5");
  EXPECT_EQ(info_fields["uploadAmount"], "2.5");
  EXPECT_EQ(info_fields["downloadAmount"], "1e+20");
  EXPECT_EQ(info_fields["carrierLost"], "1");
  EXPECT_EQ(info_fields["flagS"], "0");
  EXPECT_EQ(config_fields["sysopMacro19"], "@X0CBye@X07");
  EXPECT_EQ(config_fields["comPort"], "8");
  EXPECT_EQ(info_fields.count("comPort"), 0u) << "a QVDOOR has no CONFIG field";
}

TEST(NodeShow, RefusesAFileOfAnotherSize) {
  // Besides the empty file, the sizes lie one byte either side of 1453 and of 10000, so a check
  // that only asked for enough bytes, or rounded, would be caught.
  for (const std::size_t size : {0u, 1452u, 1454u, 9999u, 10001u}) {
    SCOPED_TRACE(size);
    TempDir dir;
    writeBytes(dir / "QVDOOR.1", Bytes(size, 0));
    const ToolRun r = runTool({"node", "show", (dir / "QVDOOR.1").string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(" is " + std::to_string(size) + " bytes"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// The file starts as a pattern, is changed by `node set`, and is compared byte by byte outside the
// spans a row allows. What was written inside them is checked through `node show`.
TEST(NodeSet, ChangesExactlyTheNamedBytes) {
  // Covers the bytes from offset up to, but not including, offset + size.
  struct Span {
    std::size_t offset;
    std::size_t size;
  };
  struct Row {
    const char* name;
    bool config;  // a CONFIG file, else a QVDOOR file
    std::vector<std::string> assignments;
    // A text counts as one length byte plus its new characters: callerName=Bo may touch 3 bytes,
    // $3F8 touches 5, and an emptied text only its length. What remains of the longer old text
    // must stay. A byte inside a span is allowed to keep its value.
    std::vector<Span> may_change;
    std::map<std::string, std::string> shown;
  } rows[] = {
      {"a negative number",
       false,
       {"secondsLeft=-5"},
       {{DoorInfo::kSecondsLeft, 4}},
       {{"secondsLeft", "-5"}}},
      {"a shorter text: its length and characters only",
       false,
       {"callerName=Bo"},
       {{DoorInfo::kCallerName, 3}},
       {{"callerName", "Bo"}}},
      {"a real",
       false,
       {"uploadAmount=2.5"},
       {{DoorInfo::kUploadAmount, 8}},
       {{"uploadAmount", "2.5"}}},
      {"a flag", false, {"carrierLost=1"}, {{DoorInfo::kCarrierLost, 1}}, {{"carrierLost", "1"}}},
      {"two fields at once",
       false,
       {"pageLength=10", "flagS=0"},
       {{DoorInfo::kPageLength, 1}, {DoorInfo::kFlagS, 1}},
       {{"pageLength", "10"}, {"flagS", "0"}}},
      {"the last macro",
       true,
       {"sysopMacro19=Bye"},
       {{NodeConfig::kSysopMacros + 19 * NodeConfig::kSysopMacroSize, 4}},
       {{"sysopMacro19", "Bye"}}},
      {"a port and its address text",
       true,
       {"comPort=8", "comAddressText=$3F8"},
       {{NodeConfig::kComPort, 1}, {NodeConfig::kComAddressText, 5}},
       {{"comPort", "8"}, {"comAddressText", "$3F8"}}},
      {"a text emptied",
       true,
       {"doorDirectory="},
       {{NodeConfig::kDoorDirectory, 1}},
       {{"doorDirectory", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path file = dir / (row.config ? "CONFIG.2" : "QVDOOR.2");
    const Bytes before =
        row.config ? recordBytes(patterned<NodeConfig>()) : recordBytes(patterned<DoorInfo>());
    writeBytes(file, before);
    std::vector<std::string> args = {"node", "set", file.string()};
    args.insert(args.end(), row.assignments.begin(), row.assignments.end());
    const ToolRun r = runTool(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Bytes after = readBytes(file);
    // Checked before the loop, which indexes both arrays with the same i and would read past the
    // end of a shorter one.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Stays false unless one of the row's spans holds byte i. Several spans are possible, as
      // with pageLength and flagS set in one command.
      bool inside = false;
      for (const Span& s : row.may_change)
        inside = inside || (i >= s.offset && i < s.offset + s.size);
      if (!inside) {
        EXPECT_EQ(after[i], before[i]) << "byte " << i << " changed";
      }
    }
    auto shown = shownFields(runTool({"node", "show", file.string()}).out);
    for (const auto& [name, value] : row.shown) EXPECT_EQ(shown[name], value) << name;
  }
}

// Each row starts from a patterned file, gives `node set` something it must refuse, and expects
// exit code 2, a single line of error and the same bytes as before.
TEST(NodeSet, RefusalsLeaveTheFileAsItWas) {
  struct Row {
    const char* name;
    bool config;
    // Applied in one command. In the last row callerName=Bo is good and securityLevel=999 is not,
    // so a tool that wrote each value as it went would leave the new name in the file.
    std::vector<std::string> assignments;
    std::string message;
  } rows[] = {
      {"an unknown name", false, {"speed=9600"}, "no field 'speed'"},
      {"a CONFIG field in a QVDOOR file", false, {"comPort=2"}, "comPort is a field of CONFIG"},
      {"a QVDOOR field in a CONFIG file",
       true,
       {"callerName=Bo"},
       "callerName is a field of QVDOOR"},
      {"a byte past 255", false, {"securityLevel=256"}, "securityLevel: 256"},
      {"a negative byte", false, {"pageLength=-1"}, "pageLength: -1"},
      {"a colour past 15", true, {"barForeground=16"}, "barForeground: 16"},
      {"COM 0", true, {"comPort=0"}, "comPort: 0"},
      {"a text past its capacity", false, {"terminalMode=ANSI"}, "holds 3"},
      {"a flag of 2", false, {"localMode=2"}, "not 0 or 1"},
      {"a number with a unit", false, {"secondsLeft=60s"}, "not a whole number"},
      {"a number past 32 bits", false, {"secondsLeft=2147483648"}, "secondsLeft: 2147483648"},
      {"not a real", false, {"uploadAmount=nan"}, "not a real number"},
      {"no =", false, {"callerName"}, "not NAME=VALUE"},
      {"a good value, then a bad one",
       false,
       {"callerName=Bo", "securityLevel=999"},
       "securityLevel: 999"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // The name says nothing about the kind, and both kinds are filled with the same pattern, so
    // the tool can tell CONFIG from QVDOOR only by the file's size. The rows that name a field of
    // the other kind depend on that.
    const fs::path file = dir / "node.file";
    const Bytes before =
        row.config ? recordBytes(patterned<NodeConfig>()) : recordBytes(patterned<DoorInfo>());
    writeBytes(file, before);
    std::vector<std::string> args = {"node", "set", file.string()};
    args.insert(args.end(), row.assignments.begin(), row.assignments.end());
    const ToolRun r = runTool(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    EXPECT_EQ(linesOf(r.err).size(), 1u) << r.err;
    // Compares content and length, so a file cut short or rewritten in part fails as well.
    EXPECT_EQ(readBytes(file), before);
  }
}

}  // namespace
