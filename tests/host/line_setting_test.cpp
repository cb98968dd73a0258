// The COM port setting: one table of good settings and one of bad ones.
#include "host/line_setting.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Expected values take each field the test does not set from LineSetting's own defaults, so a row
// spells out just what its text changes.
LineSetting make(LineBackend backend) {
  LineSetting s;
  s.backend = backend;
  return s;
}

// The host is given as the parser should store it, not as it is typed: the text "tcp:[::1]:65535"
// must yield "::1", with the brackets gone and the last colon splitting off the port.
LineSetting withHost(LineBackend backend, std::string host, std::uint16_t port) {
  LineSetting s = make(backend);
  s.host = std::move(host);
  s.port = port;
  return s;
}

TEST(LineSetting, GoodSettings) {
  LineSetting fd7 = make(LineBackend::kFd);
  fd7.fd = 7;
  LineSetting fd0_telnet = make(LineBackend::kFd);
  // Descriptor 0 is a valid number, so the parser must not take it for a missing one.
  fd0_telnet.fd = 0;
  fd0_telnet.telnet = true;
  LineSetting stdio_all = make(LineBackend::kStdio);
  // The row for this value lists the options as pace, utf8, telnet. Each becomes a flag, so the
  // order in the text leaves no trace in the result.
  stdio_all.telnet = stdio_all.utf8 = stdio_all.pace = true;
  LineSetting listen_telnet = withHost(LineBackend::kListen, "0.0.0.0", 2323);
  listen_telnet.telnet = true;
  LineSetting stdio_rlogin_utf8 = make(LineBackend::kStdio);
  // Two rows expect this one value, with rlogin before utf8 and after it.
  stdio_rlogin_utf8.rlogin = stdio_rlogin_utf8.utf8 = true;
  LineSetting stdio_websocket_utf8 = make(LineBackend::kStdio);
  stdio_websocket_utf8.websocket = stdio_websocket_utf8.utf8 = true;
  LineSetting fd3_websocket = make(LineBackend::kFd);
  fd3_websocket.fd = 3;
  fd3_websocket.websocket = true;
  LineSetting device = make(LineBackend::kDevice);
  // A device has no "name:" prefix: the path itself selects the backend and is kept whole, up to
  // the first comma.
  device.path = "/dev/ttyUSB0";
  // The copy carries over the backend; the path is then replaced, and device keeps its own for the
  // row without options.
  LineSetting device_pace = device;
  device_pace.path = "/dev/ttyS0";
  device_pace.pace = true;

  struct Case {
    const char* text;
    LineSetting want;
  } cases[] = {
      {"stdio", make(LineBackend::kStdio)},
      {"stdio,pace,utf8,telnet", stdio_all},
      {"stdio,rlogin,utf8", stdio_rlogin_utf8},
      {"stdio,utf8,rlogin", stdio_rlogin_utf8},  // the filters' order is openLine's
      {"stdio,websocket,utf8", stdio_websocket_utf8},
      {"fd:3,websocket", fd3_websocket},
      {"fd:7", fd7},
      {"fd:0,telnet", fd0_telnet},
      {"tcp:bbs.example.org:23", withHost(LineBackend::kTcp, "bbs.example.org", 23)},
      {"tcp:[::1]:65535", withHost(LineBackend::kTcp, "::1", 65535)},
      {"listen:0.0.0.0:2323,telnet", listen_telnet},
      {"listen:localhost:1", withHost(LineBackend::kListen, "localhost", 1)},
      {"listen:127.0.0.1:0", withHost(LineBackend::kListen, "127.0.0.1", 0)},  // any free port
      {"/dev/ttyUSB0", device},
      {"/dev/ttyS0,pace", device_pace},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto got = parseLineSetting(c.text, error);
    // ASSERT rather than EXPECT, because the next line dereferences the optional. A text that
    // fails to parse therefore ends the test, and later rows do not run.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// The port rows differ by backend: "tcp:host:0" is refused with the range 1..65535, while listen
// accepts 0 and its message says 0..65535.
TEST(LineSetting, BadSettingsNameWhatIsWrong) {
  struct Case {
    const char* text;
    const char* error_names;  // a part of the message that says what is wrong
  } cases[] = {
      {"", "empty"},
      {"serial", "unknown backend 'serial'"},
      {"STDIO", "unknown backend 'STDIO'"},
      {"stdio:1", "unknown backend 'stdio:1'"},
      {"stdio,telent", "unknown option 'telent'"},
      {"stdio,telnet,telnet", "repeated option 'telnet'"},
      {"stdio,rlogin,rlogin", "repeated option 'rlogin'"},
      {"stdio,rlogin,telnet", "options 'telnet' and 'rlogin' exclude each other"},
      {"stdio,RLOGIN", "unknown option 'RLOGIN'"},
      {"stdio,websocket,websocket", "repeated option 'websocket'"},
      {"stdio,telnet,websocket", "option 'websocket' excludes 'telnet'"},
      {"stdio,websocket,rlogin", "option 'websocket' excludes 'rlogin'"},
      {"listen:127.0.0.1:0,websocket", "option 'websocket' takes stdio or fd:N"},
      {"tcp:host:80,websocket", "option 'websocket' takes stdio or fd:N"},
      {"/dev/ttyS0,websocket", "option 'websocket' takes stdio or fd:N"},
      {"stdio,", "empty option"},
      {"stdio,,utf8", "empty option"},
      {",telnet", "backend missing"},
      {"fd", "descriptor number"},
      {"fd:", "descriptor number"},
      {"fd:x", "'x' is not a descriptor number"},
      {"fd:-1", "'-1' is not a descriptor number"},
      {"fd:+3", "'+3' is not a descriptor number"},
      {"fd:3x", "'3x' is not a descriptor number"},
      {"tcp:host", "expected HOST:PORT"},
      {"tcp:host:0", "port '0' is not 1..65535"},
      {"tcp:host:65536", "port '65536' is not 1..65535"},
      {"tcp:host:", "port '' is not 1..65535"},
      {"tcp:host:23a", "port '23a'"},
      {"tcp::23", "host missing"},
      {"tcp:[]:23", "host missing"},
      {"listen:[::1:23", "malformed host"},
      {"listen::2323", "host missing"},
      {"listen:host:65536", "port '65536' is not 0..65535"},
      {"listen:host:", "port '' is not 0..65535"},
  };
  for (const auto& c : cases) {
    std::string error;
    // Nothing is dereferenced here, so EXPECT is enough, and one bad row does not hide the results
    // of the others.
    EXPECT_FALSE(parseLineSetting(c.text, error).has_value()) << "'" << c.text << "'";
    // No row's error_names is empty, so a parser that fails without setting a message is caught
    // here too.
    EXPECT_NE(error.find(c.error_names), std::string::npos) << "'" << c.text << "' gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

}  // namespace
}  // namespace host
