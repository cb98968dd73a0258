// The web page in a real browser: Debian's chromium, headless, loads it
// from `artdesk-sysop web` under systemd-socket-activate --accept --inetd
// (every HTTP connection, the WebSocket's included, a server of its own),
// and the caller does what a person does: types a name, clicks Connect,
// reads the door's menu in the terminal, lists the artists with key
// events and quits. The terminal is read from the rows the page shows,
// so what is checked is what the caller sees; the menu's screenshot is
// kept under the build tree (its path printed).
//
// Behind a reverse proxy: Debian's nginx runs the README's block, with
// the page under /artdesk/. nginx takes its listening socket from the
// test (bound to port 0 here and handed over by its NGINX variable, the
// way nginx passes its sockets on to a new binary), so the port is the
// system's choice and known before nginx starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/record_fields.h"
#include "browser.h"
#include "socket_activator.h"
#include "support/file_bytes.h"
#include "support/loopback_socket.h"
#include "tool_run.h"

namespace {

using namespace tools_test;

const std::string kMenuPrompt = "Enter Your Choice: (1-5) >:";
const std::string kArtist = "Hex Wright";
const std::string kGroup = "Byte Club";

// The terminal's rows as the page shows them, one line each (the DOM
// renderer's blanks are no-break spaces).
const std::string kScreen =
    "Array.from(document.querySelectorAll('#terminal .xterm-rows > div'),"
    " r => r.textContent.replace(/\\u00a0/g, ' ')).join('\\n')";
const std::string kStatus = "document.getElementById('status').textContent";
// The page's @font-face has loaded (from the served file).
const std::string kFontLoaded =
    "Array.from(document.fonts).some(f => f.family.includes('ArtDesk Mono') &&"
    " f.status === 'loaded')";

std::string includes(const std::string& expression, const std::string& text) {
  return "(" + expression + ").includes(" + json::quote(text) + ")";
}

constexpr const char* kNginx = "/usr/sbin/nginx";

// The README's nginx block (its first ```nginx block), put in front of the
// server at `upstream`: nginx on a loopback port of the system's choosing.
class Proxy {
 public:
  Proxy(const fs::path& dir, int upstream) {
    std::ifstream readme(fs::path(ARTDESK_SOURCE_DIR) / "README.md");
    std::stringstream text;
    text << readme.rdbuf();
    const std::string all = text.str();
    const std::size_t start = all.find("```nginx\n");
    const std::size_t end = all.find("\n```", start + 1);
    if (start == std::string::npos || end == std::string::npos) {
      ADD_FAILURE() << "the README has no nginx block";
      return;
    }
    std::string block = all.substr(start + 9, end + 1 - (start + 9));
    std::uint16_t port = 0;
    const int listener = test_support::listenOnLoopback(64, port);
    if (listener < 0) {
      ADD_FAILURE() << "no listener";
      return;
    }
    port_ = port;
    // The block's own ports are the only things changed, each once.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"listen 80;",
                                              "listen 127.0.0.1:" + std::to_string(port) + ";"},
          {"http://127.0.0.1:8080/", "http://127.0.0.1:" + std::to_string(upstream) + "/"}}) {
      const std::size_t at = block.find(from);
      if (at == std::string::npos || block.find(from, at + 1) != std::string::npos) {
        ADD_FAILURE() << "the README's nginx block has not one \"" << from << "\":\n" << block;
      } else {
        block.replace(at, from.size(), to);
      }
    }
    fs::create_directories(dir);
    const std::string d = dir.string();
    // Everything nginx writes stays in `dir`. Run as root, its worker is
    // nobody, who cannot enter the test's directory: answers are passed on
    // from memory (proxy_max_temp_file_size 0), never through a temp file.
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d
        << "/nginx.pid;\nerror_log stderr notice;\n"
        << "events { worker_connections 64; }\nhttp {\n"
        << "access_log off;\nproxy_max_temp_file_size 0;\nclient_body_temp_path " << d
        << "/body;\nproxy_temp_path " << d << "/proxy;\nfastcgi_temp_path " << d
        << "/fastcgi;\nuwsgi_temp_path " << d << "/uwsgi;\nscgi_temp_path " << d << "/scgi;\n"
        << block << "}\n";
    log_ = dir / "nginx.log";
    const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const std::string conf = (dir / "nginx.conf").string();
    const char* argv[] = {kNginx, "-p", d.c_str(), "-e", "stderr", "-c", conf.c_str(), nullptr};
    const char* envp[] = {"PATH=/usr/bin:/bin:/usr/sbin", "NGINX=3;", nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(log_fd, 2);
      dup2(listener, 3);  // dup2 clears close-on-exec
      execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
      _exit(127);
    }
    close(log_fd);
    close(null_fd);
    close(listener);
  }
  ~Proxy() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  int port() const { return port_; }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  fs::path log_;
};

