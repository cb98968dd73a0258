// artdesk-sysop web under socket activation, as systemd runs it with
// Accept=yes (systemd-socket-activate --accept --inetd on a loopback port
// of the system's choosing), with the real door for the calls. The test is
// the browser: plain HTTP requests for the page, and a WebSocket client of
// its own (support/websocket_peer.h) for the calls.
//
// What is shown: the paths, methods and bad requests as tables; keep-alive
// with its idle bound and the bound on a slow request; the upgrade and its
// accept key; a whole call (a request saved, a quit that closes with 1000);
// the name dialog in frames (fragments, a ping answered); two calls on two
// nodes and the busy line; a hang-up (the socket closed, or a close frame)
// is carrier lost; broken frames end the call with their close code; a
// page of another site gets 403 and no call; --charset cp437 sends the
// door's own bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "node_lock_wait.h"
#include "records/artist_record.h"
#include "records/node_files.h"
#include "socket_activator.h"
#include "support/event_wait.h"
#include "support/loopback_socket.h"
#include "support/websocket_peer.h"
#include "tool_run.h"

namespace {

using namespace tools_test;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";  // the protocol's worked example
const std::string kAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

int msLeft(Clock::time_point deadline) {
  return static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  // A field's value, empty when it is not there.
  std::string field(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A browser's connection to the server.
class Browser {
 public:
  explicit Browser(int port) : port_(port) {
    fd_ = test_support::connectToLoopback(static_cast<std::uint16_t>(port));
    if (fd_ < 0) ADD_FAILURE() << "cannot connect to port " << port;
  }
  ~Browser() { hangUp(); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string origin() const { return "http://" + host(); }

  testing::AssertionResult send(const std::string& bytes) {
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      return testing::AssertionFailure() << "cannot send";
    }
    return testing::AssertionSuccess();
  }
  void hangUp() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Reads until `done` holds for what came, the connection ends or the
  // bound passes; answers whether it holds.
  template <typename Done>
  bool readUntil(Done done) {
    const auto deadline = Clock::now() + test_support::kEventWait;
    while (!done(*this)) {
      pollfd p{fd_, POLLIN, 0};
      if (ended_ || poll(&p, 1, msLeft(deadline)) <= 0) return done(*this);
      readOnce();
    }
    return true;
  }
  bool waitForEnd() {
    return readUntil([](const Browser& b) { return b.ended(); });
  }
  // Takes what comes within `ms` (the pace of a test that drips bytes).
  void pollOnce(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (!ended_ && poll(&p, 1, ms) > 0) readOnce();
  }
  bool ended() const { return ended_; }
  const std::string& received() const { return received_; }

  // A request's head; the next response, whole (its body as Content-Length
  // says, none for HEAD).
  std::string request(const std::string& method, const std::string& target,
                      const std::string& more = "") const {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + more + "\r\n";
  }
  std::optional<Response> response(bool head_only = false) {
    std::size_t end = std::string::npos;
    readUntil([&](const Browser& b) {
      return (end = b.received_.find("\r\n\r\n")) != std::string::npos;
    });
    if (end == std::string::npos) return std::nullopt;
    Response r;
    const std::string head = received_.substr(0, end + 2);
    if (head.size() < 12 || head.substr(0, 9) != "HTTP/1.1 ") return std::nullopt;
    r.status = std::stoi(head.substr(9, 3));
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      const std::size_t eol = head.find("\r\n", at);
      const std::string line = head.substr(at, eol - at);
      const std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      at = eol + 2;
    }
    std::size_t length = 0;
    if (!head_only && r.headers.count("content-length") != 0) {
      length = std::stoul(r.headers["content-length"]);
    }
    if (!readUntil([&](const Browser& b) { return b.received_.size() >= end + 4 + length; })) {
      return std::nullopt;
    }
    r.body = received_.substr(end + 4, length);
    received_.erase(0, end + 4 + length);
    return r;
  }

  // The WebSocket upgrade of /door; the 101 and its accept key checked.
  testing::AssertionResult upgrade(const std::string& query = "",
                                   const std::string& origin_field = "") {
    const std::string from = origin_field.empty() ? origin() : origin_field;
    if (auto sent = send(request("GET", "/door" + query,
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                     kKey + "\r\nOrigin: " + from + "\r\n"));
        !sent) {
      return sent;
    }
    const auto r = response(true);
    if (!r) return testing::AssertionFailure() << "no answer to the upgrade: " << received_;
    if (r->status != 101) return testing::AssertionFailure() << "status " << r->status;
    if (r->headers.count("sec-websocket-accept") == 0 ||
        r->headers.at("sec-websocket-accept") != kAccept) {
      return testing::AssertionFailure() << "a wrong accept key";
    }
    return testing::AssertionSuccess();
  }
  // After the upgrade: the server's frames so far.
  test_support::ServerFrames frames() const { return test_support::readServerFrames(received_); }
  // The text of the data frames, ANSI sequences taken out.
  std::string plain() const {
    const std::string all = frames().text();
    std::string text;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\x1b' && i + 1 < all.size() && all[i + 1] == '[') {
        i += 2;
        while (i < all.size() && ((all[i] >= '0' && all[i] <= '9') || all[i] == ';')) ++i;
        continue;
      }
      text += all[i];
    }
    return text;
  }
  bool waitForText(const std::string& text) {
    return readUntil([&](const Browser& b) { return b.plain().find(text) != std::string::npos; });
  }
  bool waitForClose() {
    return readUntil([](const Browser& b) { return b.frames().closed() || b.ended(); });
  }
  // Keys as the page sends them: a masked text frame.
  testing::AssertionResult type(const std::string& keys) {
    return send(test_support::clientFrame(0x81, keys));
  }

 private:
  void readOnce() {
    char buffer[65536];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ended_ = true;
    } else {
      received_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  int port_ = 0;
  int fd_ = -1;
  std::string received_;
  bool ended_ = false;
};

class WebServer : public testing::Test {
 protected:
  void SetUp() override {
    if (access(kActivator, X_OK) != 0) GTEST_SKIP() << "needs systemd-socket-activate";
  }
  fs::path home() const { return root_ / "home"; }
  std::vector<std::string> env() const {
    std::vector<std::string> e = {"ARTDESK_EXE=" + std::string(ARTDESK_EXE), "PATH=/usr/bin:/bin"};
    for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* v = std::getenv(pass)) e.push_back(std::string(pass) + "=" + v);
    }
    return e;
  }
  std::vector<std::string> server(const std::string& nodes = "1-4") const {
    return {ARTDESK_SYSOP_EXE, "web", "--home", home().string(), "--nodes", nodes};
  }
  records::DoorInfo doorInfoOn(int node) const {
    const std::string n = std::to_string(node);
    const Bytes bytes = readBytes(home() / "nodes" / n / ("QVDOOR." + n));
    records::DoorInfo info;
    std::copy_n(bytes.begin(), std::min(bytes.size(), info.bytes.size()), info.bytes.begin());
    return info;
  }
  std::string callerOn(int node) const { return doorInfoOn(node).callerName().str(); }
  // Waits until no process holds node N's lock.
  testing::AssertionResult waitForFreeNode(int node) const {
    return tools_test::waitForFreeNode(home(), node);
  }

