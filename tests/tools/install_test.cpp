// An installed artdesk-sysop: `cmake --install` of this build into a
// temporary prefix, then door32 from the prefix on a fresh home, as a sysop
// runs it after installing the package. The installed door and display
// files are found beside the installed program, not in the build tree, and
// so is the web server's page.
#include <gtest/gtest.h>
#include <unistd.h>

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

  // The installed web server's page is the prefix's.
  const fs::path installed_page = prefix / "share/artdesk/web/index.html";
  ASSERT_TRUE(fs::exists(installed_page));
  writeText(installed_page, "the installed page");
  int request[2];
  ASSERT_EQ(pipe2(request, O_CLOEXEC), 0);
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(write(request[1], get.data(), get.size()), static_cast<ssize_t>(get.size()));
  close(request[1]);
  RunOptions web = from_prefix;
  web.fds = {{0, request[0]}};
  const ToolRun served = runTool({"web", "--home", home.string()}, web);
  close(request[0]);
  EXPECT_EQ(served.exit_code, 0) << served.err;
  EXPECT_EQ(served.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << served.out;
  EXPECT_NE(served.out.find("\r\n\r\nthe installed page"), std::string::npos) << served.out;
}

}  // namespace