class WebPage : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* needed : {kChromium, kActivator}) {
      if (access(needed, X_OK) != 0) {
        GTEST_SKIP() << "needs " << needed << " (packages chromium, systemd)";
      }
    }
    // A home with one artist on the roster, so the list has a line.
    const fs::path home = root_.path() / "home";
    fs::create_directory(home);
    std::vector<std::uint8_t> artist(128);
    base::putString<30>(artist, 0, kArtist);
    base::putString<40>(artist, 31, kGroup);
    base::putString<55>(artist, 72, "Less is more");
    test_support::writeBytes(home / "Brackvel.Cnf", artist);
    activator_ =
        std::make_unique<Activator>(std::vector<std::string>{ARTDESK_SYSOP_EXE, "web", "--home",
                                                             home.string(), "--nodes", "1-2"},
                                    baseEnvironment());
    browser_ = std::make_unique<Browser>(root_.path() / "browser" / "profile");
    tab_ = std::make_unique<Tab>(*browser_);
    ASSERT_TRUE(tab_->attached()) << browser_->log();
  }

  std::string direct() const {
    return "http://127.0.0.1:" + std::to_string(activator_->port()) + "/";
  }
  // Loads the page; Connect is enabled once the font has loaded and the
  // terminal opened.
  testing::AssertionResult load(const std::string& url) {
    auto loaded = tab_->navigate(url);
    if (!loaded) return loaded;
    return tab_->waitUntil(
        "document.querySelector('#terminal .xterm-rows') &&"
        " !document.getElementById('connect').disabled",
        "document.documentElement.outerHTML");
  }
  // Types the name into the field (replacing what it held) and connects.
  testing::AssertionResult connectAs(const std::string& name) {
    auto step = tab_->click("#name");
    if (step && !tab_->truth("document.getElementById('name').select(), true")) {
      step = testing::AssertionFailure() << "no name field to select";
    }
    if (step) step = name.empty() ? tab_->press(Key::kBackspace) : tab_->insertText(name);
    if (!step) return step;
    const std::string field = tab_->text("document.getElementById('name').value");
    if (field != name) return testing::AssertionFailure() << "the field holds " << field;
    return tab_->click("#connect");
  }

  // Waits until the servers' and doors' stderr holds `text` `times` times.
  testing::AssertionResult errHolds(const std::string& text, int times) {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    for (;;) {
      const std::string err = activator_->err();
      int found = 0;
      for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) {
        ++found;
      }
      if (found >= times) return testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) {
        return testing::AssertionFailure()
               << found << " of " << times << " times: " << text << "\nstderr:\n"
               << err;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  testing::AssertionResult screenShows(const std::string& text) {
    return tab_->waitUntil(includes(kScreen, text), kScreen);
  }
  testing::AssertionResult statusIs(const std::string& text) {
    return tab_->waitUntil(kStatus + " === " + json::quote(text), kStatus);
  }

  TempDir root_;
  std::unique_ptr<Activator> activator_;
  std::unique_ptr<Browser> browser_;
  std::unique_ptr<Tab> tab_;
};

// The terminal is drawn in the served font at 80x25: the font is the one
// with the door's block and box characters, and its cells are measured
// with it. (A Content-Security-Policy that blocks xterm.js's own style
// elements leaves the rows in the browser's default font: this sees it.)
TEST_F(WebPage, TheTerminalIsDrawnInTheServedFontAt80By25) {
  ASSERT_TRUE(load(direct())) << activator_->err() << browser_->log();
  EXPECT_TRUE(tab_->truth(kFontLoaded)) << "the font never loaded";
  EXPECT_TRUE(tab_->waitUntil(
      includes("getComputedStyle(document.querySelector('#terminal .xterm-rows')).fontFamily",
               "ArtDesk Mono"),
      "getComputedStyle(document.querySelector('#terminal .xterm-rows')).fontFamily"));
  EXPECT_EQ(tab_->number("document.querySelectorAll('#terminal .xterm-rows > div').length"), 25);
  // 80 cells of the font's advance fill the terminal's screen exactly.
  const double cells = tab_->number(
      "(() => { const c = document.createElement('canvas').getContext('2d');"
      " c.font = '16px \"ArtDesk Mono\"';"
      " const cell = c.measureText('W').width;"
      " const screen = document.querySelector('#terminal .xterm-screen').getBoundingClientRect();"
      " return screen.width / cell; })()");
  EXPECT_NEAR(cells, 80.0, 0.5);
}