  TempDir root_;
};

// --- HTTP ---

TEST_F(WebServer, PathsAndMethods) {
  Activator activator(server(), env());
  struct Row {
    const char* name;
    std::string method;
    std::string target;
    int status;
    std::string type = "";  // Content-Type when 200
  };
  const Row rows[] = {
      {"the page", "GET", "/", 200, "text/html; charset=utf-8"},
      {"the page's head", "HEAD", "/", 200, "text/html; charset=utf-8"},
      {"the page under assets", "GET", "/assets/index.html", 200, "text/html; charset=utf-8"},
      {"the system's font", "GET", "/assets/font/DejaVuSansMono.ttf", 200, "font/ttf"},
      {"an unknown path", "GET", "/nothing", 404},
      {"an asset that is not there", "GET", "/assets/none.js", 404},
      {"a way up", "GET", "/assets/../index.html", 404},
      {"a way up, encoded", "GET", "/assets/%2e%2e/index.html", 404},
      {"an encoded separator", "GET", "/assets/font%2FDejaVuSansMono.ttf", 404},
      {"the door's path without an upgrade", "GET", "/door", 426},
      {"POST", "POST", "/", 405},
      {"PUT", "PUT", "/assets/index.html", 405},
      {"DELETE", "DELETE", "/", 405},
      {"OPTIONS", "OPTIONS", "/", 405},
  };
  std::string page;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b(activator.port());
    ASSERT_TRUE(b.send(b.request(row.method, row.target, "Connection: close\r\n")));
    const auto r = b.response(row.method == "HEAD");
    ASSERT_TRUE(r) << b.received() << activator.err();
    EXPECT_EQ(r->status, row.status) << r->body;
    EXPECT_EQ(r->field("x-content-type-options"), "nosniff");
    const std::string csp = r->field("content-security-policy");
    EXPECT_EQ(csp.rfind("default-src 'self'; connect-src 'self' ws://" + b.host() + " wss://" +
                            b.host() + ";",
                        0),
              0u)
        << csp;
    if (row.status == 200) {
      EXPECT_EQ(r->field("content-type"), row.type);
    }
    if (row.status == 405) {
      EXPECT_EQ(r->field("allow"), "GET, HEAD");
    }
    if (row.target == "/" && row.method == "GET") {
      page = r->body;
      EXPECT_NE(page.find("BrackvelArtDesk"), std::string::npos) << page;
      EXPECT_EQ(r->field("cache-control"), "no-cache");
    }
    if (row.method == "HEAD") {
      EXPECT_EQ(r->field("content-length"), std::to_string(page.size()));
    }
    if (row.target == "/assets/font/DejaVuSansMono.ttf") {
      EXPECT_EQ(r->body.size(),
                fs::file_size("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    }
    EXPECT_TRUE(b.waitForEnd()) << "Connection: close ends it";
    EXPECT_EQ(b.received(), "") << "nothing after the answer (no body for HEAD)";
  }
}

TEST_F(WebServer, BadRequestsAreAnsweredAndClosed) {
  Activator activator(server(), env());
  std::string many_fields;
  for (int i = 0; i < 101; ++i) many_fields += "X-Field-" + std::to_string(i) + ": a\r\n";
  struct Row {
    const char* name;
    std::string bytes;
    int status;
  };
  const Row rows[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"a body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"a request line of 9000 bytes", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n", 431},
      {"a field of 9000 bytes", "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(9000, 'a'), 431},
      {"101 fields", "GET / HTTP/1.1\r\nHost: h\r\n" + many_fields + "\r\n", 431},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Browser b(activator.port());
    ASSERT_TRUE(b.send(row.bytes));
    const auto r = b.response();
    ASSERT_TRUE(r) << b.received() << activator.err();
    EXPECT_EQ(r->status, row.status) << r->body;
    EXPECT_EQ(r->field("connection"), "close");
    EXPECT_TRUE(b.waitForEnd());
  }
  EXPECT_TRUE(activator.waitForErr("artdesk-sysop web: peer 127.0.0.1: bad request: "));
}

// Two requests in one write get two answers (nothing of the second is
// lost to the first's reading), a third later on the same connection,
// then the idle bound closes it.
TEST_F(WebServer, KeepAliveThenTheIdleBoundCloses) {
  Activator activator(server(), env());
  Browser b(activator.port());
  ASSERT_TRUE(b.send(b.request("GET", "/") + b.request("HEAD", "/assets/index.html")));
  const auto first = b.response();
  ASSERT_TRUE(first) << b.received();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->field("connection"), "keep-alive");
  const auto second = b.response(true);
  ASSERT_TRUE(second) << b.received();
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(second->field("content-length"), std::to_string(first->body.size()));
  ASSERT_TRUE(b.send(b.request("GET", "/nothing")));
  const auto third = b.response();
  ASSERT_TRUE(third) << b.received();
  EXPECT_EQ(third->status, 404);
  EXPECT_EQ(third->field("connection"), "keep-alive");
  EXPECT_TRUE(b.waitForEnd()) << "the idle bound (5 s) closes the connection";
  EXPECT_EQ(b.received(), "");
}

// A request that drips in a byte at a time never ends its head: the bound
// on the whole request (10 s) answers 408 and closes, however often a byte
// comes.
TEST_F(WebServer, ASlowDripIsCutOffAtTheRequestsBound) {
  Activator activator(server(), env());
  Browser b(activator.port());
  ASSERT_TRUE(b.send("GET / HTTP/1.1\r\nHost: h\r\nX-Drip: "));
  const auto deadline = Clock::now() + test_support::kEventWait;
  while (b.received().empty() && !b.ended() && Clock::now() < deadline) {
    (void)b.send("a");  // the server may be gone: a failed send shows below
    b.pollOnce(200);
  }
  const auto r = b.response();
  ASSERT_TRUE(r) << b.received();
  EXPECT_EQ(r->status, 408);
  EXPECT_TRUE(b.waitForEnd());
  EXPECT_TRUE(activator.waitForErr("no whole request within 10 s; closed"));
}

// --- Calls ---

// What a caller at the menu types to ask Ink Ida (the roster's one artist)
// for a picture and save the request.
testing::AssertionResult saveARequest(Browser& b, const std::string& title) {
  const std::pair<std::string, std::string> steps[] = {
      {"1\r", "Enter Your Choice: (1-2) >:"},
      {"1\r", "Which ascii do you need (1 line)? ... :"},
      {title + "\r", "on an empty line ends."},
      {"With scales\r", "With scales"},
      {"\r", "Do you want to save the request (y/N)?"},
      {"y\r", "Updating Request Bulletin ... Done"},
  };
  for (const auto& [keys, answer] : steps) {
    if (auto sent = b.type(keys); !sent) return sent;
    if (!b.waitForText(answer)) {
      return testing::AssertionFailure() << "never came: " << answer << "\n" << b.plain();
    }
  }
  return testing::AssertionSuccess();
}

void writeRoster(const fs::path& home) {
  fs::create_directories(home);
  records::ArtistRecord ida;
  ida.setName("Ink Ida");
  ida.setGroup("Quill Club");
  ida.setQuote("Ink is life");
  writeBytes(home / "Brackvel.Cnf", Bytes(ida.bytes.begin(), ida.bytes.end()));
}

// The page's call: the name from the URL, the menu in binary frames of
// UTF-8, a request saved, a quit; the door's end is a close of 1000, the
// request is in the log under the caller's name.
TEST_F(WebServer, AWholeCall) {
  writeRoster(home());
  Activator activator(server(), env());
  Browser b(activator.port());
  ASSERT_TRUE(b.upgrade("?name=Web%20Caller"));
  ASSERT_TRUE(b.waitForText(kMenuPrompt)) << b.plain() << activator.err();
  for (const auto& f : b.frames().frames) {
    EXPECT_EQ(f.opcode, 0x2) << "the door's output in binary frames";
    EXPECT_FALSE(f.masked);
  }
  EXPECT_NE(b.plain().find("\u2591\u2592\u2593"), std::string::npos) << "UTF-8: " << b.plain();
  EXPECT_EQ(callerOn(1), "Web Caller");
  ASSERT_TRUE(saveARequest(b, "A lighthouse")) << activator.err();
  ASSERT_TRUE(b.type("5\r"));
  ASSERT_TRUE(b.waitForClose()) << b.plain();
  EXPECT_EQ(b.frames().closeCode(), 1000);
  ASSERT_TRUE(b.send(test_support::clientClose(1000)));
  EXPECT_TRUE(b.waitForEnd());
  EXPECT_TRUE(activator.waitForErr("artdesk: node 1: call from \"Web Caller\" (peer 127.0.0.1)\n"));
  EXPECT_TRUE(activator.waitForErr("artdesk: node 1: call ended: quit\n"));
  ASSERT_TRUE(waitForFreeNode(1));
  const ToolRun requests = runTool({"requests", home().string()});
  EXPECT_EQ(requests.exit_code, 0) << requests.err;
  EXPECT_EQ(
      tableRows(requests.out),
      (std::vector<std::vector<std::string>>{{"1", "Web Caller", "Ink Ida", "A lighthouse"}}));
}

// Without a name in the URL the caller types it at "Your name: ", in
// frames: a ping between a message's fragments is answered with its
// payload, the fragments make one message, the echo comes in frames, and
// a UTF-8 name reaches the node's files in CP437.
TEST_F(WebServer, TheNameDialogInFrames) {
  Activator activator(server(), env());
  Browser b(activator.port());
  ASSERT_TRUE(b.upgrade("?name="));
  ASSERT_TRUE(b.waitForText("Your name: ")) << b.plain() << activator.err();
  ASSERT_TRUE(b.send(test_support::clientFrame(0x01, "J\xC3") +
                     test_support::clientFrame(0x89, "are you there") +
                     test_support::clientFrame(0x80, "\xBCrgen\r")));
  ASSERT_TRUE(b.waitForText(kMenuPrompt)) << b.plain() << activator.err();
  bool ponged = false;
  for (const auto& f : b.frames().frames) {
    if (f.opcode == 0xA) ponged = f.payload == "are you there";
  }
  EXPECT_TRUE(ponged);
  EXPECT_NE(b.plain().find("Your name: J\xC3\xBCrgen"), std::string::npos) << b.plain();
  EXPECT_EQ(callerOn(1), "J\x81rgen");
  ASSERT_TRUE(b.type("5\r"));
  EXPECT_TRUE(b.waitForClose());
}

// Two nodes: two callers get the menu, the third the busy line in a frame
// and a close of 1013 (try again later).
TEST_F(WebServer, TwoCallsOnTwoNodesAndTheBusyLine) {
  Activator activator(server("1-2"), env());
  const std::string names[] = {"Web One", "Web Two", "Web Three"};
  std::vector<std::unique_ptr<Browser>> browsers;
  for (const std::string& name : names) {
    browsers.push_back(std::make_unique<Browser>(activator.port()));
    ASSERT_TRUE(browsers.back()->upgrade("?name=" + name.substr(0, 3) + "+" + name.substr(4)));
  }
  std::vector<int> served, busy;
  for (int i = 0; i < 3; ++i) {
    Browser& b = *browsers[static_cast<std::size_t>(i)];
    ASSERT_TRUE(b.readUntil([](const Browser& x) {
      return x.plain().find(kMenuPrompt) != std::string::npos || x.frames().closed();
    })) << b.plain()
        << activator.err();
    (b.frames().closed() ? busy : served).push_back(i);
  }
  ASSERT_EQ(served.size(), 2u) << activator.err();
  ASSERT_EQ(busy.size(), 1u);
  Browser& turned_away = *browsers[static_cast<std::size_t>(busy[0])];
  EXPECT_EQ(turned_away.plain(), "All nodes are busy, please try again later.\r\n");
  EXPECT_EQ(turned_away.frames().closeCode(), 1013);
  EXPECT_TRUE(
      activator.waitForErr("artdesk-sysop web: peer 127.0.0.1: refused: all nodes 1-2 are busy\n"));
  const std::set<std::string> on_nodes = {callerOn(1), callerOn(2)};
  EXPECT_EQ(on_nodes, (std::set<std::string>{names[served[0]], names[served[1]]}));
}

// A hang-up in the middle of a call, by the socket closed (the tab shut)
// or by the page's close frame: the door sees the carrier lost and says so
// in QVDOOR, and the node is free again.
TEST_F(WebServer, AHangUpIsCarrierLost) {
  Activator activator(server("1-1"), env());
  for (const bool close_frame : {false, true}) {
    SCOPED_TRACE(close_frame ? "a close frame" : "the socket closed");
    Browser b(activator.port());
    ASSERT_TRUE(b.upgrade("?name=Gone"));
    ASSERT_TRUE(b.waitForText(kMenuPrompt)) << b.plain() << activator.err();
    if (close_frame) {
      ASSERT_TRUE(b.send(test_support::clientClose(1001)));
      ASSERT_TRUE(b.waitForClose());
      EXPECT_EQ(b.frames().closeCode(), 1001) << "the close answered with its code";
    }
    b.hangUp();
    ASSERT_TRUE(waitForFreeNode(1)) << activator.err();
    EXPECT_TRUE(doorInfoOn(1).carrierLost()) << activator.err();
  }
  EXPECT_TRUE(activator.waitForErr("artdesk: node 1: call ended: carrier\n"));
}

// Frames a page may not send end the call with their close code, whether
// the door reads them (at the menu) or the server (in the name dialog).
TEST_F(WebServer, BrokenFramesEndTheCallWithTheirCode) {
  Activator activator(server("1-1"), env());
  struct Row {
    const char* name;
    std::string frame;
    int code;
  };
  const Row rows[] = {
      {"an unmasked frame", test_support::clientFrame(0x81, "5\r", ""), 1002},
      {"a frame over the bound",
       test_support::clientFrame(0x82, "", "\x01\x02\x03\x04", 127, 1u << 20), 1009},
      {"text that is not UTF-8", test_support::clientFrame(0x81, "\xC3\x28"), 1007},
      {"a reserved opcode", test_support::clientFrame(0x83, "x"), 1002},
  };
  for (const bool in_dialog : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (in_dialog ? " in the name dialog" : " at the menu"));
      Browser b(activator.port());
      ASSERT_TRUE(b.upgrade(in_dialog ? "" : "?name=Broken"));
      ASSERT_TRUE(b.waitForText(in_dialog ? "Your name: " : kMenuPrompt))
          << b.plain() << activator.err();
      ASSERT_TRUE(b.send(row.frame));
      ASSERT_TRUE(b.waitForClose()) << b.plain();
      EXPECT_EQ(b.frames().closeCode(), row.code);
      b.hangUp();
      ASSERT_TRUE(waitForFreeNode(1)) << activator.err();
    }
  }
}

