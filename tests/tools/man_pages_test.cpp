// The manual pages against the programs they describe: every setting the
// door reads from its environment is in artdesk(1), every subcommand and
// option the tool's help gives is in artdesk-sysop(1). A setting or an
// option added without its page fails here. (The pages' rendering is
// checked on the installed package, by man itself.)
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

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

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Every ARTDESK_ name in the door's program text. A name the door builds
// from a prefix (ARTDESK_COM + the port, ARTDESK_DRIVE_ + the letter) is
// found as its prefix, which the page's names start with.
std::set<std::string> settingNames(const std::string& program) {
  std::set<std::string> names;
  for (std::size_t at = program.find("ARTDESK_"); at != std::string::npos;
       at = program.find("ARTDESK_", at + 1)) {
    std::size_t end = at + 8;
    while (end < program.size() && isNameChar(program[end])) ++end;
    names.insert(program.substr(at, end - at));
  }
  return names;
}

// Every --option in a help text.
std::vector<std::string> optionsIn(const std::string& help) {
  std::vector<std::string> options;
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    std::size_t end = at + 2;
    if (end >= help.size() || !isLower(help[end])) continue;
    while (end < help.size() && (isLower(help[end]) || help[end] == '-')) ++end;
    options.push_back(help.substr(at, end - at));
  }
  return options;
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
  std::set<std::string> commands;
  for (const std::string& line : linesOf(usage.out)) {
    // A command's line: two blanks, then its name ("node" with its verb).
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || !isLower(line[2])) continue;
    std::vector<std::string> words;
    for (std::size_t at = 2; at < line.size() && words.size() < 2;) {
      const std::size_t end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    commands.insert(words[0]);
    // A command with actions ("node make", "boards check"): the page's
    // synopsis names each, as the usage does with a word in lower case.
    const bool action = words.size() > 1 && !words[1].empty() &&
                        std::all_of(words[1].begin(), words[1].end(), isLower);
    const std::string form = action ? words[0] + " " + words[1] : words[0];
    EXPECT_NE(page.find(".B artdesk\\-sysop " + form), std::string::npos)
        << "no synopsis line for " << form;
  }
  EXPECT_TRUE(commands.count("door32") && commands.count("spy") && commands.count("artists") &&
              commands.count("who") && commands.count("boards"))
      << usage.out;
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    const ToolRun help = runTool({command, "--help"});
    ASSERT_EQ(help.exit_code, 0) << help.err;
    for (const std::string& o : optionsIn(help.out)) {
      EXPECT_NE(page.find(inRoff(o)), std::string::npos)
          << o << " of " << command << " is not in man/artdesk-sysop.1";
    }
  }
}

}  // namespace
