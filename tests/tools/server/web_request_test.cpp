// The web door server's pure parts as tables: an HTTP request's head from
// the bytes so far, the path to file mapping, the WebSocket upgrade's
// checks and accept key, the origins and the URL's name. The reading
// loop and the call around them run for real in web_server_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "server/http_request.h"
#include "server/web_files.h"
#include "server/websocket_upgrade.h"
#include "tool_run.h"

namespace {

using namespace tools;

// Repeats a whole header line, so a test can set the exact number of fields in a head; n of 0
// gives an empty string.
std::string times(std::size_t n, const std::string& part) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

TEST(HttpRequestHead, GoodHeads) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string method, path, query;
    int minor;
    // The count covers the blank line that ends the head, and the caller needs it to know where
    // the next request begins. A row needs its own number only when bytes follow the head; 0 is
    // free as a mark because a whole head is never empty.
    std::size_t head_bytes;  // 0: all of the bytes
    bool keep_alive;
  };
  const std::string get = "GET /assets/a.js?v=1 HTTP/1.1\r\nHost: h\r\n\r\n";
  // The last row sits exactly on the limit: Host plus 99 repeated fields makes 100 and passes. Its
  // counterpart among the refused heads has Host plus 100, which makes 101 and gets 431. Change
  // both rows together if the limit moves.
  const Row rows[] = {
      {"a plain GET", get, "GET", "/assets/a.js", "v=1", 1, get.size(), true},
      {"the next request's bytes after it stay", get + "GET / HTTP/1.1\r\n", "GET", "/assets/a.js",
       "v=1", 1, get.size(), true},
      {"bare LF line ends", "HEAD / HTTP/1.1\nHost: h\n\n", "HEAD", "/", "", 1, 0, true},
      {"a CR LF left over before the line", "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", "",
       1, 0, true},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", "GET", "/",
       "", 1, 0, false},
      {"HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "", 0, 0, false},
      {"HTTP/1.0 with keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/",
       "", 0, 0, true},
      {"a method the server refuses is still a request", "POST / HTTP/1.1\r\nHost: h\r\n\r\n",
       "POST", "/", "", 1, 0, true},
      {"Content-Length: 0 is no body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       "GET", "/", "", 1, 0, true},
      {"100 header lines", "GET / HTTP/1.1\r\nHost: h\r\n" + times(99, "X-A: b\r\n") + "\r\n",
       "GET", "/", "", 1, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpParse parsed = parseHttpRequest(row.bytes);
    // This has to be an ASSERT: it leaves the test when the variant holds something else, so the
    // std::get below cannot throw. The streamed text is built only on failure and tells a refusal,
    // with its reason, from a head taken as unfinished.
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(parsed))
        << (std::holds_alternative<HttpError>(parsed) ? std::get<HttpError>(parsed).reason
                                                      : "more wanted");
    const auto& r = std::get<HttpRequest>(parsed);
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.path, row.path);
    EXPECT_EQ(r.query, row.query);
    EXPECT_EQ(r.minor_version, row.minor);
    // In the row with two requests the bytes run past the first head, so the expected count is
    // get.size() and not the size of the input. A parser that counted everything it was given
    // would swallow the start of the second request.
    EXPECT_EQ(r.head_bytes, row.head_bytes == 0 ? row.bytes.size() : row.head_bytes);
    EXPECT_EQ(r.keepAlive(), row.keep_alive);
  }
}

TEST(HttpRequestHead, FieldsAreFoundByTheirLowerCaseName) {
  const auto parsed = parseHttpRequest(
      "GET /door HTTP/1.1\r\nHOST:  h:8080 \r\nConnection: keep-alive, Upgrade\r\n\r\n");
  const auto& r = std::get<HttpRequest>(parsed);
  // The request spells the name HOST and puts blanks on both sides of the value. The lookup takes
  // the lower-case name, the blanks are gone, and the value keeps its own colon because only the
  // first colon splits the line.
  EXPECT_EQ(r.header("host"), std::optional<std::string_view>("h:8080"));
  // The field is a comma-separated list, "keep-alive, Upgrade", so the token is found as one
  // element of it and without regard to letter case. Comparing the whole value would miss it.
  EXPECT_TRUE(r.headerHasToken("connection", "upgrade"));
  EXPECT_FALSE(r.headerHasToken("connection", "close"));
  EXPECT_FALSE(r.header("origin"));
}