// Calls refused after the upgrade's checks: a page of another site gets
// 403 and no call; a name the rules refuse closes with 1008 and no call.
TEST_F(WebServer, RefusedCallsRunNoDoor) {
  Activator activator(server(), env());
  {
    Browser b(activator.port());
    ASSERT_TRUE(b.send(b.request("GET", "/door?name=Victim",
                                 "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                                     kKey + "\r\nOrigin: https://evil.example\r\n")));
    const auto r = b.response();
    ASSERT_TRUE(r) << b.received();
    EXPECT_EQ(r->status, 403);
    EXPECT_TRUE(b.waitForEnd());
    EXPECT_TRUE(activator.waitForErr("refused the WebSocket: the Origin is not the page's own"));
  }
  for (const std::string& name : {"%1B%5B2J"s, std::string(31, 'x'), "%FF"s}) {
    SCOPED_TRACE(name);
    Browser b(activator.port());
    ASSERT_TRUE(b.upgrade("?name=" + name));
    ASSERT_TRUE(b.waitForClose());
    EXPECT_EQ(b.frames().closeCode(), 1008);
    EXPECT_EQ(b.frames().text(), "");
  }
  EXPECT_FALSE(fs::exists(home() / "nodes" / "1" / "QVDOOR.1")) << "no call was made";
  EXPECT_EQ(activator.err().find("call from"), std::string::npos) << activator.err();
}

// An --origin the sysop gives is let in besides the page's own.
TEST_F(WebServer, AnOriginTheSysopAllows) {
  std::vector<std::string> command = server();
  command.insert(command.end(), {"--origin", "https://doors.example.org"});
  Activator activator(command, env());
  Browser b(activator.port());
  ASSERT_TRUE(b.upgrade("?name=Proxied", "https://doors.example.org"));
  ASSERT_TRUE(b.waitForText(kMenuPrompt)) << b.plain() << activator.err();
  ASSERT_TRUE(b.type("5\r"));
  EXPECT_TRUE(b.waitForClose());
}

// --charset cp437 sends the door's own bytes, for a page that maps them
// itself: the menu's shades as B0h B1h B2h, not as UTF-8.
TEST_F(WebServer, Cp437SendsTheDoorsBytes) {
  std::vector<std::string> command = server();
  command.insert(command.end(), {"--charset", "cp437"});
  Activator activator(command, env());
  Browser b(activator.port());
  ASSERT_TRUE(b.upgrade("?name=Old+Timer"));
  ASSERT_TRUE(b.waitForText(kMenuPrompt)) << b.plain() << activator.err();
  EXPECT_NE(b.plain().find("\xB0\xB1\xB2"), std::string::npos) << b.plain();
  EXPECT_EQ(b.plain().find("\u2591"), std::string::npos);
  ASSERT_TRUE(b.type("5\r"));
  EXPECT_TRUE(b.waitForClose());
}

}  // namespace
