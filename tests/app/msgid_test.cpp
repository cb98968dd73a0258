// MSGIDs: every one the door writes for its address is new, whatever
// other programs write into the area between its posts (messages newer
// than the door's, with serials ahead of the clock), whatever became of
// its serials file, and with sixteen doors posting at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/jam_post.h"
#include "app/request_save.h"
#include "app_files.h"
#include "records/jam.h"
#include "support/dos_testing.h"
#include "support/jam_bytes.h"
#include "support/jam_worked_example.h"

namespace {

namespace jb = jam_bytes;
namespace jam = records::jam;
using app_test::crlfLines;
using app_test::request;

constexpr std::uint32_t kDate = test_support::jam_example::kDate;  // 2024-01-01 12:00:00
constexpr const char* kOwn = "2:250/1";
constexpr const char* kOther = "2:250/9";

std::string hex8(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

TEST(MsgIdSerials, ReadWrittenAndTakenOnwards) {
  struct SerialOf {
    const char* msgid;
    std::optional<std::uint32_t> serial;
  } ids[] = {
      {"2:250/1 6592a940", 0x6592a940},   {"2:250/1 0000002A", 0x2a},  // either case
      {"2:250/9 6592a940", std::nullopt}, {"2:250/10 6592a940", std::nullopt},
      {"2:250/1 6592a94", std::nullopt},  // not 8 digits
      {"2:250/1 6592a94z", std::nullopt}, {"", std::nullopt},
  };
  for (const SerialOf& r : ids) EXPECT_EQ(app::msgIdSerial(r.msgid, kOwn), r.serial) << r.msgid;

  struct Taken {
    const char* name;
    std::optional<std::uint32_t> taken;
    std::uint32_t count;
    std::uint32_t first;
  } taken[] = {
      {"none taken: the time", std::nullopt, 3, 1000},
      {"taken behind the time: the time", 10, 3, 1000},
      {"taken ahead of the time: one past it", 1500, 3, 1501},
      {"taken at the time: one past it", 1000, 1, 1001},
      {"the last serial there is: the time again", 0xFFFFFFFF, 1, 1000},
      {"serials that would run past the last: the time again", 0xFFFFFFF0, 16, 1000},
      {"serials up to the last", 0xFFFFFFF0, 15, 0xFFFFFFF1},
  };
  for (const Taken& r : taken) {
    EXPECT_EQ(app::firstSerial(r.taken, 1000, r.count), r.first) << r.name;
  }

  const std::string file = "2:250/9 0000000a\r\n2:250/1 00000005\r\n";
  EXPECT_EQ(app::lastSerialIn(file, kOwn), 5u);
  EXPECT_EQ(app::lastSerialIn(file, "2:250/2"), std::nullopt);
  EXPECT_EQ(app::lastSerialIn("2:250/1 0000", kOwn), std::nullopt) << "a line cut short";
  EXPECT_EQ(app::withLastSerial(file, kOwn, 0x10), "2:250/9 0000000a\r\n2:250/1 00000010\r\n");
  EXPECT_EQ(app::withLastSerial(file, "1:1/1@fidonet", 1), file + "1:1/1@fidonet 00000001\r\n");
  EXPECT_EQ(app::withLastSerial("garbage\r\n2:250/1 0000", kOwn, 7), "2:250/1 00000007\r\n");
}

class MsgIdTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    clock_.fixed_date = {2024, 1, 1, 1};
    clock_.fixed_time = {12, 0, 0, 0};
    test_support::useDateTime(&clock_);
    std::filesystem::create_directories(path("JAM"));
    setenv("ARTDESK_JAM", "C:\\JAM\\Area", 1);
    setenv("ARTDESK_JAM_ADDRESS", kOwn, 1);
    write("tmpmsg.1", crlfLines({"Text"}));
  }
  void TearDown() override {
    unsetenv("ARTDESK_JAM");
    unsetenv("ARTDESK_JAM_ADDRESS");
    AppFiles::TearDown();
  }

