// The door server's installed systemd units and xinetd example: `cmake
// --install` of this build into a temporary prefix, then systemd's own
// checker on the installed files, as systemd would load them (it needs no
// running systemd). The units are written at install time for the prefix,
// so they must name the prefix's artdesk-sysop, which the checker also
// finds executable.
#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

using namespace tools_test;

constexpr const char* kAnalyze = "/usr/bin/systemd-analyze";
const char* const kUnits[] = {"artdesk-rlogin.socket", "artdesk-rlogin@.service",
                              "artdesk-telnet.socket", "artdesk-telnet@.service",
                              "artdesk-web.socket",    "artdesk-web@.service"};

// The units' manual page is looked for where the install put it.
ToolRun verify(const std::vector<fs::path>& files, const fs::path& prefix) {
  RunOptions analyze;
  analyze.program = kAnalyze;
  analyze.env = {"MANPATH=" + (prefix / "share/man").string()};
  std::vector<std::string> args = {"verify"};
  for (const fs::path& f : files) args.push_back(f.string());
  return runTool(args, analyze);
}

// The lines of `text` that start with `key`, without the key.
std::vector<std::string> valuesOf(const std::string& text, const std::string& key) {
  std::vector<std::string> out;
  for (const std::string& line : linesOf(text)) {
    if (line.starts_with(key)) out.push_back(line.substr(key.size()));
  }
  return out;
}

class InstalledUnits : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kAnalyze, X_OK) != 0) GTEST_SKIP() << "needs systemd-analyze (package systemd)";
    RunOptions cmake;
    cmake.program = ARTDESK_CMAKE;
    const ToolRun installed =
        runTool({"--install", ARTDESK_BINARY_DIR, "--prefix", prefix().string()}, cmake);
    ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  }
  fs::path prefix() const { return root_ / "prefix"; }
  fs::path unitDir() const { return prefix() / "lib/systemd/system"; }

  TempDir root_;
};

// systemd's checker loads every unit (the template services as an instance)
// and finds nothing to say: it exits 0 for a misspelt key, only printing a
// line, so its output must not name our files either.
TEST_F(InstalledUnits, SystemdFindsNothingWrongInThem) {
  std::vector<fs::path> files;
  for (const char* unit : kUnits) files.push_back(unitDir() / unit);
  const ToolRun checked = verify(files, prefix());
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ((checked.out + checked.err).find("artdesk"), std::string::npos)
      << checked.out << checked.err;

  // The check sees what it must: the same rlogin units with a misspelt
  // key, and with a server that is not there.
  const fs::path bad = root_ / "bad";
  fs::create_directories(bad);
  fs::copy_file(unitDir() / "artdesk-rlogin.socket", bad / "artdesk-rlogin.socket");
  const std::string service = readText(unitDir() / "artdesk-rlogin@.service");
  writeText(bad / "artdesk-rlogin@.service",
            service + "ProtectSytem=strict\n");  // [Service] is the last section
  const ToolRun misspelt =
      verify({bad / "artdesk-rlogin.socket", bad / "artdesk-rlogin@.service"}, prefix());
  EXPECT_NE((misspelt.out + misspelt.err).find("ProtectSytem"), std::string::npos)
      << misspelt.out << misspelt.err;
  fs::rename(prefix() / "bin/artdesk-sysop", root_ / "moved-away");
  const ToolRun no_server = verify(files, prefix());
  EXPECT_NE(no_server.exit_code, 0) << no_server.out << no_server.err;
  EXPECT_NE(no_server.err.find((prefix() / "bin/artdesk-sysop").string()), std::string::npos)
      << no_server.err;
}

// Each service runs the prefix's own artdesk-sysop with the protocol of
// its socket on the package's home, with the connection on stdin and
// stdout; the sockets hand each connection to an instance of its own. The
// xinetd example runs the same program, its lines to syslog (xinetd makes
// the connection stderr too).
TEST_F(InstalledUnits, NameThePrefixesServerAndTheirProtocol) {
  const std::string server = (prefix() / "bin/artdesk-sysop").string();
  for (const std::string protocol : {"rlogin", "telnet", "web"}) {
    SCOPED_TRACE(protocol);
    const std::string service = readText(unitDir() / ("artdesk-" + protocol + "@.service"));
    EXPECT_EQ(valuesOf(service, "ExecStart="),
              std::vector<std::string>{server + " " + protocol +
                                       " --home /var/lib/artdesk --nodes 1-16"});
    for (const std::string setting : {"StandardInput=socket", "StandardOutput=socket"}) {
      EXPECT_EQ(valuesOf(service, setting).size(), 1u) << setting << " in\n" << service;
    }
    const std::string socket = readText(unitDir() / ("artdesk-" + protocol + ".socket"));
    EXPECT_EQ(valuesOf(socket, "Accept="), std::vector<std::string>{"yes"}) << socket;
  }
  const std::string xinetd = readText(prefix() / "share/doc/artdesk/examples/xinetd/artdesk");
  EXPECT_EQ(valuesOf(xinetd, "\tserver\t\t= "), (std::vector<std::string>{server, server, server}))
      << xinetd;
  EXPECT_EQ(valuesOf(xinetd, "\tserver_args\t= "),
            (std::vector<std::string>{"rlogin --home /var/lib/artdesk --nodes 1-16 --syslog",
                                      "telnet --home /var/lib/artdesk --nodes 1-16 --syslog",
                                      "web --home /var/lib/artdesk --nodes 1-16 --syslog"}))
      << xinetd;
}

}  // namespace
