// artdesk-nodefiles: writes a node's CONFIG.<node> and QVDOOR.<node>, as a
// BBS would before it starts the door. For the demo, tests and sysops who
// try the door without a BBS.
//
//   artdesk-nodefiles OUTDIR NODE [--name TEXT] [--detail TEXT] [--door-dir DOS]
//                     [--capture-dir DOS] [--msg-dir DOS] [--seconds N] [--page N]
//                     [--security N] [--remote] [--ascii] [--no-bar] [--capture]
//                     [--com N] [--baud N]
//
// Directories are DOS names as the door reads them (e.g. C:\BBS). Both files
// are written into OUTDIR on the host.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "records/node_files.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: artdesk-nodefiles OUTDIR NODE [--name TEXT] [--detail TEXT] [--door-dir DOS]\n"
      "         [--capture-dir DOS] [--msg-dir DOS] [--seconds N] [--page N]\n"
      "         [--security N] [--remote] [--ascii] [--no-bar] [--capture]\n"
      "         [--com N] [--baud N]\n");
  return 2;
}

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string outdir = argv[1];
  std::string node = argv[2];

  records::NodeConfig config;
  records::DoorInfo info;
  config.setDoorDirectory("C:\\BBS");
  config.setCaptureDirectory("C:\\BBS");
  config.setComPort(1);
  config.setBarForeground(15);
  config.setBarBackground(1);
  config.setBarAlertForeground(14);
  config.setSysopMacro(0, "@X0EHello from your sysop!@X07");
  config.setSysopMacro(10, "@X0AThanks for calling.@X07");
  info.setCallerName("Demo Caller");
  info.setCallerDetail("Somewhere, Earth");
  info.setConferenceAccess("all");
  info.setPageLength(23);
  info.setSecurityLevel(20);
  info.setSecondsLeft(3600);
  info.setStatusBarShown(true);
  info.setTerminalMode("ANS");
  info.setLocalMode(true);
  info.setMessageDirectory("C:\\BBS");
  info.setBaudRate(38400);

  for (int i = 3; i < argc; ++i) {
    std::string_view opt = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "artdesk-nodefiles: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    auto number = [&]() {
      return static_cast<std::int32_t>(std::strtol(value().c_str(), nullptr, 10));
    };
    if (opt == "--name") {
      info.setCallerName(value());
    } else if (opt == "--detail") {
      info.setCallerDetail(value());
    } else if (opt == "--door-dir") {
      config.setDoorDirectory(value());
    } else if (opt == "--capture-dir") {
      config.setCaptureDirectory(value());
    } else if (opt == "--msg-dir") {
      info.setMessageDirectory(value());
    } else if (opt == "--seconds") {
      info.setSecondsLeft(number());
    } else if (opt == "--page") {
      info.setPageLength(static_cast<std::uint8_t>(number()));
    } else if (opt == "--security") {
      info.setSecurityLevel(static_cast<std::uint8_t>(number()));
    } else if (opt == "--remote") {
      info.setLocalMode(false);
    } else if (opt == "--ascii") {
      info.setTerminalMode("ASC");
    } else if (opt == "--no-bar") {
      info.setStatusBarShown(false);
    } else if (opt == "--capture") {
      info.setCaptureOn(true);
    } else if (opt == "--com") {
      config.setComPort(static_cast<std::uint8_t>(number()));
    } else if (opt == "--baud") {
      info.setBaudRate(number());
    } else {
      return usage();
    }
  }

  if (!writeFile(outdir + "/CONFIG." + node, config.bytes.data(), config.bytes.size()) ||
      !writeFile(outdir + "/QVDOOR." + node, info.bytes.data(), info.bytes.size())) {
    std::fprintf(stderr, "artdesk-nodefiles: cannot write into %s\n", outdir.c_str());
    return 1;
  }
  return 0;
}
