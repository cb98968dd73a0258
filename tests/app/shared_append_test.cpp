// Appends that several nodes share: concurrent processes lose nothing and
// never share a number, and a short write leaves the old length.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/request_save.h"
#include "app_files.h"
#include "dos/checked_file.h"

namespace {

using app_test::artist;
using app_test::crlfLines;
using app_test::image;
using app_test::records;
using app_test::request;

constexpr int kProcesses = 6;
constexpr int kAppendsEach = 40;
constexpr int kTotal = kProcesses * kAppendsEach;

// Runs body(p) in kProcesses child processes that all start at the same
// moment (they wait on a pipe the parent closes), and answers their exit
// statuses.
std::vector<int> runTogether(const std::function<void(int)>& body) {
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char byte = 0;
      while (read(gate[0], &byte, 1) < 0) {
      }
      body(p);
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    statuses.push_back(status);
  }
  return statuses;
}

void expectAllExitedCleanly(const std::vector<int>& statuses) {
  ASSERT_EQ(statuses.size(), static_cast<std::size_t>(kProcesses));
  for (std::size_t p = 0; p < statuses.size(); ++p) {
    EXPECT_TRUE(WIFEXITED(statuses[p]) && WEXITSTATUS(statuses[p]) == 0)
        << "process " << p << " status " << statuses[p];
  }
}

std::string tag(int p, int i) { return "P" + std::to_string(p) + " #" + std::to_string(i); }

class SharedAppendTest : public app_test::AppFiles {};

TEST_F(SharedAppendTest, ConcurrentRosterAppendsLoseNothing) {
  expectAllExitedCleanly(runTogether([](int p) {
    for (int i = 0; i < kAppendsEach; ++i) {
      app::appendArtist(app_test::kDoorDirectory, artist(tag(p, i)));
    }
  }));
  const app::ArtistList roster = app::loadRoster(app_test::kDoorDirectory);
  std::set<std::string> names;
  for (const app::ArtistNode* n = roster.head(); n != nullptr; n = n->next) {
    names.insert(n->record.name().str());
  }
  EXPECT_EQ(app::countArtists(roster), kTotal);
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kTotal));
}

TEST_F(SharedAppendTest, ConcurrentRequestLogsLoseNothingAndTheBulletinIsWhole) {
  expectAllExitedCleanly(runTogether([](int p) {
    for (int i = 0; i < kAppendsEach; ++i) {
      app::logRequest(app_test::kDoorDirectory,
                      request("P" + std::to_string(p), "Artist", tag(p, i)));
    }
  }));
  const std::string log_bytes = read("DOOR/Brackvel.Dat");
  EXPECT_EQ(log_bytes.size(), static_cast<std::size_t>(kTotal) * app::RequestRecord::kSize);
  const auto log = records<app::RequestRecord>(log_bytes);
  std::set<std::string> titles;
  for (const auto& r : log) titles.insert(r.title().str());
  EXPECT_EQ(titles.size(), static_cast<std::size_t>(kTotal));

  // The last save built the bulletin from the last 30 records of the log.
  std::vector<std::string> lines;
  const std::string bulletin = read("Brackvel.Bul");
  for (std::size_t at = 0; at < bulletin.size();) {
    const std::size_t end = bulletin.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(bulletin.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(lines.size(), 35u);
  for (std::size_t i = 0; i < 30 && log.size() >= 30; ++i) {
    EXPECT_EQ(lines[3 + i], app::bulletinRow(log[log.size() - 30 + i])) << "row " << i;
  }
}

TEST_F(SharedAppendTest, ConcurrentPostsNumberUniquelyAndKeepTheirTexts) {
  expectAllExitedCleanly(runTogether([](int p) {
    const std::string text_file = "tmpmsg." + std::to_string(p + 1);
    for (int i = 0; i < kAppendsEach; ++i) {
      dos::TextWriter text;
      text.create(text_file);
      text.writeLine(tag(p, i));
      text.close();
      app::postMessage(app_test::kMessageDirectory,
                       request("P" + std::to_string(p), "#" + std::to_string(i), "t"), text_file);
    }
  }));
  const auto headers = records<app::MessageHeader>(read("MSG/Msgbase/Headers.Dat"));
  ASSERT_EQ(headers.size(), static_cast<std::size_t>(kTotal));
  std::set<std::string> posts;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const app::MessageHeader& h = headers[k];
    EXPECT_EQ(h.number(), static_cast<std::int32_t>(k + 1)) << "header " << k;
    const std::string post = h.from().str() + " " + h.to().str();
    posts.insert(post);
    // The numbered text belongs to its header.
    EXPECT_EQ(read("MSG/Msgbase/" + app::messageFileName(h.number())), crlfLines({post}))
        << "message " << h.number();
  }
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kTotal));
}

// Files may grow to size_bytes at most; a write past it comes out short
// (SIGXFSZ ignored, so the write answers instead of the signal ending us).
void limitFileSize(rlim_t size_bytes) {
  signal(SIGXFSZ, SIG_IGN);
  rlimit small{};
  small.rlim_cur = size_bytes;
  small.rlim_max = size_bytes;
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(98);
}

