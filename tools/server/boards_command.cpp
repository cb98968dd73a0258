// artdesk-sysop boards check FILE: a door server's boards file checked as
// the servers read it, every bad line told at once instead of the first
// one a call runs into.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "server/boards_file.h"
#include "tool_support.h"

namespace tools {

namespace {

// Takes the arguments to one file, reads it whole and hands its bytes to checkBoards, then turns
// the errors or boards that come back into output lines and an exit code.
constexpr const char* kHelp =
    "usage: artdesk-sysop boards check FILE\n"
    "\n"
    "Checks a boards file of the door servers (rlogin --boards FILE, telnet --boards\n"
    "FILE; see rlogin --help for its lines) as they read it. A sound file is one line\n"
    "on stdout with the number of boards it names, exit 0. Else every bad line is a\n"
    "line on stderr with its number and what is wrong with it, as the servers' log\n"
    "line would name the first one, and the exit code is 2; so is a file that names\n"
    "no board, one that is not there and one larger than 1 MiB. A file that cannot\n"
    "be read is one line with the reason, exit 1.\n";

}  // namespace

// A --help at any position wins over all other argument checks, so even a wrong action prints the
// help and returns 0.
int runBoards(const Arguments& args) {
  if (std::find(args.begin(), args.end(), "--help") != args.end()) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (args.empty()) return fail(kExitBadInput, "boards: give an action: check FILE");
  if (args[0] != "check") {
    return fail(kExitBadInput,
                "boards: unknown action '" + shown(args[0], textFormFor(2)) + "': give check FILE");
  }
  // The count includes the word check itself, so 2 means exactly one FILE, held in args[1].
  if (args.size() != 2) return fail(kExitBadInput, "boards check: give FILE, the boards file");
  const std::string path = args[1];
  const std::string shown_path = shown(path, textFormFor(2));
  std::string error;
  int error_number = 0;
  const auto bytes = readFile(path, error, error_number);
  if (!bytes) {
    // The error number picks the exit code: kExitBadInput when nothingThere accepts it, else
    // kExitFailed.
    return fail(nothingThere(error_number) ? kExitBadInput : kExitFailed,
                "boards check: cannot read " + shown_path + ": " + std::strerror(error_number));
  }
  // A file of exactly kBoardsFileBytes still passes.
  if (bytes->size() > kBoardsFileBytes) {
    return fail(kExitBadInput, "boards check: " + shown_path + " is larger than 1 MiB");
  }
  // The view borrows the buffer of bytes without copying, so bytes must outlive its use.
  const BoardsCheck check =
      checkBoards(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  for (const BoardsError& e : check.errors) {
    const std::string where = e.line > 0 ? " line " + std::to_string(e.line) : "";
    // The result of fail is dropped here so that the loop reaches the remaining errors.
    fail(kExitBadInput, "boards check: " + shown_path + where + ": " + e.message);
  }
  if (!check.errors.empty()) return kExitBadInput;
  const std::size_t count = check.boards.size();
  // The path is formed again for stream 1, as shown_path was made for stream 2 and the two may
  // need different forms.
  std::printf("%s: %zu board%s\n", shown(path, textFormFor(1)).c_str(), count,
              count == 1 ? "" : "s");
  return 0;
}

}  // namespace tools
