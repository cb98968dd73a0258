// Bad input from outside, whole process: shared files that end in a partial
// record, a display file of random bytes, and a caller who sends random
// bytes and floods of escapes. Each gives its specified result (a runtime
// error with its code, or the call going on), never a crash, a hang or a
// corrupted file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "remote_call.h"

namespace {

using namespace e2e_remote;

Bytes randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(byte(gen));
  return out;
}

Bytes joined(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

class BadInput : public RemoteCall {};

// A roster that ends in a partial record cannot be read (runtime error
// 100, the file as it was); the log and the message headers are appended to
// over a partial tail, so they are whole again afterwards.
TEST_F(BadInput, SharedFilesEndingInAPartialRecord) {
  const Bytes stray(40, 'x');
  {
    SCOPED_TRACE("the roster");
    writeBytes(root_ / "DOOR/Brackvel.Cnf", joined(roster_, stray));
    start(Transport::kFd, 0, true);
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 100);
    EXPECT_EQ(door().stderrText(), e2e::runtimeErrorLine(100, "read", "C:\\DOOR\\Brackvel.Cnf",
                                                         root_ / "DOOR/Brackvel.Cnf"));
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Cnf"), joined(roster_, stray));
    writeBytes(root_ / "DOOR/Brackvel.Cnf", roster_);
  }
  {
    SCOPED_TRACE("the request log and the message headers");
    const Bytes old_request = requestRecord("Someone", "Hex Wright", "Before");
    writeBytes(root_ / "DOOR/Brackvel.Dat", joined(old_request, stray));
    const Bytes old_header(150, 'h');
    writeBytes(root_ / "MSG/Msgbase/Headers.Dat", joined(old_header, stray));
    start(Transport::kFd);
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    for (const char* step :
         {"1\r", "(1-2) >: ", "1\r", "Which ascii", "A cat\r", ": ", "\r", "(y/N)? ", "y\r"}) {
      if (step[std::string(step).size() - 1] == '\r') {
        caller().send(step);
      } else {
        ASSERT_TRUE(caller().waitFor(step));
      }
    }
    ASSERT_TRUE(caller().waitFor(kMenuPrompt));
    caller().send("5\r");
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0);
    EXPECT_EQ(readBytes(root_ / "DOOR/Brackvel.Dat"),
              joined(old_request, requestRecord(kCaller, "Hex Wright", "A cat")));
    const Bytes headers = readBytes(root_ / "MSG/Msgbase/Headers.Dat");
    ASSERT_EQ(headers.size(), 300u);
    EXPECT_EQ(base::getInt32(headers, 150 + 143), 2) << "the new header is number 2";
    EXPECT_TRUE(fs::exists(root_ / "MSG/Msgbase/00000002.Msg"));
  }
}

// The menu screen is 30000 random bytes: colour codes, tokens, pause
// characters, Ctrl-Z, control bytes. The caller answers whatever prompt the
// screen brings and gets to the menu's own prompt; the call ends normally.
TEST_F(BadInput, ADisplayFileOfRandomBytes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    writeBytes(root_ / "DESK/Brackvel.Pcb", randomBytes(30000, seed));
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(Transport::kFd);
    const auto give_up = std::chrono::steady_clock::now() + test_support::kEventWait;
    bool at_menu = false;
    while (!at_menu && std::chrono::steady_clock::now() < give_up && door().running()) {
      const std::string text = caller().plainText();
      const std::size_t menu = text.rfind("Enter Your Choice: (1-5) >:");
      const std::size_t pause = text.rfind("Space to Resume:");
      const std::size_t more = text.rfind("More(Y/n/ns)?");
      const std::size_t last =
          std::max(pause == std::string::npos ? 0 : pause, more == std::string::npos ? 0 : more);
      if (menu != std::string::npos && (last == 0 || menu > last)) {
        at_menu = true;
      } else if (pause != std::string::npos && pause == last) {
        caller().send(" ");
      } else if (more != std::string::npos && more == last) {
        caller().send("ns\r");
      }
      caller().waitFor("\x01\x02\x03 never sent", 20);  // lets bytes arrive
    }
    ASSERT_TRUE(at_menu) << "the menu prompt never came";
    caller().send("5\r");
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0) << door().stderrText();
    expectDoorInfoWrittenBack(false);
  }
}

// A caller sending random bytes, and floods of escapes, for a while
// (ARTDESK_SOAK_SECONDS, 3 by default; a minute by hand): every door ends
// by itself with exit code 0 or is still running when the time is up, no
// runtime error comes, and the shared files hold whole records only.
TEST_F(BadInput, RandomBytesAndEscapeFloodsFromTheCaller) {
  int seconds = 3;
  if (const char* text = std::getenv("ARTDESK_SOAK_SECONDS")) seconds = std::atoi(text);
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::mt19937 gen(42);
  std::uniform_int_distribution<int> byte(0, 255);
  int calls = 0;
  while (std::chrono::steady_clock::now() < stop) {
    ++calls;
    SCOPED_TRACE("call " + std::to_string(calls));
    writeBytes(root_ / "DOOR/QVDOOR.1", door_info_);
    start(Transport::kFd, 0, true);
    while (std::chrono::steady_clock::now() < stop && door().running()) {
      std::string chunk;
      if (byte(gen) < 40) {
        chunk.assign(static_cast<std::size_t>(50 + byte(gen)), '\x1b');  // an escape flood
      } else {
        for (int i = 0; i < 64; ++i) chunk.push_back(static_cast<char>(byte(gen)));
      }
      caller().send(chunk);
      caller().waitFor("\x01\x02\x03 never sent", 2);
    }
    if (door().running()) caller().hangUp();
    ASSERT_TRUE(door().waitForExit());
    EXPECT_EQ(door().exitCode(), 0);
    EXPECT_EQ(door().stderrText(), "");
    EXPECT_EQ(readBytes(root_ / "DOOR/QVDOOR.1").size(), 1453u);
  }
  for (const char* file : {"DOOR/Brackvel.Cnf", "DOOR/Brackvel.Dat", "MSG/Msgbase/Headers.Dat"}) {
    if (!fs::exists(root_ / file)) continue;
    const std::size_t record = std::string(file).find("Cnf") != std::string::npos ? 128
                               : std::string(file).find("Dat") != std::string::npos &&
                                       std::string(file).find("Headers") == std::string::npos
                                   ? 103
                                   : 150;
    EXPECT_EQ(fs::file_size(root_ / file) % record, 0u) << file << " holds a partial record";
  }
  RecordProperty("calls", calls);
}

}  // namespace
