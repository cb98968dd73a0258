// openLine (declared in line_setting.h): a backend with its filters.
#include <memory>
#include <utility>

#include "host/device_line.h"
#include "host/line_setting.h"
#include "host/rlogin_filter.h"
#include "host/socket_line.h"
#include "host/telnet_filter.h"
#include "host/utf8_filter.h"
#include "host/websocket_filter.h"

namespace host {

namespace {

std::unique_ptr<Line> openBackend(const LineSetting& setting, std::string& error,
                                  MicrosecondClock clock) {
  switch (setting.backend) {
    case LineBackend::kStdio:
      return openStdioLine(0, 1, error, clock);
    case LineBackend::kFd:
      return openFdLine(setting.fd, error, clock);
    case LineBackend::kTcp:
      return openTcpLine(setting.host, setting.port, error, clock);
    case LineBackend::kListen:
      return openListenLine(setting.host, setting.port, error, clock);
    case LineBackend::kDevice:
      return openDeviceLine(setting.path, error, clock);
  }
  // Only a value that none of the cases names gets here; with no default in the switch, a compiler
  // can warn about an enumerator left out.
  error = "unknown backend";
  return nullptr;
}

}  // namespace

std::unique_ptr<Line> openLine(const LineSetting& setting, std::string& error,
                               MicrosecondClock clock) {
  std::unique_ptr<Line> line = openBackend(setting, error, clock);
  if (!line) return nullptr;
  // Each filter takes over the line built so far and becomes the outermost one, so the order of
  // these four tests is the order in which received bytes pass: rlogin nearest the backend, then
  // telnet, WebSocket and UTF-8. With telnet and utf8 set, Utf8Filter gets bytes that TelnetFilter
  // has already handled.
  if (setting.rlogin) line = std::make_unique<RloginFilter>(std::move(line), clock);
  if (setting.telnet) line = std::make_unique<TelnetFilter>(std::move(line));
  if (setting.websocket) line = std::make_unique<WebSocketFilter>(std::move(line), clock);
  if (setting.utf8) line = std::make_unique<Utf8Filter>(std::move(line));
  return line;
}

}  // namespace host
