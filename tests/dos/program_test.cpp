// Program services, and the ways out watched as whole processes (dos_probe).
#include "dos/program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/console.h"
#include "pc/machine.h"
#include "pc/poll.h"
#include "support/scripted_line.h"
#include "temp_tree.h"

namespace {

using dos_test::TempTree;

TEST(ProgramTest, FirstArgument) {
  char prog[] = "artdesk";
  char node[] = "7";
  char extra[] = "x";
  char* full[] = {prog, node, extra};
  dos::setCommandLine(3, full);
  EXPECT_EQ(dos::firstArgument(), "7");
  dos::setCommandLine(1, full);
  EXPECT_EQ(dos::firstArgument(), std::nullopt);
}

TEST(ProgramTest, EnvironmentUpperCasesTheNameAndMatchesExactly) {
  setenv("ARTDESK_TEST_SYSTEM", "C:\\BBS", 1);
  setenv("artdesk_test_lower", "hidden", 1);
  unsetenv("ARTDESK_TEST_LOWER");
  EXPECT_EQ(dos::environment("artdesk_Test_system"), "C:\\BBS");
  // Upper-cased to ARTDESK_TEST_LOWER, which is unset.
  EXPECT_EQ(dos::environment("artdesk_test_lower"), "");
  EXPECT_EQ(dos::environment("ARTDESK_TEST_UNSET_VARIABLE"), "");
}

// DOS's SET for a path, the way a Linux shell gives it: single quotes keep
// the backslashes, a drive letter brings its mapping, and the program is
// named as it was started.
TEST(ProgramTest, HostSetExampleIsAShellLine) {
  char prog[] = "/usr/local/bin/artdesk";
  char node[] = "3";
  char* args[] = {prog, node};
  dos::setCommandLine(2, args);
  struct Row {
    const char* name;
    const char* path;
    const char* arguments;
    const char* line;
  } rows[] = {
      {"SYSTEM", "C:\\BBS", "3",
       "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk 3"},
      {"SYSTEM", "d:\\bbs\\", "12",
       "On Linux: SYSTEM='d:\\bbs\\' ARTDESK_DRIVE_D=/path/to/bbs artdesk 12"},
      {"SYSTEM", "C:\\Bob's", "3",
       "On Linux: SYSTEM='C:\\Bob'\\''s' ARTDESK_DRIVE_C=/path/to/bbs artdesk 3"},
      {"SYSTEM", "\\srv\\bbs", "3", "On Linux: SYSTEM='\\srv\\bbs' artdesk 3"},
      {"SYSTEM", "C:\\BBS", "", "On Linux: SYSTEM='C:\\BBS' ARTDESK_DRIVE_C=/path/to/bbs artdesk"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(dos::hostSetExample(row.name, row.path, row.arguments), row.line) << row.path;
  }
}

struct ProbeRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs dos_probe headless with its stdout and stderr in files of `tree`,
// after `redirections` (extra shell redirections, applied last).
ProbeRun runProbe(const TempTree& tree, const std::string& args,
                  const std::string& redirections = "") {
  const std::string command = "ARTDESK_CONSOLE=none ARTDESK_DRIVE_Z='" + tree.root() + "' '" +
                              ARTDESK_DOS_PROBE + "' " + args + " >'" + tree.path("out") + "' 2>'" +
                              tree.path("err") + "' " + redirections;
  const int status = std::system(command.c_str());
  ProbeRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.out = tree.read("out");
  run.err = tree.read("err");
  return run;
}

// The probe's runtime error on stderr: the screen's text, then where the
// DOS name is on Linux.
std::string missingDatLine(const TempTree& tree) {
  return "Runtime error 2 at open Z:\\MISSING.DAT. (Z:\\MISSING.DAT: looked for " +
         tree.path("MISSING.DAT") + ", which does not exist)\n";
}

TEST(ProgramProbeTest, RuntimeErrorRunsExitStepsMostRecentFirst) {
  TempTree tree;
  const ProbeRun run = runProbe(tree, "runtime '" + tree.root() + "'");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, missingDatLine(tree));
  EXPECT_EQ(tree.read("steps"), "second\nfirst\n");
}

TEST(ProgramProbeTest, ExitStepThatFailsEndsWithItsCodeAndRunsTheRestOnce) {
  TempTree tree;
  const ProbeRun run = runProbe(tree, "nested '" + tree.root() + "'");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, missingDatLine(tree));
  EXPECT_EQ(tree.read("steps"), "second\nfirst\n");
}

TEST(ProgramProbeTest, NoStderrLineWhenStderrIsTheCallersLine) {
  TempTree tree;
  // stderr is the same file as stdout, and stdio is the caller's line.
  ProbeRun run = runProbe(tree, "stdio-lined", "2>&1");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "");
  // stderr is the descriptor registered as the caller's line (fd 3).
  run = runProbe(tree, "lined", "3>&2");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "");
}

// With no line on stdio, stdout is the sysop's terminal or a pipe of the
// BBS's (artdesk 1 2>&1 | cat): the same file as stderr is no reason to
// keep the line back.
TEST(ProgramProbeTest, StderrSharedWithStdoutStillGetsTheLine) {
  TempTree tree;
  const ProbeRun run = runProbe(tree, "runtime '" + tree.root() + "'", "2>&1");
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, missingDatLine(tree));
}

// Until the call has started a signal ends the program as it always did.
TEST(ProgramSignals, ASignalBeforeTheCallStartsEndsTheProgram) {
  EXPECT_EXIT(
      {
        setenv("ARTDESK_CONSOLE", "none", 1);
        dos::consoleStart();
        raise(SIGTERM);
        dos::hangUpOnSignals();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

// In a call SIGHUP hangs every mapped line up and is noted for the key
// routine; a second signal still ends the program at once.
TEST(ProgramSignals, InACallAHangUpSignalDropsTheLines) {
  EXPECT_EXIT(
      {
        setenv("ARTDESK_CONSOLE", "none", 1);
        dos::consoleStart();
        test_support::ScriptedLine line;
        pc::currentBoard().attachComPort(1, line);
        dos::hangUpOnSignals();
        raise(SIGHUP);
        pc::pollPoint();
        if (dos::hangUpRequested() && line.hungUp()) std::fputs("hung up\n", stderr);
        raise(SIGTERM);
        std::fputs("still running\n", stderr);
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "^hung up\n$");
}

}  // namespace