TEST(HttpRequestHead, HalfAHeadWantsMore) {
  const std::string whole = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // Tries each proper prefix, from no bytes up to the head without its last LF. None may be
  // refused early: after "GET / HTTP/1.1\r\n" the Host field is still absent, but that is an error
  // only once the blank line has come.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(std::holds_alternative<HttpNeedMore>(parseHttpRequest(whole.substr(0, n))));
  }
}

TEST(HttpRequestHead, BadHeadsAreRefusedWithTheirStatus) {
  struct Row {
    const char* name;
    std::string bytes;
    int status;
  };
  // A missing Host is itself a 400. The rows from the absolute target on therefore carry this
  // line, apart from the one that tests its absence, so that the fault named in the row is what
  // gets refused.
  const std::string host = "Host: h\r\n";
  // Keep the blank after escapes such as \x1b: a hex escape takes in every hex digit that follows,
  // so a "b" directly behind it would become part of the number. The Content-Length row sends no
  // body bytes, which shows that the field alone is enough for the refusal.
  const Row rows[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"an absolute target", "GET http://h/ HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a target with a control", "GET /\x01 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a target with a high byte", "GET /\xC3\xA9 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"a method that is no token", "G(T / HTTP/1.1\r\n" + host + "\r\n", 400},
      {"not HTTP", "GET / HTTQ/1.1\r\n" + host + "\r\n", 400},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", 505},
      {"no Host in HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
      {"a folded line", "GET / HTTP/1.1\r\n" + host + "X: a\r\n b\r\n\r\n", 400},
      {"a field without a colon", "GET / HTTP/1.1\r\n" + host + "X a\r\n\r\n", 400},
      {"a blank before the colon", "GET / HTTP/1.1\r\n" + host + "X : a\r\n\r\n", 400},
      {"a control in a value", "GET / HTTP/1.1\r\n" + host + "X: a\x1b b\r\n\r\n", 400},
      {"a CR inside a line", "GET / HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n", 400},
      {"a body by length", "GET / HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 400},
      {"a chunked body", "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400},
      {"101 header lines", "GET / HTTP/1.1\r\n" + host + times(100, "X-A: b\r\n") + "\r\n", 431},
      {"a head over 8 KiB", "GET / HTTP/1.1\r\n" + host + "X: " + std::string(8200, 'a') + "\r\n",
       431},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const HttpParse parsed = parseHttpRequest(row.bytes);
    ASSERT_TRUE(std::holds_alternative<HttpError>(parsed));
    EXPECT_EQ(std::get<HttpError>(parsed).status, row.status) << std::get<HttpError>(parsed).reason;
  }
}

// The bound is judged as the bytes come: 8 KiB without a line end is
// refused at once, not after waiting for more.
TEST(HttpRequestHead, TheBoundHoldsBeforeTheHeadEnds) {
  // Five bytes over the bound, since "GET /" comes before the kHttpHeadBytes letters, and with no
  // line end at all. The first 8000 bytes are still under the bound, so the same text asks for
  // more at that point.
  const std::string line = "GET /" + std::string(kHttpHeadBytes, 'a');
  EXPECT_TRUE(std::holds_alternative<HttpNeedMore>(parseHttpRequest(line.substr(0, 8000))));
  const HttpParse parsed = parseHttpRequest(line);
  ASSERT_TRUE(std::holds_alternative<HttpError>(parsed));
  EXPECT_EQ(std::get<HttpError>(parsed).status, 431);
  // The field count is judged early too: 101 complete field lines, but no blank line to end the
  // head. The Host is also absent, yet an unfinished head is not refused for that, so the count is
  // what decides.
  const std::string many = "GET / HTTP/1.1\r\n" + times(101, "X-A: b\r\n");
  ASSERT_TRUE(std::holds_alternative<HttpError>(parseHttpRequest(many)));
}

TEST(WebFiles, PathsToFiles) {
  struct Row {
    const char* path;
    std::optional<std::string> name;  // nothing: 404
    std::string type;
  };
  // Only "/" leads to the page here; "/index.html" at the top level gives nothing. Percent signs
  // are refused and not decoded, even in a%20b.js, so an encoded dot or slash cannot turn into a
  // path step later. A name also needs a known ending, LICENSE being let through without one.
  // DejaVuSansMono.ttf maps to kSystemFont, while another font keeps its plain name under font/.
  const Row rows[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/assets/artdesk.js", "artdesk.js", "text/javascript; charset=utf-8"},
      {"/assets/artdesk.css", "artdesk.css", "text/css; charset=utf-8"},
      {"/assets/vendor/xterm/xterm.js", "vendor/xterm/xterm.js", "text/javascript; charset=utf-8"},
      {"/assets/vendor/xterm/LICENSE", "vendor/xterm/LICENSE", "text/plain; charset=utf-8"},
      {"/assets/font/DejaVuSansMono.ttf", std::string(kSystemFont), "font/ttf"},
      {"/index.html", std::nullopt, ""},
      {"/door.html", std::nullopt, ""},
      {"/assets/", std::nullopt, ""},
      {"/assets", std::nullopt, ""},
      {"/assets/../etc/passwd", std::nullopt, ""},
      {"/assets/vendor/../../x.js", std::nullopt, ""},
      {"/assets/./artdesk.js", std::nullopt, ""},
      {"/assets/.hidden.js", std::nullopt, ""},
      {"/assets//artdesk.js", std::nullopt, ""},
      {"/assets/vendor/", std::nullopt, ""},
      {"/assets/%2e%2e/x.js", std::nullopt, ""},
      {"/assets/vendor%2fxterm.js", std::nullopt, ""},
      {"/assets/a%20b.js", std::nullopt, ""},
      {"/assets/a\\b.js", std::nullopt, ""},
      {"/assets/run.sh", std::nullopt, ""},
      {"/assets/noextension", std::nullopt, ""},
      {"/assets/font/Other.ttf", "font/Other.ttf", "font/ttf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto file = webFileFor(row.path);
    // Has to stop the test on a mismatch: below it, a file that is present implies a name in the
    // row, which makes dereferencing row.name valid. Rows that expect nothing leave at the
    // continue, so their empty type is never compared.
    ASSERT_EQ(file.has_value(), row.name.has_value());
    if (!file) continue;
    EXPECT_EQ(file->name, *row.name);
    EXPECT_EQ(file->content_type, row.type);
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    EXPECT_EQ(file->page, std::string_view(row.path) == "/");
  }
}

// A name that passes webFileFor is still only served from inside the
// page's folder: a link leading out of it, a folder or a missing file is
// refused, a link within it is followed.
TEST(WebFiles, OnlyRegularFilesInsideTheFolder) {
  namespace fs = std::filesystem;
  const tools_test::TempDir temp;
  const fs::path root = temp.path();
  fs::create_directories(root / "web/vendor");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before openWebFile reads it. The folder must already exist, as ofstream does not create one.
  std::ofstream(root / "web/artdesk.js") << "page";
  std::ofstream(root / "secret.js") << "not the page's";
  fs::create_symlink(root / "secret.js", root / "web/out.js");
  // A relative link target is resolved from the folder the link is in, so from web/vendor this
  // reaches web/artdesk.js and stays inside the root.
  fs::create_symlink("../artdesk.js", root / "web/vendor/in.js");
  // A folder with a .js ending passes the check on names, so only a look at the file's type can
  // refuse it.
  fs::create_directories(root / "web/dir.js");
  struct Row {
    const char* path;
    std::optional<std::string> bytes;
  };
  const Row rows[] = {
      {"/assets/artdesk.js", "page"},    {"/assets/vendor/in.js", "page"},
      {"/assets/out.js", std::nullopt},  {"/assets/dir.js", std::nullopt},
      {"/assets/none.js", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto file = webFileFor(row.path);
    // Each path here must pass the name check, or the row would never reach openWebFile and would
    // prove nothing about links and folders.
    ASSERT_TRUE(file);
    std::string why;
    EXPECT_EQ(openWebFile(root / "web", *file, why), row.bytes);
    // The reason is set exactly when no bytes come back: a refusal must explain itself, and a
    // served file must leave the text empty.
    EXPECT_EQ(why.empty(), row.bytes.has_value()) << why;
  }
}

TEST(WebSocketAccept, TheWorkedExample) {
  EXPECT_EQ(websocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebOrigin, Forms) {
  struct Row {
    const char* text;
    std::optional<std::string> normal;
  };
  // A port is dropped only when it is the default of its own scheme, so http with :443 keeps it.
  // Ports are read as numbers, which turns 08080 into 8080, and both 0 and 65536 fall outside the
  // range. One closing slash is accepted, but a longer path or a user part is not.
  const Row rows[] = {
      {"https://doors.example.org", "https://doors.example.org"},
      {"HTTPS://Doors.Example.ORG/", "https://doors.example.org"},
      {"https://doors.example.org:443", "https://doors.example.org"},
      {"http://doors.example.org:80", "http://doors.example.org"},
      {"http://doors.example.org:443", "http://doors.example.org:443"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://h:08080", "http://h:8080"},
      {"null", std::nullopt},
      {"ftp://h", std::nullopt},
      {"https://", std::nullopt},
      {"https://h/page", std::nullopt},
      {"https://user@h", std::nullopt},
      {"https://h:", std::nullopt},
      {"https://h:0", std::nullopt},
      {"https://h:65536", std::nullopt},
      {"https://h:8x", std::nullopt},
      {"https://[::1", std::nullopt},
      {"doors.example.org", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parseOrigin(row.text), row.normal);
  }
}

TEST(WebSocketUpgrade, Checks) {
  struct Row {
    const char* name;
    // Names are matched by exact spelling, letter case included, and only against the fields of
    // the good request. A field with a name that is not in that list would be ignored without any
    // failure.
    std::vector<std::string> fields;  // replacing the good request's of the same name
    std::vector<std::string> origins = {};
    int status = 0;  // 0: accepted
  };
  const Row rows[] = {
      {"the page's own origin", {}},
      {"the page's origin by https (a TLS proxy in front)", {"Origin: https://h:8080"}},
      {"letter case and tokens in a list",
       {"Upgrade: WebSocket", "Connection: keep-alive, Upgrade"}},
      {"an origin the sysop allowed",
       {"Host: 127.0.0.1:8080", "Origin: https://doors.example.org"},
       {"https://doors.example.org"}},
      {"default ports do not count", {"Host: h:443", "Origin: https://h"}},
      {"another site's page", {"Origin: https://evil.example"}, {}, 403},
      {"the same host on another port", {"Origin: http://h:8081"}, {}, 403},
      {"an origin of the file system", {"Origin: null"}, {}, 403},
      {"no origin", {"Origin:"}, {}, 403},
      {"the sysop's origin, but not this one",
       {"Origin: https://other.example.org"},
       {"https://doors.example.org"},
       403},
      {"no Upgrade", {"Upgrade:"}, {}, 426},
      {"an upgrade to another protocol", {"Upgrade: h2c"}, {}, 426},
      {"no upgrade in Connection", {"Connection: keep-alive"}, {}, 426},
      {"version 8", {"Sec-WebSocket-Version: 8"}, {}, 426},
      {"no key", {"Sec-WebSocket-Key:"}, {}, 400},
      {"a key of 15 bytes", {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ="}, {}, 400},
      {"a key that is not base64", {"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25j*Q=="}, {}, 400},
  };
  const std::vector<std::string> good = {
      "Host: h:8080",          "Upgrade: websocket",
      "Connection: Upgrade",   "Sec-WebSocket-Version: 13",
      "Origin: http://h:8080", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string head = "GET /door HTTP/1.1\r\n";
    for (const std::string& field : good) {
      // Cuts after the first colon and keeps it: "Host: h:8080" gives "Host:". The colon makes the
      // prefix test below match a whole field name, and it lets a bare "Origin:" equal the name,
      // which marks the field to be left out.
      const std::string name = field.substr(0, field.find(':') + 1);
      std::string line = field;
      for (const std::string& f : row.fields) {
        if (f.substr(0, name.size()) == name) line = f;
      }
      if (line != name) head += line + "\r\n";  // "Origin:" alone drops the field
    }
    const auto parsed = parseHttpRequest(head + "\r\n");
    // A row cannot drop Host this way, because the parser refuses HTTP/1.1 without it and the test
    // would stop here before any upgrade check.
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(parsed));
    std::vector<std::string> origins;
    // The allowed origins are handed over in their normal form. The dereference needs a valid
    // origin in the row, since parseOrigin gives nothing for a bad one.
    for (const std::string& o : row.origins) origins.push_back(*parseOrigin(o));
    const UpgradeVerdict verdict = judgeUpgrade(std::get<HttpRequest>(parsed), origins);
    if (row.status == 0) {
      ASSERT_TRUE(std::holds_alternative<UpgradeAccepted>(verdict))
          << std::get<UpgradeRefused>(verdict).reason;
      // One fixed value serves all the accepted rows because none of them replaces the key of the
      // good request.
      EXPECT_EQ(std::get<UpgradeAccepted>(verdict).accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    } else {
      ASSERT_TRUE(std::holds_alternative<UpgradeRefused>(verdict));
      EXPECT_EQ(std::get<UpgradeRefused>(verdict).status, row.status);
    }
  }
}

TEST(WebSocketUpgrade, OnlyByGet) {
  const auto parsed = parseHttpRequest(
      "HEAD /door HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Version: 13\r\nOrigin: http://h\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
  const UpgradeVerdict verdict = judgeUpgrade(std::get<HttpRequest>(parsed), {});
  ASSERT_TRUE(std::holds_alternative<UpgradeRefused>(verdict));
  EXPECT_EQ(std::get<UpgradeRefused>(verdict).status, 400);
}

TEST(WebQuery, TheNameFromTheUrl) {
  struct Row {
    const char* query;
    // Kept apart from the value because an empty optional has two causes: the key is not there, or
    // its escape is broken. "name=%4" has the key but no value, while "username=Ann" does not have
    // the key at all.
    bool has_key;
    std::optional<std::string> value;
  };
  // A plus sign becomes a blank, while %2B stays a plus, so "+" has to be replaced before or
  // during the decoding of escapes, not after it. The first of two equal keys wins, and a bare
  // "name" counts as present and empty. Keys are compared whole, so "username" does not match by
  // its ending.
  const Row rows[] = {
      {"name=Ann", true, "Ann"},
      {"name=Ann%20Caller", true, "Ann Caller"},
      {"name=Ann+Caller", true, "Ann Caller"},
      {"name=J%C3%BCrgen", true, "J\xC3\xBCrgen"},
      {"x=1&name=Bo&name=Cy", true, "Bo"},
      {"name=%2B1", true, "+1"},
      {"name=", true, ""},
      {"name", true, ""},
      {"name=%", true, std::nullopt},
      {"name=%4", true, std::nullopt},
      {"name=%zz", true, std::nullopt},
      {"username=Ann", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    EXPECT_EQ(queryHasKey(row.query, "name"), row.has_key);
    EXPECT_EQ(queryValue(row.query, "name"), row.value);
  }
}

}  // namespace
