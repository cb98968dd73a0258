// An installed artdesk-sysop: `cmake --install` of this build into a
// temporary prefix, then door32 from the prefix on a fresh home, as a sysop
// runs it after installing the package. The installed door and display
// files are found beside the installed program, not in the build tree.
#include <gtest/gtest.h>

#include "e2e/pty_driver.h"
#include "tool_run.h"

namespace {

using namespace tools_test;

TEST(Installed, Door32RunsFromThePrefixOnAFreshHome) {
  TempDir root;
  const fs::path prefix = root / "prefix";
  RunOptions cmake;
  cmake.program = ARTDESK_CMAKE;
  const ToolRun installed =
      runTool({"--install", ARTDESK_BINARY_DIR, "--prefix", prefix.string()}, cmake);
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  const fs::path sysop = prefix / "bin/artdesk-sysop";
  ASSERT_TRUE(fs::exists(prefix / "bin/artdesk"));
  ASSERT_TRUE(fs::exists(sysop));
  // A menu only the installed display files have: the new home must get it.
  const fs::path installed_menu = prefix / "share/artdesk/display/Brackvel.Pcb";
  ASSERT_TRUE(fs::exists(installed_menu));
  writeText(installed_menu, "@X0F-= The installed desk =-@X07\r\n");

  RunOptions from_prefix;
  from_prefix.program = sysop.string();
  const ToolRun help = runTool({"door32", "--help"}, from_prefix);
  EXPECT_NE(help.out.find("The door here: " + fs::canonical(prefix / "bin/artdesk").string()),
            std::string::npos)
      << help.out;

  fs::create_directories(root / "drop");
  writeText(root / "drop/door32.sys", joinLines(DropLines().lines(), "\r\n"));
  const fs::path home = root / "home";
  std::vector<std::string> env = {"ARTDESK_CONSOLE=stdio",
                                  "ARTDESK_SCREEN_DUMP=" + (root / "screen.txt").string(),
                                  "TERM=xterm"};
  for (const std::string& e : baseEnvironment()) env.push_back(e);
  e2e::PtyDriver door(sysop.string(), {"door32", (root / "drop").string(), "--home", home.string()},
                      env, root.path(), root / "screen.txt", 2);
  ASSERT_TRUE(door.waitForPrompt("Enter Your Choice: (1-5) >:"));
  EXPECT_NE(door.screen().find("-= The installed desk =-"), std::string::npos) << door.screen();
  door.type("5\r");
  ASSERT_TRUE(door.waitForExit());
  EXPECT_EQ(door.exitCode(), 0);
  EXPECT_EQ(readText(home / "Brackvel.Pcb"), "@X0F-= The installed desk =-@X07\r\n");
}

}  // namespace
