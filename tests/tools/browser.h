// A real browser for the tests: Debian's chromium, headless, driven by
// its DevTools protocol over --remote-debugging-pipe (commands on the
// browser's fd 3, answers and events on its fd 4, each message JSON ended
// by a NUL), so no port is opened for the driver at all. The JSON is read
// by the small parser below, enough for the protocol's answers.
//
//   Browser browser(temp / "profile");
//   Tab tab(browser);
//   tab.navigate("http://127.0.0.1:" + port + "/");
//   EXPECT_TRUE(tab.waitUntil("document.title === 'x'"));
//   tab.click("#connect");  tab.type("5");  tab.press(Key::kEnter);
//   tab.screenshot(path);
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/event_wait.h"

namespace tools_test {

inline constexpr const char* kChromium = "/usr/bin/chromium";

namespace json {

// One JSON value. An object's members keep their order: names[i] is the
// name of values[i] (two vectors, since a vector may hold the incomplete
// Value but a pair may not).
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::string> names;
  std::vector<Value> values;

  // The member `key` of an object; a null value for anything else.
  const Value& operator[](std::string_view key) const {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == key) return values[i];
    }
    return null();
  }
  bool isNull() const { return kind == Kind::Null; }

 private:
  static const Value& null();
};

inline const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

namespace detail {

inline void appendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Value> document() {
    Value v;
    if (!value(v, 0)) return std::nullopt;
    blanks();
    if (at_ != text_.size()) return std::nullopt;
    return v;
  }

