// artdesk-sysop: the sysop's tool beside the door. One program, one
// subcommand a run: node files, launching the door from a BBS's drop file
// (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT), the door servers for
// rlogin, telnet and the web and a check of their boards file, who is on, the
// monitor of a headless door, and readers of what the door wrote.
#include <cstdio>
#include <string>
#include <string_view>

#include "commands.h"

namespace {

// Goes to stderr with exit code 2 when the command is missing or unknown, and to stdout with 0
// when help is asked for. The text is kept by hand apart from kCommands, so a new subcommand needs
// an entry in both.
constexpr const char* kUsage =
    "usage: artdesk-sysop COMMAND [ARGUMENT]...   (COMMAND --help for each)\n"
    "  node make DIR --node N [OPTION]...  write a node's CONFIG.N and QVDOOR.N\n"
    "  node show FILE [--raw]              every named field of a node file\n"
    "  node set FILE NAME=VALUE...         change named fields of a node file\n"
    "  door32 DROPFILE --home DIR [--telnet] [--utf8] [--local|--stdio]\n"
    "         [--jam PATH [--jam-only]]    run the door from a DOOR32.SYS drop file\n"
    "  launch DROPFILE|DIR --home DIR [--format door32|doorsys|dorinfo|chain]\n"
    "         [--node N] [--local|--stdio|--line SPEC] [--telnet] [--utf8]\n"
    "         [--jam PATH [--jam-only]]    run the door from a DOOR32.SYS, DOOR.SYS,\n"
    "                                      DORINFOn.DEF or CHAIN.TXT drop file\n"
    "  rlogin --home DIR [--nodes FIRST-LAST] [--minutes M] [--boards FILE]\n"
    "         [--charset cp437|utf8|auto] [--syslog] [--jam PATH [--jam-only]]\n"
    "                                      serve one rlogin connection on stdio\n"
    "  telnet --home DIR [OPTION]...       serve one telnet connection on stdio\n"
    "  web --home DIR [--origin URL]...    serve the web page and its calls on stdio\n"
    "  who --home DIR                      the calls on the home's nodes now\n"
    "  boards check FILE                   check every line of a boards file\n"
    "  spy [--door-user USER] PATH         attach to a headless door's monitor\n"
    "  spy --home DIR N                    attach to the door server's node N\n"
    "  messages DIR [--raw]                list the message base DIR/Msgbase\n"
    "  message DIR N [--raw]               print the text of message N\n"
    "  messages --jam PATH [--raw]         list the JAM area PATH (.jhr, .jdt, .jdx)\n"
    "  message --jam PATH N [--raw]        print message N of the JAM area\n"
    "  requests DIR [--raw]                list the request log DIR/Brackvel.Dat\n"
    "  artists DIR [--raw]                 list the artist roster DIR/Brackvel.Cnf\n"
    "  --version                           print the version\n"
    "Stored texts are shown with every control byte as \\xNN; --raw writes their\n"
    "bytes as they are, to a file or a pipe only.\n";

// Ties a subcommand's name to its handler, whose return value becomes the exit code of the
// process.
struct Command {
  std::string_view name;
  int (*run)(const tools::Arguments&);
};

// Order is free here: names are distinct and compared whole, so "message" cannot catch "messages".
constexpr Command kCommands[] = {
    {"node", tools::runNode},       {"door32", tools::runDoor32},
    {"launch", tools::runLaunch},   {"rlogin", tools::runRlogin},
    {"telnet", tools::runTelnet},   {"web", tools::runWeb},
    {"spy", tools::runSpy},         {"messages", tools::runMessages},
    {"message", tools::runMessage}, {"requests", tools::runRequests},
    {"artists", tools::runArtists}, {"who", tools::runWho},
    {"boards", tools::runBoards},
};

// Matches the exact name, case included. The result points into the static kCommands, so it stays
// valid for the whole run and is not to be freed; nullptr means no such command.
const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view first = argv[1];
  // Tested before the table is searched, so a command given one of these names could not be
  // reached.
  if (first == "--help" || first == "-h" || first == "help") {
    // "help COMMAND" is COMMAND --help.
    if (argc >= 3 && first == "help") {
      // "help launch" calls runLaunch with just "--help", and words after the name are dropped. An
      // unknown name falls through to the general usage and exit code 0.
      if (const Command* c = findCommand(argv[2])) return c->run({"--help"});
    }
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--version") {
    // The version is joined to its neighbours at compile time, so ARTDESK_VERSION must be a string
    // literal.
    std::fputs("artdesk-sysop (BrackvelArtDesk) " ARTDESK_VERSION "\n", stdout);
    return 0;
  }
  const Command* command = findCommand(first);
  if (command == nullptr) {
    // Prints argv[1] because %s needs a terminating null, which a string_view does not promise.
    std::fprintf(stderr, "artdesk-sysop: unknown command '%s'\n", argv[1]);
    std::fputs(kUsage, stderr);
    return 2;
  }
  // At least two arguments exist here, so the range is valid: "artdesk-sysop node show F" has argc
  // 4 and passes {"show", "F"}, while a bare "node" passes an empty list.
  return command->run(tools::Arguments(argv + 2, argv + argc));
}