// Each row is one call from the same page, one after another: Connect is
// enabled again after each end. The name goes in the URL percent-encoded
// as UTF-8; an empty field lets the door server ask in the terminal.
TEST_F(WebPage, CallsFromThePageListTheArtistsAndQuit) {
  struct Case {
    const char* what;
    std::string field;     // typed into the name field
    std::string prompted;  // typed at the server's prompt in the terminal
    std::string caller;    // the name the door is called with
  };
  const Case cases[] = {
      {"a name in the field", "Ada Webb", "", "Ada Webb"},
      {"a name past ASCII", "J\u00fcrgen \u2591", "", "J\u00fcrgen \u2591"},
      {"no name: asked in the terminal", "", "Pat Prompt", "Pat Prompt"},
  };
  ASSERT_TRUE(load(direct())) << activator_->err() << browser_->log();
  bool shot = false;
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++calls;
    ASSERT_TRUE(connectAs(c.field));
    ASSERT_TRUE(statusIs("connected")) << activator_->err();
    EXPECT_TRUE(tab_->truth("document.getElementById('connect').disabled"));
    if (!c.prompted.empty()) {
      ASSERT_TRUE(screenShows("Your name: ")) << activator_->err();
      ASSERT_TRUE(tab_->type(c.prompted));
      ASSERT_TRUE(tab_->press(Key::kEnter));
    }
    ASSERT_TRUE(screenShows(kMenuPrompt)) << activator_->err();
    EXPECT_TRUE(activator_->waitForErr(": call from \"" + c.caller + "\""));
    EXPECT_TRUE(screenShows("\u2591\u2592\u2593")) << "the menu's shades, from CP437";
    if (!shot) {
      const fs::path png = fs::path(ARTDESK_TEST_ARTIFACTS) / "web-menu.png";
      EXPECT_TRUE(tab_->screenshot(png));
      std::cout << "the menu in the browser: " << png.string() << "\n";
      shot = true;
    }
    // The keys reach the terminal as a keyboard sends them.
    ASSERT_TRUE(tab_->type("3"));
    ASSERT_TRUE(tab_->press(Key::kEnter));
    EXPECT_TRUE(screenShows("01. " + kArtist));
    EXPECT_TRUE(screenShows(kGroup));
    ASSERT_TRUE(screenShows("Space to Resume"));
    ASSERT_TRUE(tab_->type(" "));
    // The list's screen was cleared first, so this prompt is the menu's again.
    ASSERT_TRUE(screenShows(kMenuPrompt));
    ASSERT_TRUE(tab_->type("5"));
    ASSERT_TRUE(tab_->press(Key::kEnter));
    // The door's end closes the WebSocket with 1000, which reads as a
    // plain "disconnected" (anything else says the connection was lost).
    EXPECT_TRUE(statusIs("disconnected")) << activator_->err();
    EXPECT_TRUE(errHolds(": call ended: quit", calls));
    EXPECT_TRUE(tab_->waitUntil("!document.getElementById('connect').disabled"));
  }
}

// A name the server refuses ends the WebSocket with its reason, which the
// page shows; the caller may correct the name and connect again.
TEST_F(WebPage, ARefusedNameShowsTheServersReason) {
  ASSERT_TRUE(load(direct())) << activator_->err() << browser_->log();
  ASSERT_TRUE(connectAs("\u65e5\u672c"));  // no letters of the PC's set
  EXPECT_TRUE(statusIs("disconnected: bad name")) << activator_->err();
  EXPECT_TRUE(tab_->waitUntil("!document.getElementById('connect').disabled"));
  EXPECT_TRUE(activator_->waitForErr("refused: the name is not one the PC can show"));
}

// The same page and call through nginx under a path of its site: the
// page's files, the font and the WebSocket all come through the proxy.
TEST_F(WebPage, ThroughTheReadmesNginxBlockUnderAPath) {
  if (access(kNginx, X_OK) != 0) GTEST_SKIP() << "needs " << kNginx << " (package nginx)";
  Proxy proxy(root_.path() / "nginx", activator_->port());
  ASSERT_GT(proxy.port(), 0);
  const std::string site = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The listener is nginx's from the start, so the request waits for it.
  ASSERT_TRUE(tab_->navigate(site + "/artdesk")) << proxy.log();
  ASSERT_TRUE(
      tab_->waitUntil("location.pathname === '/artdesk/' &&"
                      " !document.getElementById('connect').disabled",
                      "location.href + '\\n' + document.documentElement.outerHTML"))
      << proxy.log() << activator_->err();
  EXPECT_TRUE(tab_->truth(kFontLoaded));
  ASSERT_TRUE(connectAs("Rex Proxy"));
  ASSERT_TRUE(statusIs("connected")) << proxy.log() << activator_->err();
  ASSERT_TRUE(screenShows(kMenuPrompt)) << activator_->err();
  EXPECT_TRUE(activator_->waitForErr(": call from \"Rex Proxy\""));
  ASSERT_TRUE(tab_->type("5"));
  ASSERT_TRUE(tab_->press(Key::kEnter));
  EXPECT_TRUE(statusIs("disconnected")) << proxy.log() << activator_->err();
}

}  // namespace
