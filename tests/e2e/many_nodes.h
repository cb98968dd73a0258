// Many nodes at once over one BBS tree: a remote door per node, headless,
// with COM1 on its end of a socketpair (fd 3), and the caller's ends for
// the test; then one thread a caller, and every door checked to end well.
// And the shared record files read back whole.
//
//   RemoteNodes nodes = startRemoteNodes(tree, 16, [](int n) { return "Caller " + ...; });
//   runCallersToTheEnd(nodes, [&](std::size_t i) { return runCaller(nodes.caller_fds[i]); });
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs_tree.h"
#include "door_process.h"

namespace e2e {

struct RemoteNodes {
  std::vector<std::unique_ptr<DoorProcess>> doors;  // node i + 1
  std::vector<int> caller_fds;                      // the caller's end of node i + 1's line
};

// Starts nodes 1..count of `tree` as remote calls, each with its own node
// files (the caller named by `caller_name(node)`), run from C:\DESK, with
// `extra_env` ("NAME=value") added to every door's environment.
inline RemoteNodes startRemoteNodes(BbsTree& tree, int count,
                                    const std::function<std::string(int)>& caller_name,
                                    const std::vector<std::string>& extra_env = {}) {
  RemoteNodes nodes;
  tree.config.setComPort(1);
  tree.info.setLocalMode(false);
  for (int node = 1; node <= count; ++node) {
    tree.info.setCallerName(caller_name(node));
    tree.writeConfig(node);
    tree.writeDoorInfo(node);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      ADD_FAILURE() << "socketpair for node " << node;
      return nodes;
    }
    std::vector<std::string> env = {"ARTDESK_DRIVE_C=" + tree.root().string(), "SYSTEM=C:\\BBS",
                                    "ARTDESK_CONSOLE=none", "ARTDESK_COM1=fd:3"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    nodes.doors.push_back(std::make_unique<DoorProcess>(
        ARTDESK_EXE, std::vector<std::string>{std::to_string(node)}, env, tree.path("DESK"),
        tree.path("screen" + std::to_string(node) + ".txt"),
        std::vector<std::pair<int, int>>{{3, pair[0]}}));
    close(pair[0]);
    nodes.caller_fds.push_back(pair[1]);
  }
  return nodes;
}

// Runs `run_caller(i)` for every node at once, one thread each (it answers
// what went wrong, empty when nothing did), then expects each caller to
// have got through and each door to end with exit code 0 and nothing on
// stderr.
inline void runCallersToTheEnd(RemoteNodes& nodes,
                               const std::function<std::string(std::size_t)>& run_caller) {
  std::vector<std::string> failures(nodes.doors.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < nodes.doors.size(); ++i) {
    threads.emplace_back([&, i] { failures[i] = run_caller(i); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < nodes.doors.size(); ++i) {
    EXPECT_EQ(failures[i], "") << "node " << i + 1;
    ASSERT_TRUE(nodes.doors[i]->waitForExit(60000)) << "node " << i + 1;
    EXPECT_EQ(nodes.doors[i]->exitCode(), 0) << "node " << i + 1;
    EXPECT_EQ(nodes.doors[i]->stderrText(), "") << "node " << i + 1;
  }
}

// The whole records of a record file; a partial record at its end fails.
template <typename Record>
std::vector<Record> recordsOf(const std::filesystem::path& p) {
  const std::vector<std::uint8_t> bytes = readBytes(p);
  EXPECT_EQ(bytes.size() % Record::kSize, 0u) << p << " holds a partial record";
  std::vector<Record> out(bytes.size() / Record::kSize);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * Record::kSize), Record::kSize,
                out[i].bytes.begin());
  }
  return out;
}

}  // namespace e2e
