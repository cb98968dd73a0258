/*
 * Both entry points test a port number against the same range before using it, so opening a line
 * and explaining a missing one agree on which ports exist.
 */
#include "dos/com_lines.h"

#include "dos/program.h"
#include "host/line_setting.h"
#include "host/process.h"
#include "pc/board.h"
#include "pc/com_ports.h"
#include "pc/machine.h"

namespace dos {

namespace {

std::string comSettingName(int com) { return "ARTDESK_COM" + std::to_string(com); }

bool validComPort(int com) { return com >= 1 && com <= pc::kComPortCount; }

}  // namespace

std::optional<std::string> openComLine(std::optional<int> com) {
  if (!com) {
    // Not known: a setting on stdio keeps the sysop's screen off stdin and
    // stdout, as its line would.
    for (int port = 1; port <= pc::kComPortCount; ++port) {
      std::string error;
      const std::optional<host::LineSetting> setting =
          host::parseLineSetting(environment(comSettingName(port)), error);
      // A setting that does not parse is passed over and its error text dropped.
      if (setting && host::takesStdio(*setting)) pc::currentBoard().noteStdioTaken();
    }
    return std::nullopt;
  }
  // Runs ahead of the range test, so a local call (0) also forgets the noted descriptors although
  // it opens nothing.
  host::forgetCallerLineFds();
  if (!validComPort(*com)) return std::nullopt;
  return pc::mapComPortFromEnvironment(*com);
}

std::string comPortWithoutLine(int com) {
  if (!validComPort(com)) {
    return "the machine has COM1 to COM" + std::to_string(pc::kComPortCount) + " (" +
           comSettingName(1) + ".." + comSettingName(pc::kComPortCount) + ")";
  }
  if (pc::currentBoard().uart(com) != nullptr) return "";
  // A variable set to empty text is reported as not set.
  if (environment(comSettingName(com)).empty()) return comSettingName(com) + " is not set";
  return "";
}

}  // namespace dos
