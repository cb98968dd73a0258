// The settings' parsers, which the start-up check and the readers share:
// what each accepts at its bounds and what it says of what it refuses.
#include "dos/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "dos/program.h"
#include "temp_tree.h"

namespace {

using dos_test::TempTree;

// A value, or the problem text when refused.
template <typename T>
struct Row {
  // The raw setting text handed to the parser; checkRows also shows it in the failure trace.
  std::string text;
  // An empty optional means the parser must refuse the text. An empty text is not a refusal: in
  // the tables below it gives the setting's default, such as 600000 for the heap.
  std::optional<T> value;
  // checkRows looks at this only when value is empty, so a text placed in an accepted row would go
  // unnoticed.
  std::string problem;  // "" when accepted
};

// T cannot be deduced from a braced list of rows, so callers name it, as in checkRows<int>, while
// Parse is deduced from the function passed. The parser takes the text and a string to fill with
// the problem, and its result must convert to std::optional<T>.
template <typename T, typename Parse>
void checkRows(const char* setting, Parse parse, const std::vector<Row<T>>& rows) {
  for (const Row<T>& row : rows) {
    // Every row fails at the same two EXPECT lines, so the trace is what tells which setting and
    // text went wrong.
    SCOPED_TRACE(std::string(setting) + "='" + row.text + "'");
    // Declared inside the loop so that the problem left by a refused row cannot show up in an
    // accepted row after it.
    std::string problem;
    const std::optional<T> value = parse(row.text, problem);
    EXPECT_EQ(value, row.value);
    // A value or a problem, never both.
    EXPECT_EQ(problem, row.value ? "" : row.problem);
  }
}

// Empty text gives 0, a value outside the accepted range, while the text "0" is refused; 0 can
// therefore only mean unset. A number too long for any integer type counts as out of range, not as
// malformed. Spaces and the $ hex form are refused, although nodeNumberArgument does read $0A.
TEST(SettingsTest, RowsAreAWholeNumberFrom1To100) {
  checkRows<int>(
      "ARTDESK_ROWS", dos::parseRowsSetting,
      {
          {"", 0, ""},  // unset: the terminal's rows
          {"1", 1, ""},
          {"100", 100, ""},
          {"25", 25, ""},
          {"0", std::nullopt, "'0' is out of range"},
          {"101", std::nullopt, "'101' is out of range"},
          {"-3", std::nullopt, "'-3' is out of range"},
          {"99999999999999999999", std::nullopt, "'99999999999999999999' is out of range"},
          {"abc", std::nullopt, "'abc' is not a whole number"},
          {" 25", std::nullopt, "' 25' is not a whole number"},
          {"25 ", std::nullopt, "'25 ' is not a whole number"},
          {"$19", std::nullopt, "'$19' is not a whole number"},
          {"-", std::nullopt, "'-' is not a whole number"},
      });
}

// The value is a std::size_t, but the limit is 2147483647, the largest signed 32-bit number. "-1"
// must be refused as out of range; converted to the unsigned type it would become a huge size. "0"
// is a valid size and differs from empty text, which gives 600000.
TEST(SettingsTest, HeapIsAWholeNumberOfBytesThatFitsFreeMemory) {
  checkRows<std::size_t>("ARTDESK_HEAP", dos::parseHeapSetting,
                         {
                             {"", 600000, ""},
                             {"0", 0, ""},
                             {"12345", 12345, ""},
                             {"2147483647", 2147483647, ""},
                             {"2147483648", std::nullopt, "'2147483648' is out of range"},
                             {"-1", std::nullopt, "'-1' is out of range"},
                             {"abc", std::nullopt, "'abc' is not a whole number"},
                             {"64k", std::nullopt, "'64k' is not a whole number"},
                         });
}

// The spelling is judged before the value: "1e3", "inf" and "nan", which strtod would take, are
// not numbers here, and a decimal point needs digits on both sides. Zero and negatives have their
// own message, while "out of range" is for values above 1000000, which is itself accepted. The
// expected fractions, 2.5 and 0.5, are exact in binary, so comparing doubles for equality works.
TEST(SettingsTest, ClockScaleIsAPositiveDecimalNumber) {
  checkRows<double>("ARTDESK_CLOCK_SCALE", dos::parseClockScaleSetting,
                    {
                        {"", 1.0, ""},
                        {"1000", 1000.0, ""},
                        {"2.5", 2.5, ""},
                        {"0.5", 0.5, ""},
                        {"1000000", 1000000.0, ""},
                        {"1000000.5", std::nullopt, "'1000000.5' is out of range"},
                        {"0", std::nullopt, "'0' is not above 0"},
                        {"0.0", std::nullopt, "'0.0' is not above 0"},
                        {"-1", std::nullopt, "'-1' is not above 0"},
                        {"fast", std::nullopt, "'fast' is not a number"},
                        {"1e3", std::nullopt, "'1e3' is not a number"},
                        {"inf", std::nullopt, "'inf' is not a number"},
                        {"nan", std::nullopt, "'nan' is not a number"},
                        {".5", std::nullopt, "'.5' is not a number"},
                        {"5.", std::nullopt, "'5.' is not a number"},
                        {"1.2.3", std::nullopt, "'1.2.3' is not a number"},
                        {"3x", std::nullopt, "'3x' is not a number"},
                    });
}

// A monitor path comes back as the pattern it was written as, with %n and %% still in it;
// monitorPathForNode fills them in. The parser does check the pattern, reading % pairs from the
// left: "%%%x" is a literal % followed by the unknown "%x".
TEST(SettingsTest, ConsoleKindsAndTheirPaths) {
  using Kind = dos::ConsoleSetting::Kind;
  TempTree tree;
  // An existing ordinary file, to tell "is not a character device" from "does not exist".
  tree.write("plain", "");
  struct ConsoleRow {
    std::string text;
    std::optional<Kind> kind;
    // The expected path when kind is set, otherwise the expected problem text.
    std::string path_or_problem;
  };
  const std::vector<ConsoleRow> rows = {
      {"", Kind::kAuto, ""},
      {"auto", Kind::kAuto, ""},
      {"stdio", Kind::kStdio, ""},
      {"none", Kind::kNone, ""},
      {"monitor:/run/artdesk/node%n.sock", Kind::kMonitor, "/run/artdesk/node%n.sock"},
      {"monitor:/run/100%%.sock", Kind::kMonitor, "/run/100%%.sock"},
      {"/dev/null", Kind::kTerminal, "/dev/null"},  // a character device; never opened here
      {"monitor:", std::nullopt, "monitor: names no socket path"},
      {"monitor:/run/node%", std::nullopt, "the socket path '/run/node%' ends in a lone %"},
      {"monitor:/run/node%d", std::nullopt, "the socket path '/run/node%d' has '%d'"},
      {"monitor:/run/%%%x", std::nullopt, "the socket path '/run/%%%x' has '%x'"},
      {tree.path("missing"), std::nullopt, "'" + tree.path("missing") + "' does not exist"},
      {tree.path("plain"), std::nullopt, "'" + tree.path("plain") + "' is not a character device"},
      {tree.root(), std::nullopt, "'" + tree.root() + "' is not a character device"},
      {"bogus", std::nullopt, "unknown console 'bogus'"},
      {"dev/pts/3", std::nullopt, "unknown console 'dev/pts/3'"},  // a terminal's path is absolute
      {"Auto", std::nullopt, "unknown console 'Auto'"},
  };
  for (const ConsoleRow& row : rows) {
    SCOPED_TRACE("ARTDESK_CONSOLE='" + row.text + "'");
    std::string problem;
    const std::optional<dos::ConsoleSetting> setting = dos::parseConsoleSetting(row.text, problem);
    // This has to stop the test on a mismatch, because the branch below dereferences row.kind,
    // which is empty in a refused row.
    ASSERT_EQ(setting.has_value(), row.kind.has_value()) << problem;
    if (setting) {
      EXPECT_EQ(setting->kind, *row.kind);
      EXPECT_EQ(setting->path, row.path_or_problem);
    } else {
      EXPECT_EQ(problem, row.path_or_problem);
    }
  }
}

// The node number replaces every %n in the pattern, and %% becomes one %. For "a%%%n" and node 3
// the first pair gives % and the second gives 3, hence "a%3". A missing node number matters only
// when the pattern uses %n.
TEST(SettingsTest, MonitorPathForTheNode) {
  struct PathRow {
    std::string pattern;
    std::optional<int> node;
    // Empty when no path can be made.
    std::optional<std::string> path;
  };
  const std::vector<PathRow> rows = {
      {"/run/artdesk/node%n.sock", 7, "/run/artdesk/node7.sock"},
      {"/run/artdesk/node%n.sock", 255, "/run/artdesk/node255.sock"},
      {"/run/%n/%n.sock", 12, "/run/12/12.sock"},
      {"/run/a%%n.sock", 3, "/run/a%n.sock"},  // %% first: a literal % and then an n
      {"/run/a%%%n.sock", 3, "/run/a%3.sock"},
      {"/run/plain.sock", std::nullopt, "/run/plain.sock"},
      {"/run/100%%.sock", std::nullopt, "/run/100%.sock"},
      {"/run/node%n.sock", std::nullopt, std::nullopt},  // no node number to put there
  };
  for (const PathRow& row : rows) {
    EXPECT_EQ(dos::monitorPathForNode(row.pattern, row.node), row.path) << row.pattern;
  }
}

// The result is the problem text itself, so an empty string means accepted. The dump file need not
// exist, but its directory must.
TEST(SettingsTest, ScreenDumpGoesIntoADirectoryThatExists) {
  TempTree tree;
  // Serves twice: as a file that may be replaced, and as a parent that is not a directory.
  tree.write("plain", "");
  tree.mkdir("dir");
  struct DumpRow {
    std::string text;
    std::string problem;
  };
  const std::vector<DumpRow> rows = {
      {"", ""},
      {tree.path("screen.txt"), ""},
      {tree.path("plain"), ""},  // replaced at the first drawing
      {tree.path("gone/screen.txt"),
       "the directory of '" + tree.path("gone/screen.txt") + "' does not exist"},
      {tree.path("plain/screen.txt"),
       "the directory of '" + tree.path("plain/screen.txt") + "' is not a directory"},
      {tree.path("dir"), "'" + tree.path("dir") + "' is a directory"},
  };
  for (const DumpRow& row : rows) {
    EXPECT_EQ(dos::screenDumpProblem(row.text), row.problem) << row.text;
  }
}

// In these rows {} as the value is an empty optional, meaning refused, whereas Log{} is the
// default setting that empty text gives. The two keywords are matched by exact case, and a
// relative path is refused even when it starts with "./".
TEST(SettingsTest, LogIsStderrSyslogOrAFileByItsAbsolutePath) {
  TempTree tree;
  tree.write("plain", "");
  tree.mkdir("dir");
  using Log = dos::LogSetting;
  const Log file{Log::Kind::kFile, tree.path("artdesk.log")};
  const Log existing{Log::Kind::kFile, tree.path("plain")};
  checkRows<Log>(
      "ARTDESK_LOG", dos::parseLogSetting,
      {
          {"", Log{}, ""},
          {"stderr", Log{Log::Kind::kStderr, ""}, ""},
          {"syslog", Log{Log::Kind::kSyslog, ""}, ""},
          {tree.path("artdesk.log"), file, ""},
          {tree.path("plain"), existing, ""},  // appended to
          {"STDERR", {}, "'STDERR' is not stderr, syslog or an absolute path"},
          {"artdesk.log", {}, "'artdesk.log' is not stderr, syslog or an absolute path"},
          {"./artdesk.log", {}, "'./artdesk.log' is not stderr, syslog or an absolute path"},
          {tree.path("dir"), {}, "'" + tree.path("dir") + "' is a directory"},
          {tree.path("gone/a.log"),
           {},
           "the directory of '" + tree.path("gone/a.log") + "' does not exist"},
          {tree.path("plain/a.log"),
           {},
           "the directory of '" + tree.path("plain/a.log") + "' is not a directory"},
          {tree.path("a\nb.log"), {}, "'" + tree.path("a\nb.log") + "' holds a control character"},
      });
}

// The accepted range is 1 to 255. A leading zero is allowed, $ introduces hex, so "$0A" is 10, and
// arguments after the first are ignored.
TEST(SettingsTest, NodeNumberArgumentAsTheKitReadsIt) {
  struct ArgRow {
    std::vector<std::string> args;
    std::optional<int> node;
  };
  const std::vector<ArgRow> rows = {
      {{"artdesk", "1"}, 1},       {{"artdesk", "255"}, 255}, {{"artdesk", "$0A"}, 10},
      {{"artdesk", "03", "x"}, 3}, {{"artdesk", "0"}, {}},    {{"artdesk", "256"}, {}},
      {{"artdesk", "abc"}, {}},    {{"artdesk"}, {}},
  };
  for (const ArgRow& row : rows) {
    // A writable copy, since argv needs char* and the row is const. It is complete before the
    // pointers are taken and outlives both calls below.
    std::vector<std::string> texts = row.args;
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    // Replaces the command line set by the previous row.
    dos::setCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(dos::nodeNumberArgument(), row.node) << (row.args.size() > 1 ? row.args[1] : "none");
  }
}

// The check names each setting it refuses on a line of its own, the COM
// lines first, and says what the setting accepts.
TEST(SettingsTest, CheckGivesOneLineForEachBadSetting) {
  const std::vector<std::string> checked = {
      "ARTDESK_COM1",        "ARTDESK_COM2",    "ARTDESK_COM3", "ARTDESK_COM4",
      "ARTDESK_COM5",        "ARTDESK_COM6",    "ARTDESK_COM7", "ARTDESK_COM8",
      "ARTDESK_ROWS",        "ARTDESK_CONSOLE", "ARTDESK_HEAP", "ARTDESK_CLOCK_SCALE",
      "ARTDESK_SCREEN_DUMP", "ARTDESK_LOG"};
  // Values inherited from the shell running the tests would add lines of their own, so the check
  // starts from a cleared environment.
  for (const std::string& name : checked) unsetenv(name.c_str());
  EXPECT_EQ(dos::checkSettings(), std::vector<std::string>{});

  // Set before ARTDESK_COM8 yet expected after it, which shows that the order of the lines comes
  // from the check.
  setenv("ARTDESK_ROWS", "500", 1);
  setenv("ARTDESK_COM8", "stdio,telent", 1);
  setenv("ARTDESK_CLOCK_SCALE", "1000", 1);  // good
  setenv("ARTDESK_HEAP", "", 1);             // empty is unset
  const std::vector<std::string> lines = dos::checkSettings();
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and the bad
  // values would stay set for later tests in this process.
  for (const std::string& name : checked) unsetenv(name.c_str());
  // Four settings were given and two are acceptable. The assertion also guards the indexing below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "ARTDESK_COM8: unknown option 'telent'; accepts stdio, fd:N, tcp:HOST:PORT, "
            "listen:HOST:PORT or a device path such as /dev/ttyS0, then any of the options "
            ",telnet ,rlogin ,utf8 ,pace");
  EXPECT_EQ(lines[1],
            "ARTDESK_ROWS: '500' is out of range; accepts a whole number of rows from 1 to 100");
}

}  // namespace