// Each shared append over a file of two records, with the file size limit
// set so that the third record comes out short.
TEST_F(SharedAppendTest, ShortWriteLeavesTheOldLength) {
  struct Row {
    const char* name;
    std::string file;  // relative to the tree
    std::string old_bytes;
    std::function<void()> append;
    const char* message;
  };
  const Row rows[] = {
      {"roster", "DOOR/Brackvel.Cnf", image(std::vector{artist("A"), artist("B")}),
       [] { app::appendArtist(app_test::kDoorDirectory, artist("C")); },
       "Runtime error 101 at write C:\\\\DOOR\\\\Brackvel\\.Cnf\\."},
      {"request log", "DOOR/Brackvel.Dat",
       image(std::vector{request("a", "b", "c"), request("d", "e", "f")}),
       [] { app::logRequest(app_test::kDoorDirectory, request("g", "h", "i")); },
       "Runtime error 101 at write C:\\\\DOOR\\\\Brackvel\\.Dat\\."},
      {"message headers", "MSG/Msgbase/Headers.Dat", std::string(2 * 150, 'h'),
       [] { app::postMessage(app_test::kMessageDirectory, request("a", "b", "c"), "tmpmsg.1"); },
       "Runtime error 101 at write C:\\\\MSG\\\\Msgbase\\\\Headers\\.Dat\\."},
  };
  write("tmpmsg.1", crlfLines({"text"}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write(row.file, row.old_bytes);
    const rlim_t limit = row.old_bytes.size() + 50;
    EXPECT_EXIT(
        {
          limitFileSize(limit);
          row.append();
        },
        ::testing::ExitedWithCode(101), row.message);
    EXPECT_EQ(read(row.file), row.old_bytes);
  }
}

// The bulletin is rebuilt whole beside the old one: a write that comes out
// short (a full disk) leaves the old bulletin as it was and no temporary
// file, and the log gives back the record it had already taken, so the
// request is logged with its bulletin or not at all.
TEST_F(SharedAppendTest, ShortBulletinWriteLeavesTheOldBulletinAndTheOldLog) {
  write("Brackvel.Bul", "the old bulletin\r\n");
  EXPECT_EXIT(
      {
        limitFileSize(300);
        app::logRequest(app_test::kDoorDirectory, request("a", "b", "c"));
      },
      ::testing::ExitedWithCode(101), "Runtime error 101 at write Brackvel\\.Bul\\.");
  EXPECT_EQ(read("Brackvel.Bul"), "the old bulletin\r\n");
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), "");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Brackvel.Bul", "DOOR", "MSG"}));
}

// A request to several artists whose third text file cannot be made (a
// directory has its name): the runtime error with that file's code and
// name, and nothing of the request left, the texts made before it
// included, nor anything of other requests taken.
TEST_F(SharedAppendTest, ARequestThatFailsPartWayLeavesNothingOfItself) {
  const std::string two_headers(2 * app::MessageHeader::kSize, 'h');
  write("MSG/Msgbase/Headers.Dat", two_headers);
  write("MSG/Msgbase/00000001.Msg", "an older message");
  std::filesystem::create_directory(path("MSG/Msgbase/00000005.Msg"));
  const std::string one_request = image(std::vector{request("a", "b", "c")});
  write("DOOR/Brackvel.Dat", one_request);
  write("Brackvel.Bul", "the old bulletin\r\n");
  write("tmpmsg.1", crlfLines({"text"}));
  const app::RequestRecord all = request("R", "ALL Artists", "For all");
  std::vector<app::RequestRecord> messages;
  for (const char* name : {"A", "B", "C", "D"}) messages.push_back(request("R", name, "For all"));
  EXPECT_EXIT(app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory, messages, all,
                               "tmpmsg.1"),
              ::testing::ExitedWithCode(5),
              "Runtime error 5 at create C:\\\\MSG\\\\Msgbase\\\\00000005\\.Msg\\.");
  EXPECT_EQ(read("MSG/Msgbase/Headers.Dat"), two_headers);
  EXPECT_EQ(read("MSG/Msgbase/00000001.Msg"), "an older message");
  EXPECT_FALSE(exists("MSG/Msgbase/00000003.Msg"));
  EXPECT_FALSE(exists("MSG/Msgbase/00000004.Msg"));
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), one_request);
  EXPECT_EQ(read("Brackvel.Bul"), "the old bulletin\r\n");
}

// A partial record left behind by an older program is written over, so the
// file is whole again after the next append.
TEST_F(SharedAppendTest, AppendWritesOverAPartialTail) {
  write("DOOR/Brackvel.Dat", image(std::vector{request("a", "b", "c")}) + std::string(40, 'x'));
  const app::RequestRecord next = request("d", "e", "f");
  app::logRequest(app_test::kDoorDirectory, next);
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), image(std::vector{request("a", "b", "c"), next}));
}

}  // namespace