 private:
  void blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool hex4(std::uint32_t& out) {
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  bool string(std::string& out) {
    if (!take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t c1 = 0;
          if (!hex4(c1)) return false;
          // A surrogate pair is one character; a lone half becomes U+FFFD.
          if (c1 >= 0xD800 && c1 < 0xDC00 && word("\\u")) {
            std::uint32_t c2 = 0;
            if (!hex4(c2)) return false;
            if (c2 >= 0xDC00 && c2 < 0xE000) {
              appendUtf8(out, 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00));
            } else {
              appendUtf8(out, 0xFFFD);
              appendUtf8(out, c2 >= 0xD800 && c2 < 0xE000 ? 0xFFFD : c2);
            }
          } else {
            appendUtf8(out, c1 >= 0xD800 && c1 < 0xE000 ? 0xFFFD : c1);
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool value(Value& v, int depth) {
    if (depth > 64) return false;
    blanks();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      v.kind = Value::Kind::Object;
      if (take('}')) return true;
      do {
        std::string name;
        Value member;
        if (!string(name) || !take(':') || !value(member, depth + 1)) return false;
        v.names.push_back(std::move(name));
        v.values.push_back(std::move(member));
      } while (take(','));
      return take('}');
    }
    if (c == '[') {
      ++at_;
      v.kind = Value::Kind::Array;
      if (take(']')) return true;
      do {
        Value item;
        if (!value(item, depth + 1)) return false;
        v.items.push_back(std::move(item));
      } while (take(','));
      return take(']');
    }
    if (c == '"') {
      v.kind = Value::Kind::String;
      return string(v.text);
    }
    if (word("true") || word("false")) {
      v.kind = Value::Kind::Bool;
      v.boolean = c == 't';
      return true;
    }
    if (word("null")) return true;
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return false;
    v.kind = Value::Kind::Number;
    try {
      v.number = std::stod(std::string(text_.substr(start, at_ - start)));
    } catch (...) {
      return false;
    }
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace detail

inline std::optional<Value> parse(std::string_view text) { return detail::Parser(text).document(); }

// A JSON string literal of UTF-8 text.
inline std::string quote(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace json

// Base64 (RFC 4648) to bytes; the screenshots come so.
inline std::string fromBase64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      continue;  // '=' and line ends
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Chromium headless with a fresh profile in `profile` (which it may fill),
// in a process group of its own so every process it starts ends with it.
class Browser {
 public:
  explicit Browser(const std::filesystem::path& profile) : profile_(profile) {
    std::filesystem::create_directories(profile_);
    log_path_ = profile_.parent_path() / "chromium.log";
    int to_browser[2], from_browser[2];
    if (pipe2(to_browser, O_CLOEXEC) != 0 || pipe2(from_browser, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    std::vector<std::string> args = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--remote-debugging-pipe",
                                     "--window-size=1000,720",
                                     "--user-data-dir=" + profile_.string()};
    // Chromium's sandbox will not run as root; as any other user it stays.
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    const std::string home = "HOME=" + profile_.string();
    const std::string config = "XDG_CONFIG_HOME=" + (profile_ / "config").string();
    const std::string cache = "XDG_CACHE_HOME=" + (profile_ / "cache").string();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* envp[] = {"PATH=/usr/bin:/bin", home.c_str(), config.c_str(), cache.c_str(),
                          nullptr};
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(log_fd, 2);
      // Moved out of the way of 3 and 4 first, then into place (dup2
      // clears close-on-exec).
      const int in = fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
      const int out = fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
      dup2(in, 3);
      dup2(out, 4);
      execve(argv[0], argv.data(), const_cast<char**>(envp));
      _exit(127);
    }
    close(null_fd);
    close(log_fd);
    close(to_browser[0]);
    close(from_browser[1]);
    to_ = to_browser[1];
    from_ = from_browser[0];
  }
  ~Browser() {
    if (pid_ > 0) {
      // Asked to close first, so the profile is left alone; then whatever
      // is left of its group goes.
      json::Value ignored;
      if (to_ >= 0) (void)call("Browser.close", "{}", &ignored, "", std::chrono::seconds(5));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Chromium's own stderr so far, for a failure's message.
  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Sends one command (in a tab's session when `session` is given) and
  // waits for its answer: its result in `result`, or a failure that says
  // the protocol's error. Events that come meanwhile are kept for `events`.
  testing::AssertionResult call(const std::string& method, const std::string& params,
                                json::Value* result, const std::string& session = "",
                                std::chrono::milliseconds bound = test_support::kEventWait) {
    const int id = ++last_id_;
    std::string message = "{\"id\":" + std::to_string(id) + ",\"method\":" + json::quote(method) +
                          ",\"params\":" + params;
    if (!session.empty()) message += ",\"sessionId\":" + json::quote(session);
    message += "}";
    message += '\0';
    for (std::size_t sent = 0; sent < message.size();) {
      const ssize_t n = write(to_, message.data() + sent, message.size() - sent);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return testing::AssertionFailure() << method << ": the browser's pipe is closed\n" << log();
      }
      sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::optional<json::Value> got = next(deadline);
      if (!got) {
        return testing::AssertionFailure() << method << ": no answer from the browser\n" << log();
      }
      const json::Value& got_id = (*got)["id"];
      if (got_id.kind != json::Value::Kind::Number) {
        events_.push_back(std::move(*got));
        continue;
      }
      if (static_cast<int>(got_id.number) != id) continue;
      const json::Value& error = (*got)["error"];
      if (!error.isNull()) {
        return testing::AssertionFailure() << method << ": " << error["message"].text;
      }
      if (result != nullptr) *result = (*got)["result"];
      return testing::AssertionSuccess();
    }
  }

  // The events read so far (each with "method" and "params").
  const std::vector<json::Value>& events() const { return events_; }

 private:
  // The next whole message, or nothing by the deadline.
  std::optional<json::Value> next(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const std::size_t end = pending_.find('\0');
      if (end != std::string::npos) {
        std::optional<json::Value> v = json::parse(std::string_view(pending_).substr(0, end));
        pending_.erase(0, end + 1);
        if (!v) {
          ADD_FAILURE() << "the browser sent a message that is no JSON";
          continue;
        }
        return v;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char buffer[65536];
      const ssize_t n = read(from_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path profile_;
  std::filesystem::path log_path_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int last_id_ = 0;
  std::string pending_;
  std::vector<json::Value> events_;
};

// The keys a test presses besides text.
enum class Key { kEnter, kBackspace };

// One tab of the browser, attached in flat mode (its commands carry the
// session's id on the browser's one pipe).
class Tab {
 public:
  explicit Tab(Browser& browser) : browser_(browser) {
    json::Value made, attached;
    if (!browser_.call("Target.createTarget", "{\"url\":\"about:blank\"}", &made)) return;
    const std::string target = made["targetId"].text;
    if (!browser_.call("Target.attachToTarget",
                       "{\"targetId\":" + json::quote(target) + ",\"flatten\":true}", &attached)) {
      return;
    }
    session_ = attached["sessionId"].text;
  }
  bool attached() const { return !session_.empty(); }

  testing::AssertionResult call(const std::string& method, const std::string& params,
                                json::Value* result = nullptr) {
    return browser_.call(method, params, result, session_);
  }

  testing::AssertionResult navigate(const std::string& url) {
    json::Value result;
    auto sent = call("Page.navigate", "{\"url\":" + json::quote(url) + "}", &result);
    if (!sent) return sent;
    if (!result["errorText"].isNull()) {
      return testing::AssertionFailure() << url << ": " << result["errorText"].text;
    }
    return testing::AssertionSuccess();
  }

  // The value of a JavaScript expression in the page (a promise awaited),
  // or nothing when it threw.
  std::optional<json::Value> evaluate(const std::string& expression) {
    json::Value result;
    if (!call("Runtime.evaluate",
              "{\"expression\":" + json::quote(expression) +
                  ",\"returnByValue\":true,\"awaitPromise\":true}",
              &result)) {
      return std::nullopt;
    }
    if (!result["exceptionDetails"].isNull()) return std::nullopt;
    return result["result"]["value"];
  }
  // The expression's value as a truth (false when it threw) and as a
  // number (NaN when it threw or is none).
  bool truth(const std::string& expression) {
    const auto v = evaluate("!!(" + expression + ")");
    return v && v->boolean;
  }
  double number(const std::string& expression) {
    const auto v = evaluate(expression);
    return v && v->kind == json::Value::Kind::Number ? v->number : std::nan("");
  }
  // The expression's value as text ("" when it is no string).
  std::string text(const std::string& expression) {
    const auto v = evaluate(expression);
    return v ? v->text : "";
  }

  // Waits until `condition` (JavaScript) is true; on failure the message
  // shows `shown` (JavaScript giving text) as it was last.
  testing::AssertionResult waitUntil(const std::string& condition,
                                     const std::string& shown = "''") {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kEventWait;
    for (;;) {
      const auto v = evaluate("!!(" + condition + ")");
      if (v && v->boolean) return testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline) {
        return testing::AssertionFailure() << "never true: " << condition << "\nshown:\n"
                                           << text(shown);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // A left click in the middle of the element `selector` names, as the
  // mouse does it.
  testing::AssertionResult click(const std::string& selector) {
    const auto box = evaluate("(() => { const r = document.querySelector(" + json::quote(selector) +
                              ").getBoundingClientRect(); return [r.x + r.width / 2, r.y + "
                              "r.height / 2]; })()");
    if (!box || box->items.size() != 2) {
      return testing::AssertionFailure() << "no element " << selector;
    }
    const std::string at = "\"x\":" + std::to_string(box->items[0].number) +
                           ",\"y\":" + std::to_string(box->items[1].number);
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      auto done = call("Input.dispatchMouseEvent", "{\"type\":\"" + std::string(type) + "\"," + at +
                                                       ",\"button\":\"left\",\"clickCount\":1}");
      if (!done) return done;
    }
    return testing::AssertionSuccess();
  }

  // ASCII text typed into whatever has the focus: each character a key
  // down with its text and a key up, as a keyboard sends them.
  testing::AssertionResult type(const std::string& text) {
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
        return testing::AssertionFailure() << "type() is for printable ASCII; insertText for more";
      }
      const std::string key = json::quote(std::string(1, c));
      for (const char* kind : {"keyDown", "keyUp"}) {
        std::string params = "{\"type\":\"" + std::string(kind) + "\",\"key\":" + key;
        if (std::string_view(kind) == "keyDown") params += ",\"text\":" + key;
        auto done = call("Input.dispatchKeyEvent", params + "}");
        if (!done) return done;
      }
    }
    return testing::AssertionSuccess();
  }
  testing::AssertionResult press(Key key) {
    struct Named {
      const char* name;
      int code;
      const char* text;  // what the key types, JSON-quoted; "" for none
    };
    const Named named =
        key == Key::kEnter ? Named{"Enter", 13, "\"\\r\""} : Named{"Backspace", 8, ""};
    const std::string common = std::string("\"key\":\"") + named.name + "\",\"code\":\"" +
                               named.name +
                               "\",\"windowsVirtualKeyCode\":" + std::to_string(named.code);
    for (const char* kind : {"rawKeyDown", "char", "keyUp"}) {
      if (std::string_view(kind) == "char" && *named.text == '\0') continue;
      std::string params = "{\"type\":\"" + std::string(kind) + "\"," + common;
      if (std::string_view(kind) == "char") params += std::string(",\"text\":") + named.text;
      auto done = call("Input.dispatchKeyEvent", params + "}");
      if (!done) return done;
    }
    return testing::AssertionSuccess();
  }
  // Text put in as an input method does, in one piece (any characters).
  testing::AssertionResult insertText(const std::string& text) {
    return call("Input.insertText", "{\"text\":" + json::quote(text) + "}");
  }

  // A PNG of the tab's view, written to `path`.
  testing::AssertionResult screenshot(const std::filesystem::path& path) {
    json::Value result;
    auto done = call("Page.captureScreenshot", "{\"format\":\"png\"}", &result);
    if (!done) return done;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << fromBase64(result["data"].text);
    if (!out) return testing::AssertionFailure() << "cannot write " << path;
    return testing::AssertionSuccess();
  }

 private:
  Browser& browser_;
  std::string session_;
};

}  // namespace tools_test
