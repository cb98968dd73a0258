// The manual pages against the programs they describe: every setting the
// door reads from its environment is in artdesk(1), every subcommand and
// option the tool's help gives is in artdesk-sysop(1). A setting or an
// option added without its page fails here. (The pages' rendering is
// checked on the installed package, by man itself.)
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tool_run.h"

namespace {

using namespace tools_test;

// The text as a roff source has it: a minus is "\-".
std::string inRoff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '-') out += '\\';
    out += c;
  }
  return out;
}

// Every ARTDESK_ name in the door's program text. A name the door builds
// from a prefix (ARTDESK_COM + the port, ARTDESK_DRIVE_ + the letter) is
// found as its prefix, which the page's names start with.
std::set<std::string> settingNames(const std::string& program) {
  static const std::regex name("ARTDESK_[A-Z0-9_]*");
  std::set<std::string> names;
  for (std::sregex_iterator it(program.begin(), program.end(), name), end; it != end; ++it) {
    names.insert(it->str());
  }
  return names;
}

TEST(ManualPages, ArtdeskNamesEverySettingOfTheDoor) {
  const std::string page = readText(fs::path(ARTDESK_SOURCE_DIR) / "man/artdesk.1");
  const std::set<std::string> names = settingNames(readText(ARTDESK_EXE));
  // The scan sees the settings at all: a few it must find.
  for (const char* known :
       {"ARTDESK_ROWS", "ARTDESK_JAM_ORIGIN", "ARTDESK_COM", "ARTDESK_DRIVE_"}) {
    EXPECT_TRUE(names.count(known)) << known << " not found in the door";
  }
  for (const std::string& n : names) {
    EXPECT_NE(page.find(n), std::string::npos) << n << " is not in man/artdesk.1";
  }
}

TEST(ManualPages, ArtdeskSysopNamesEverySubcommandAndOption) {
  const std::string page = readText(fs::path(ARTDESK_SOURCE_DIR) / "man/artdesk-sysop.1");
  const ToolRun usage = runTool({"--help"});
  ASSERT_EQ(usage.exit_code, 0);
  static const std::regex command_line("^  ([a-z0-9]+)( [a-z]+)?");
  static const std::regex option("--[a-z][a-z-]*");
  std::set<std::string> commands;
  for (const std::string& line : linesOf(usage.out)) {
    std::smatch m;
    if (!std::regex_search(line, m, command_line)) continue;
    commands.insert(m[1].str());
    // "node make", "node show", "node set": the page's synopsis names each.
    const std::string form = m[1].str() + (m[1].str() == "node" ? m[2].str() : "");
    EXPECT_NE(page.find(".B artdesk\\-sysop " + form), std::string::npos)
        << "no synopsis line for " << form;
  }
  EXPECT_TRUE(commands.count("door32") && commands.count("spy") && commands.count("artists"))
      << usage.out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolRun help = runTool({command, "--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
      EXPECT_NE(page.find(inRoff(it->str())), std::string::npos)
          << it->str() << " of " << command << " is not in man/artdesk-sysop.1";
    }
  }
}

}  // namespace
