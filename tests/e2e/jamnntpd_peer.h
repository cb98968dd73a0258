// JamNntpd: Debian's jamnntpd serving one JAM area as a newsgroup, for
// tests that read JAM messages back over NNTP as a newsreader would; and
// NntpClient, the few NNTP commands such a test needs.
//
// jamnntpd has no inetd mode: it listens itself. Given port 0 it takes
// the port the system picks but only logs "port 0", so the port is read
// from the kernel's socket table (/proc/<pid>/net/tcp, the listening
// socket among the process's descriptors). Everything it reads and writes
// (the allow, groups, users and xlat files, its log) is in the test's
// directory.
//
//   JamNntpd server(dir, {"ARTREQ", area_base, true});
//   std::uint16_t port = 0;
//   ASSERT_TRUE(server.waitUntilListening(port));
//   NntpClient nntp(port);
//   ASSERT_TRUE(nntp.greeting());
//   GroupAnswer group;
//   ASSERT_TRUE(nntp.group("ARTREQ", group));
//   Article a;
//   ASSERT_TRUE(nntp.article(group.first, a));
//   a.header("Subject"); a.body;
//
// The build Debian ships (1.3-1 on 64-bit) reads its 8-byte index records
// as 16-byte ones: it counts .jdx size / 16 messages and its article k is
// the message of index record 2(k - base). servedMessages() tells from the
// GROUP answer which build it is and which message each article is.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/event_wait.h"

namespace e2e_nntp {

inline constexpr const char* kJamnntpdPath = "/usr/sbin/jamnntpd";

bool jamnntpdInstalled();

struct ServedArea {
  std::string group;           // the newsgroup's name
  std::filesystem::path base;  // the area's files without extension
  bool local = true;           // a local area ('$'): no origin addresses
  std::string aka = "1:2/3";   // the system's address jamnntpd posts from
};

class JamNntpd {
 public:
  // Writes the configuration into `dir` (which exists) and starts
  // jamnntpd on it. Readers from 127.0.0.1 may read every group and post
  // to none. Stored texts that name their character set "IBMPC" in a CHRS
  // kludge are shown as UTF-8 (with -noencode, headers too, unencoded);
  // texts that name none are taken as Latin-1 and shown untranslated, so a
  // missing or wrong kludge shows.
  JamNntpd(const std::filesystem::path& dir, const ServedArea& area);
  ~JamNntpd();  // ends it (SIGTERM, then SIGKILL) and reaps it
  JamNntpd(const JamNntpd&) = delete;
  JamNntpd& operator=(const JamNntpd&) = delete;

  // Waits until it listens and gives the port; a failure says why, with
  // what it printed and logged.
  testing::AssertionResult waitUntilListening(std::uint16_t& port,
                                              int timeout_ms = test_support::kEventWaitMs);
  // What it printed and what it logged, for failure messages.
  std::string output() const;

 private:
  bool running();

  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_status_ = 0;
  std::filesystem::path dir_;
};

struct GroupAnswer {
  std::uint32_t count = 0;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// An article as served: its header lines (continuations unfolded) and its
// body lines, dot-unstuffed and, for format=flowed, with soft line breaks
// joined and space-stuffing taken out.
struct Article {
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> body;

  // The value of the first header of that name (any case); nothing if none.
  std::optional<std::string> header(std::string_view name) const;
};

// Decodes the lines of an ARTICLE answer (without its status line and
// its terminating dot, dot-unstuffed already).
Article parseArticle(const std::vector<std::string>& lines);

// Joins the soft line breaks of format=flowed text (DelSp=no) and takes out
// space-stuffing.
std::vector<std::string> unflow(const std::vector<std::string>& lines);

// One connection. Every read waits for the server's line with the bound
// given at construction; every send uses MSG_NOSIGNAL. Every command and
// answer goes into transcript().
class NntpClient {
 public:
  explicit NntpClient(std::uint16_t port, int timeout_ms = test_support::kEventWaitMs);
  ~NntpClient();
  NntpClient(const NntpClient&) = delete;
  NntpClient& operator=(const NntpClient&) = delete;

  // The server's greeting: 200 or 201.
  testing::AssertionResult greeting();
  // Sends one command line and reads the status line of its answer.
  testing::AssertionResult command(const std::string& line, std::string& status);
  // The lines of a multi-line answer up to its terminating dot,
  // dot-unstuffed.
  testing::AssertionResult readBlock(std::vector<std::string>& lines);

  // GROUP: 211 with the count and the first and last article numbers.
  testing::AssertionResult group(const std::string& name, GroupAnswer& answer);
  // ARTICLE k: 220 and the article.
  testing::AssertionResult article(std::uint32_t number, Article& answer);
  // QUIT: 205.
  testing::AssertionResult quit();

  const std::string& transcript() const { return transcript_; }

 private:
  testing::AssertionResult readLine(std::string& line);

  int fd_ = -1;
  int timeout_ms_;
  std::string pending_;
  std::string transcript_;
};

// Which stored message each served article is, from the GROUP answer, the
// area's index record count and its BaseMsgNum: (article, message) pairs.
// A count of index records / 2 is Debian's 16-byte stride (article k is
// message base + 2(k - base), every other message: 1, 3, 5, ...); a count of
// index records is a build that reads the index right (article k is message
// k). Any other answer is neither, and is nothing here.
std::optional<std::vector<std::pair<std::uint32_t, std::uint32_t>>> servedMessages(
    const GroupAnswer& group, std::uint32_t index_records, std::uint32_t base_number);

}  // namespace e2e_nntp
