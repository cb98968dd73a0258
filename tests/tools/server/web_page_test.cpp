// The web page in a real browser: Debian's chromium, headless, loads it
// from `artdesk-sysop web` under systemd-socket-activate --accept --inetd
// (every HTTP connection, the WebSocket's included, a server of its own),
// and the caller does what a person does: types a name, clicks Connect,
// reads the door's menu in the terminal, lists the artists with key
// events and quits. The terminal is read from the rows the page shows,
// so what is checked is what the caller sees; the menu's screenshot is
// kept under the build tree (its path printed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/record_fields.h"
#include "browser.h"
#include "socket_activator.h"
#include "support/file_bytes.h"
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

std::string includes(const std::string& expression, const std::string& text) {
  return "(" + expression + ").includes(" + json::quote(text) + ")";
}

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
    activator_ = std::make_unique<Activator>(
        std::vector<std::string>{ARTDESK_SYSOP_EXE, "web", "--home", home.string(), "--nodes",
                                 "1-2"},
        baseEnvironment());
    browser_ = std::make_unique<Browser>(root_.path() / "browser" / "profile");
    tab_ = std::make_unique<Tab>(*browser_);
    ASSERT_TRUE(tab_->attached()) << browser_->log();
    ASSERT_TRUE(tab_->navigate("http://127.0.0.1:" + std::to_string(activator_->port()) + "/"));
    // Connect is enabled once the font has loaded and the terminal opened.
    ASSERT_TRUE(tab_->waitUntil("document.querySelector('#terminal .xterm-rows') &&"
                                " !document.getElementById('connect').disabled",
                                "document.documentElement.outerHTML"))
        << activator_->err() << browser_->log();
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
        return testing::AssertionFailure() << found << " of " << times << " times: " << text
                                           << "\nstderr:\n" << err;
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
  EXPECT_TRUE(tab_->truth("document.fonts.check('16px \"ArtDesk Mono\"')"))
      << "the font never loaded";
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
  bool shot = false;
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++calls;
    ASSERT_TRUE(tab_->click("#name"));
    ASSERT_TRUE(tab_->truth("document.getElementById('name').select(), true"));
    if (c.field.empty()) {
      ASSERT_TRUE(tab_->press(Key::kBackspace));
    } else {
      ASSERT_TRUE(tab_->insertText(c.field));
    }
    ASSERT_EQ(tab_->text("document.getElementById('name').value"), c.field);
    ASSERT_TRUE(tab_->click("#connect"));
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
  ASSERT_TRUE(tab_->click("#name"));
  ASSERT_TRUE(tab_->insertText("\u65e5\u672c"));  // no letters of the PC's set
  ASSERT_TRUE(tab_->click("#connect"));
  EXPECT_TRUE(statusIs("disconnected: bad name")) << activator_->err();
  EXPECT_TRUE(tab_->waitUntil("!document.getElementById('connect').disabled"));
  EXPECT_TRUE(activator_->waitForErr("refused: the name is not one the PC can show"));
}

}  // namespace
