// artdesk-sysop's command line: help on every subcommand, usage and exit
// code 2 when the command is missing or unknown, one-line errors and no
// crash on arguments that make no sense.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

using namespace tools_test;

// Each row is its own run of the tool, and it passes only with exit code 0 and the usage text on
// stdout. Both spellings are covered for door32 and launch: "help door32" and "door32 --help" must
// lead to the same usage line. A verb before --help must not change the answer either, so "node
// --help" and "node make --help" share one text.
TEST(SysopCommandLine, HelpOnEverySubcommand) {
  struct Row {
    std::vector<std::string> args;
    std::string text;  // in the help printed
  } rows[] = {
      {{"--help"}, "usage: artdesk-sysop COMMAND"},
      {{"help"}, "usage: artdesk-sysop COMMAND"},
      {{"help", "door32"}, "usage: artdesk-sysop door32 DROPFILE"},
      {{"node", "--help"}, "usage: artdesk-sysop node make DIR"},
      {{"node", "make", "--help"}, "usage: artdesk-sysop node make DIR"},
      {{"door32", "--help"}, "usage: artdesk-sysop door32 DROPFILE"},
      {{"launch", "--help"}, "usage: artdesk-sysop launch DROPFILE|DIR"},
      {{"help", "launch"}, "usage: artdesk-sysop launch DROPFILE|DIR"},
      {{"messages", "--help"}, "usage: artdesk-sysop messages DIR"},
      {{"message", "--help"}, "usage: artdesk-sysop message DIR N"},
      {{"requests", "--help"}, "usage: artdesk-sysop requests DIR"},
      {{"artists", "--help"}, "usage: artdesk-sysop artists DIR"},
      {{"spy", "--help"}, "artdesk-sysop spy --door-user USER PATH"},
  };
  for (const Row& row : rows) {
    // The trace names a failing row by its first two words, so {"node", "make", "--help"} shows as
    // "node make". A row here needs at least one argument, because front() on an empty vector is
    // undefined.
    SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : ""));
    const ToolRun r = runTool(row.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(row.text), std::string::npos) << r.out;
  }
}

// Both programs answer --version alone; for the door any other argument is
// its node number (the fatal screens for a bad one are the door's tests').
TEST(SysopCommandLine, VersionOfBothPrograms) {
  struct Row {
    std::string program;
    // The whole of stdout, newline included, since it is compared with EXPECT_EQ and not searched.
    // ARTDESK_VERSION has to be a string literal for the pieces to join at compile time.
    std::string out;
  } rows[] = {
      {ARTDESK_SYSOP_EXE, "artdesk-sysop (BrackvelArtDesk) " ARTDESK_VERSION "\n"},
      {ARTDESK_EXE, "artdesk (BrackvelArtDesk) " ARTDESK_VERSION "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    RunOptions options;
    options.program = row.program;
    // A bad setting does not stand in the way of the version.
    options.env = {"ARTDESK_ROWS=500"};
    const ToolRun r = runTool({"--version"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, row.out);
    // Even a warning about the setting would fail here.
    EXPECT_EQ(r.err, "");
  }
}

// Rows count on the machine as well as the tool: /nonexistent must not exist, /tmp must be a
// directory and /dev/null must be there without being one.
TEST(SysopCommandLine, MissingOrUnknownCommandsAndArguments) {
  struct Row {
    // A label of its own, because the "no command" row has no arguments to build a trace from.
    const char* name;
    std::vector<std::string> args;
    std::string message;  // on stderr
  } rows[] = {
      {"no command", {}, "usage: artdesk-sysop COMMAND"},
      {"an unknown command", {"draw"}, "unknown command 'draw'"},
      {"node without what", {"node"}, "usage: artdesk-sysop node"},
      {"node with an unknown verb", {"node", "edit"}, "'edit' is not make, show or set"},
      {"node show of nothing", {"node", "show"}, "give one FILE"},
      {"node show of a missing file", {"node", "show", "/nonexistent/QVDOOR.1"}, "cannot read"},
      {"node set without assignments", {"node", "set", "/nonexistent/QVDOOR.1"}, "NAME=VALUE"},
      {"door32 without a drop file", {"door32", "--home", "/tmp"}, "give the DOOR32.SYS"},
      {"launch without a drop file", {"launch", "--home", "/tmp"}, "give the drop file"},
      {"launch of an unknown kind",
       {"launch", "/tmp", "--home", "/tmp", "--format", "pcb"},
       "--format takes door32, doorsys, dorinfo or chain"},
      {"messages without DIR", {"messages"}, "give one DIR"},
      {"messages of a missing DIR", {"messages", "/nonexistent"}, "is not a directory"},
      {"message with a word for N", {"message", "/tmp", "first"}, "'first' is not a message"},
      {"message 0", {"message", "/tmp", "0"}, "'0' is not a message"},
      {"requests of two DIRs", {"requests", "/tmp", "/tmp"}, "give one DIR"},
      {"artists of a file", {"artists", "/dev/null"}, "is not a directory"},
      {"a reader with an unknown option", {"artists", "--wide", "/tmp"}, "unknown option '--wide'"},
      {"spy for a user there is not",
       {"spy", "--door-user", "no-such-user-here", "/tmp/node1.sock"},
       "--door-user: no user 'no-such-user-here'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun r = runTool(row.args);
    // One code covers every row, from a missing command to a file that cannot be read.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    // Errors belong on stderr alone. The usage text that --help prints on stdout with exit code 0
    // must therefore come out on stderr when no command is given.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
