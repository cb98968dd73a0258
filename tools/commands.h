// The subcommands of artdesk-sysop, one file each; main (artdesk_sysop.cpp)
// picks one by its first argument. Each gets the arguments after its own
// name and answers the process's exit code; errors are one clear line on
// stderr and a non-zero code.
#pragma once

#include <string>
#include <vector>

namespace tools {

using Arguments = std::vector<std::string>;

int runNode(const Arguments& args);      // node make | show | set
int runDoor32(const Arguments& args);    // door32 DROPFILE --home DIR ...
int runLaunch(const Arguments& args);    // launch DROPFILE|DIR --home DIR ...: any drop file
int runRlogin(const Arguments& args);    // rlogin --home DIR ...: one connection on stdio
int runTelnet(const Arguments& args);    // telnet --home DIR ...: one connection on stdio
int runWeb(const Arguments& args);       // web --home DIR ...: one HTTP connection on stdio
int runSpy(const Arguments& args);       // spy PATH | spy --home DIR N
int runMessages(const Arguments& args);  // messages DIR
int runMessage(const Arguments& args);   // message DIR N
int runRequests(const Arguments& args);  // requests DIR
int runArtists(const Arguments& args);   // artists DIR

// who --home DIR (launch/who_command.cpp): the calls on the home's nodes.
int runWho(const Arguments& args);
// boards check FILE (server/boards_command.cpp): every bad line of a
// door server's boards file.
int runBoards(const Arguments& args);

// messages --jam PATH, message --jam PATH N (jam_readers.cpp): the JAM
// area forms of the two message readers, which hand over to them.
int runJamMessages(const Arguments& args);
int runJamMessage(const Arguments& args);

}  // namespace tools