  // A request to `artists` artists (the door's clock stands still).
  static void save(int artists, const std::string& title = "T") {
    std::vector<app::RequestRecord> messages;
    for (int i = 0; i < artists; ++i) {
      messages.push_back(request("Ann", "Artist " + std::to_string(i), title));
    }
    app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory, messages,
                     request("Ann", "ALL Artists", title), "tmpmsg.1");
  }

  // A tosser's messages from another address, their serials well ahead of
  // the door's clock, appended to the area as another program does.
  void tossIn(std::uint32_t messages, std::uint32_t first_serial) const {
    jb::Files f{read("JAM/Area.jhr"), read("JAM/Area.jdt"), read("JAM/Area.jdx"), ""};
    for (std::uint32_t i = 0; i < messages; ++i) {
      const std::string msgid = std::string(kOther) + " " + hex8(first_serial + i);
      jb::MessageFields m;
      m.subfields = {{jb::kOriginAddress, 0, kOther},
                     {jb::kMsgId, 0, msgid},
                     {jb::kSenderName, 0, "Far Away"},
                     {jb::kReceiverName, 0, "All"},
                     {jb::kSubject, 0, "Tossed"}};
      m.msgid_crc = jb::crc(msgid);
      m.attribute = jb::kTypeEcho;
      m.text = "From the network\r";
      jb::appendMessage(f, m);
    }
    write("JAM/Area.jhr", f.jhr);
    write("JAM/Area.jdt", f.jdt);
    write("JAM/Area.jdx", f.jdx);
  }

  // The door's MSGIDs in the area, in number order.
  std::vector<std::string> ownIds() const {
    jb::Area area;
    EXPECT_EQ(jb::decode(read("JAM/Area.jhr"), read("JAM/Area.jdt"), read("JAM/Area.jdx"), area),
              "");
    std::vector<std::string> ids;
    for (const jb::Message& m : area.messages) {
      const std::string id = m.field(jb::kMsgId);
      if (id.rfind(std::string(kOwn) + " ", 0) == 0) ids.push_back(id);
    }
    return ids;
  }

  app_test::FixedClock clock_;
};

// The door posts three, a tosser five newer ones with serials ahead of the
// clock, the door two more; between, its serials file is as it left it,
// or gone, or spoilt. The door's five MSGIDs are five serials in a row
// from the time: none given twice.
TEST_F(MsgIdTest, AnotherWritersNewerMessagesNeverMakeTheDoorRepeatAnId) {
  const std::string serials = "JAM/Area.msgid";
  struct Row {
    const char* name;
    std::function<void()> between;
  } rows[] = {
      {"the serials file as the door left it", [] {}},
      {"the serials file removed", [&] { std::filesystem::remove(path(serials)); }},
      {"the serials file holding no MSGID", [&] { write(serials, "\x01\x02\r\n"); }},
      {"the serials file cut inside its line",
       [&] { write(serials, std::string(kOwn) + " 6592"); }},
      {"the serials file naming another address only",
       [&] { write(serials, std::string(kOther) + " ffffff00\r\n"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(path("JAM"));
    std::filesystem::create_directories(path("JAM"));
    save(3);
    tossIn(5, kDate + 100);
    row.between();
    save(2);
    std::vector<std::string> expected;
    for (std::uint32_t i = 0; i < 5; ++i)
      expected.push_back(std::string(kOwn) + " " + hex8(kDate + i));
    EXPECT_EQ(ownIds(), expected);
    EXPECT_NE(read(serials).find(std::string(kOwn) + " " + hex8(kDate + 4) + "\r\n"),
              std::string::npos)
        << "the serials file names the last: " << read(serials);
  }
}

// Sixteen doors, each saving four requests to three artists, while a
// tosser appends messages with serials ahead of the clock under the area's
// lock: every MSGID of the door's address is given once.
TEST_F(MsgIdTest, SixteenDoorsAndATosserAtOnceNeverShareAnId) {
  constexpr int kDoors = 16;
  constexpr int kRequestsEach = 4;
  save(3);  // the area is there before anyone posts into it
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p <= kDoors; ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(gate[1]);
      char byte = 0;
      while (::read(gate[0], &byte, 1) < 0) {
      }
      if (p == kDoors) {
        // The tosser: thirty turns under the area's lock.
        for (int turn = 0; turn < 30; ++turn) {
          const int fd = open(path("JAM/Area.jhr").c_str(), O_RDWR | O_CLOEXEC);
          flock lock{};
          lock.l_type = F_WRLCK;
          lock.l_whence = SEEK_SET;
          lock.l_len = 1;
          if (fd < 0 || fcntl(fd, F_OFD_SETLKW, &lock) != 0) _exit(3);
          tossIn(1, kDate + 5000 + static_cast<std::uint32_t>(turn));
          close(fd);
          usleep(1000);
        }
      } else {
        for (int r = 0; r < kRequestsEach; ++r)
          save(3, "D" + std::to_string(p) + " R" + std::to_string(r));
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  const std::vector<std::string> ids = ownIds();
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(3 + kDoors * kRequestsEach * 3));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size())
      << "a MSGID given twice";
}

}  // namespace
