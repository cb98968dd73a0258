// openLine (declared in line_setting.h): a backend with its filters.
#include <memory>
#include <utility>

#include "host/device_line.h"
#include "host/line_setting.h"
#include "host/rlogin_filter.h"
#include "host/socket_line.h"
#include "host/telnet_filter.h"
#include "host/utf8_filter.h"

namespace host {

namespace {

std::unique_ptr<Line> openBackend(const LineSetting& setting, std::string& error) {
  switch (setting.backend) {
    case LineBackend::kStdio:
      return openStdioLine(0, 1, error);
    case LineBackend::kFd:
      return openFdLine(setting.fd, error);
    case LineBackend::kTcp:
      return openTcpLine(setting.host, setting.port, error);
    case LineBackend::kListen:
      return openListenLine(setting.host, setting.port, error);
    case LineBackend::kDevice:
      return openDeviceLine(setting.path, error);
  }
  error = "unknown backend";
  return nullptr;
}

}  // namespace

std::unique_ptr<Line> openLine(const LineSetting& setting, std::string& error) {
  std::unique_ptr<Line> line = openBackend(setting, error);
  if (!line) return nullptr;
  if (setting.rlogin) line = std::make_unique<RloginFilter>(std::move(line));
  if (setting.telnet) line = std::make_unique<TelnetFilter>(std::move(line));
  if (setting.utf8) line = std::make_unique<Utf8Filter>(std::move(line));
  return line;
}

}  // namespace host
