// A save into a JAM area that cannot be made: a full disk at each file of
// the area (and after it), a write that fails in place, a read-only area
// and areas that are not as the format has them. Each ends in the runtime
// error with its code and place, and leaves every file of the tree (the
// area, the board's base, the log, the bulletin) byte for byte as it was,
// with no file added or removed: the save is one unit.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/request_save.h"
#include "app_files.h"
#include "records/jam.h"
#include "support/dos_testing.h"
#include "support/jam_bytes.h"
#include "support/jam_worked_example.h"

namespace {

namespace fs = std::filesystem;
namespace jb = jam_bytes;
using app_test::crlfLines;
using app_test::request;

constexpr std::uint32_t kDate = test_support::jam_example::kDate;

// An area of another program with one message; `text_bytes`,
// `kludge_bytes` and `empty_records` make its .jdt, .jhr or .jdx the
// largest file of the tree.
jb::Files areaOf(std::size_t text_bytes = 12, std::size_t kludge_bytes = 0,
                 std::uint32_t empty_records = 0) {
  jb::AreaBuilder b(1, kDate, 7);
  b.addEmptyIndexRecords(empty_records);
  std::vector<jb::Subfield> fields = {
      {jb::kSenderName, 0, "Sysop"}, {jb::kReceiverName, 0, "All"}, {jb::kSubject, 0, "Welcome"}};
  if (kludge_bytes != 0) fields.push_back({jb::kSeenBy, 0, std::string(kludge_bytes, '1')});
  b.add({fields, std::string(text_bytes, 'w'), jb::kLocal | jb::kTypeLocal, kDate});
  b.addLastRead("Sysop", 1, 1, 1);
  return b.files();
}

base::ConstBytes span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A POSIX extended regular expression matching `text` literally.
std::string literally(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\.[](){}*+?^$|").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// Files may grow to size_bytes at most; a write past it comes out short,
// as on a full disk (SIGXFSZ ignored, so the write answers instead).
void limitFileSize(std::uint64_t size_bytes) {
  signal(SIGXFSZ, SIG_IGN);
  const rlimit small{static_cast<rlim_t>(size_bytes), static_cast<rlim_t>(size_bytes)};
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(98);
}

// The same limit with SIGXFSZ at its default: the write that reaches it
// ends the process on the spot.
void dieAtFileSize(std::uint64_t size_bytes) {
  signal(SIGXFSZ, SIG_DFL);
  const rlimit small{static_cast<rlim_t>(size_bytes), static_cast<rlim_t>(size_bytes)};
  if (setrlimit(RLIMIT_FSIZE, &small) != 0) _exit(98);
}

class JamFaultsTest : public app_test::AppFiles {
 protected:
  void SetUp() override {
    AppFiles::SetUp();
    clock_.fixed_date = {2024, 1, 1, 1};
    clock_.fixed_time = {12, 0, 0, 0};
    test_support::useDateTime(&clock_);
    fs::create_directories(path("JAM"));
    setenv("ARTDESK_JAM", "C:\\JAM\\Area", 1);
    // Every file the save writes exists already, so that "nothing changed"
    // also means "nothing created": the saves' journals (empty but for a
    // save in progress) too.
    write("MSG/Msgbase/Headers.Dat", std::string(2 * app::MessageHeader::kSize, 'h'));
    write("MSG/Msgbase/Headers.Jnl", "");
    write("DOOR/Brackvel.Jnl", "");
    write("DOOR/Brackvel.Dat", app_test::image(std::vector{request("a", "b", "c")}));
    write("Brackvel.Bul", "the old bulletin\r\n");
    write("tmpmsg.1",
          crlfLines({"You have received an ascii request from Ann.", "", "Request: T"}));
  }
  void TearDown() override {
    unsetenv("ARTDESK_JAM");
    AppFiles::TearDown();
  }

  void writeArea(const jb::Files& f) {
    fs::remove_all(path("JAM"));
    fs::create_directories(path("JAM"));
    write("JAM/Area.jhr", f.jhr);
    write("JAM/Area.jdt", f.jdt);
    write("JAM/Area.jdx", f.jdx);
    write("JAM/Area.jlr", f.jlr);
    write("JAM/Area.jnl", "");
  }

  // Every file and directory under the tree, with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = fs::relative(entry.path(), root_).string();
      files[name] = entry.is_directory() ? "<directory>" : read(name);
    }
    return files;
  }

  // What differs between two snapshots, one line per file.
  static std::vector<std::string> changes(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : before) {
      const auto now = after.find(name);
      if (now == after.end()) {
        out.push_back("removed " + name);
      } else if (now->second != bytes) {
        out.push_back("changed " + name + " (" + std::to_string(bytes.size()) + " bytes, now " +
                      std::to_string(now->second.size()) + ")");
      }
    }
    for (const auto& [name, bytes] : after) {
      if (before.count(name) == 0) out.push_back("added " + name);
    }
    return out;
  }
  void expectUnchangedSince(const std::map<std::string, std::string>& before) const {
    EXPECT_EQ(changes(before, snapshot()), std::vector<std::string>{});
  }

  // A request to three artists, as the menu's all-artists entry saves it.
  static void saveToThree() {
    std::vector<app::RequestRecord> messages;
    for (const char* a : {"Bob Artist", "Cy Painter", "Di Sketcher"}) {
      messages.push_back(request("Ann Caller", a, "T"));
    }
    app::saveRequest(app_test::kMessageDirectory, app_test::kDoorDirectory, messages,
                     request("Ann Caller", "ALL Artists", "T"), "tmpmsg.1");
  }

  app_test::FixedClock clock_;
};

// The save writes the board's base, then the area's text, headers and
// index, then its base header, then the log. The limit is one byte past
// the current size of the file that is to fill up, which the row makes
// the largest of the tree, so every write before it fits and its own
// comes out short; the runtime error names it, and every file written
// before is given back. "The log" fails after the area's base header has
// been written: its old counts go back too.
TEST_F(JamFaultsTest, AFullDiskAtEachFileLeavesEverythingAsItWas) {
  const std::string log_of_a_hundred(100 * app::RequestRecord::kSize, 'r');
  struct Row {
    const char* name;
    jb::Files area;
    std::string filling;  // the file that fills up
    std::string error;
  } rows[] = {
      {"the texts", areaOf(20000), "JAM/Area.jdt", "Runtime error 101 at write C:\\JAM\\Area.jdt."},
      {"the headers", areaOf(12, 20000), "JAM/Area.jhr",
       "Runtime error 101 at write C:\\JAM\\Area.jhr."},
      {"the index", areaOf(12, 0, 5000), "JAM/Area.jdx",
       "Runtime error 101 at write C:\\JAM\\Area.jdx."},
      {"the log", areaOf(), "DOOR/Brackvel.Dat",
       "Runtime error 101 at write C:\\DOOR\\Brackvel.Dat."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeArea(row.area);
    if (row.filling == "DOOR/Brackvel.Dat") write(row.filling, log_of_a_hundred);
    const std::map<std::string, std::string> before = snapshot();
    const std::uint64_t limit = fs::file_size(path(row.filling)) + 1;
    EXPECT_EXIT(
        {
          limitFileSize(limit);
          saveToThree();
        },
        ::testing::ExitedWithCode(101), literally(row.error));
    expectUnchangedSince(before);
  }
}

// A door that dies part-way through its save (the file-size signal left
// at its default, so the write that reaches the limit ends the process
// with nothing given back, as a crash would): the area's texts, headers
// and index go in that order and its counts last, so whatever the door
// had written, every reader still takes the area as the old one. The limit
// is one byte past the .jdt or .jhr (a text or header cut after a byte),
// or right at the .jdx (the door dies at its index write).
TEST_F(JamFaultsTest, ADoorDyingPartWayLeavesTheOldAreaToEveryReader) {
  struct Row {
    const char* name;
    jb::Files area;
    std::string filling;
    std::uint64_t past_its_size;
  } rows[] = {
      {"at the texts", areaOf(20000), "JAM/Area.jdt", 1},
      {"at the headers", areaOf(12, 20000), "JAM/Area.jhr", 1},
      {"at the index", areaOf(12, 0, 5000), "JAM/Area.jdx", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeArea(row.area);
    const std::uint64_t limit = fs::file_size(path(row.filling)) + row.past_its_size;
    EXPECT_EXIT(
        {
          dieAtFileSize(limit);
          saveToThree();
          _exit(0);
        },
        ::testing::KilledBySignal(SIGXFSZ), "");
    const std::string jhr = read("JAM/Area.jhr");
    const std::string jdt = read("JAM/Area.jdt");
    const std::string jdx = read("JAM/Area.jdx");
    EXPECT_EQ(jhr.substr(0, 24), row.area.jhr.substr(0, 24)) << "the base header moved";
    EXPECT_EQ(jdx, row.area.jdx) << "the index moved";
    jb::Area old_area, area;
    ASSERT_EQ(jb::decode(row.area.jhr, row.area.jdt, row.area.jdx, old_area), "");
    ASSERT_EQ(jb::decode(jhr, jdt, jdx, area), "");
    ASSERT_EQ(area.messages.size(), old_area.messages.size());
    EXPECT_EQ(area.messages[0].text, old_area.messages[0].text);
    records::jam::Area checked;
    const auto problem = records::jam::readArea(span(jhr), span(jdt), span(jdx), checked);
    EXPECT_FALSE(problem) << problem->file << " at " << problem->offset << ": " << problem->what;
  }
}

// A new area on a full disk: its base header comes out short. The header
// file is cut back to nothing, so the next save makes the area whole
// instead of refusing a header file shorter than its base header; nothing
// of the board's base or the log was written.
TEST_F(JamFaultsTest, AFullDiskWhileMakingTheAreaLeavesNoPartOfItsHeader) {
  const std::string headers = read("MSG/Msgbase/Headers.Dat");
  const std::string log = read("DOOR/Brackvel.Dat");
  EXPECT_EXIT(
      {
        limitFileSize(1000);
        saveToThree();
      },
      ::testing::ExitedWithCode(101), literally("Runtime error 101 at write C:\\JAM\\Area.jhr."));
  EXPECT_EQ(read("JAM/Area.jhr"), "");
  EXPECT_EQ(read("MSG/Msgbase/Headers.Dat"), headers);
  EXPECT_EQ(read("DOOR/Brackvel.Dat"), log);
  saveToThree();
  const std::string jhr = read("JAM/Area.jhr");
  const std::string jdt = read("JAM/Area.jdt");
  const std::string jdx = read("JAM/Area.jdx");
  jb::Area area;
  ASSERT_EQ(jb::decode(jhr, jdt, jdx, area), "");
  EXPECT_EQ(area.active_msgs, 3u);
  EXPECT_EQ(area.messages.size(), 3u);
}

// Every write(2) of exactly 8 bytes fails from here on with EIO, as a
// failing disk fails a write in place (a full disk cannot: the base
// header's counts overwrite bytes that are there). In a save to three
// artists the counts are the only write of 8 bytes. False when the
// filter cannot be had.
bool failEightByteWrites() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  auto statement = [](std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; };
  auto jumpIfEqual = [](std::uint32_t k, std::uint8_t yes, std::uint8_t no) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, yes, no, k};
  };
  constexpr std::uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS;
  constexpr std::uint16_t kReturn = BPF_RET | BPF_K;
  sock_filter program[] = {
      statement(kLoad, offsetof(seccomp_data, arch)),
      jumpIfEqual(kArch, 1, 0),
      statement(kReturn, SECCOMP_RET_ALLOW),
      statement(kLoad, offsetof(seccomp_data, nr)),
      jumpIfEqual(__NR_write, 0, 3),
      // The low half of the byte count (little-endian).
      statement(kLoad, offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)),
      jumpIfEqual(8, 0, 1),
      statement(kReturn, SECCOMP_RET_ERRNO | EIO),
      statement(kReturn, SECCOMP_RET_ALLOW),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST_F(JamFaultsTest, AFailedBaseHeaderWriteGivesTheAreaBack) {
  writeArea(areaOf());
  const std::map<std::string, std::string> before = snapshot();
  EXPECT_EXIT(
      {
        if (!failEightByteWrites()) _exit(97);
        saveToThree();
      },
      ::testing::ExitedWithCode(29), literally("Runtime error 29 at write C:\\JAM\\Area.jhr."));
  expectUnchangedSince(before);
}

// Files of the area the door may not write (mode 0444; root would write
// them anyway, so the save runs as nobody then): the runtime error 5 at
// the first of them to open, before anything is written.
TEST_F(JamFaultsTest, AReadOnlyAreaIsRuntimeError5AndNothingChanges) {
  struct Row {
    const char* name;
    std::vector<std::string> read_only;
    std::string error;
  } rows[] = {
      {"the whole area",
       {"Area.jhr", "Area.jdt", "Area.jdx", "Area.jlr"},
       "Runtime error 5 at open C:\\JAM\\Area.jhr."},
      {"the texts", {"Area.jdt"}, "Runtime error 5 at open C:\\JAM\\Area.jdt."},
      {"the index", {"Area.jdx"}, "Runtime error 5 at open C:\\JAM\\Area.jdx."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeArea(areaOf());
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666), 0);
    }
    ASSERT_EQ(chmod(root_.c_str(), 0777), 0);
    for (const std::string& name : row.read_only) {
      ASSERT_EQ(chmod(path("JAM/" + name).c_str(), 0444), 0);
    }
    const std::map<std::string, std::string> before = snapshot();
    EXPECT_EXIT(
        {
          if (geteuid() == 0 && setuid(65534) != 0) _exit(99);
          saveToThree();
        },
        ::testing::ExitedWithCode(5), literally(row.error));
    expectUnchangedSince(before);
  }
}

// An area that is not as the format has it is refused with the runtime
// error for the file at fault before anything is written, in the area or
// anywhere else of the save.
TEST_F(JamFaultsTest, ACorruptAreaIsRefusedAndNothingChanges) {
  using Spoil = std::function<void(jb::Files&)>;
  struct Row {
    const char* name;
    Spoil spoil;
    std::vector<std::string> missing;  // files taken away
    int code;
    std::string place;
  } rows[] = {
      {"a bad signature", [](jb::Files& f) { f.jhr[2] = 'N'; }, {}, 11, "read C:\\JAM\\Area.jhr"},
      {"base message number 0",
       [](jb::Files& f) { jb::put32(f.jhr, 20, 0); },
       {},
       11,
       "read C:\\JAM\\Area.jhr"},
      {"a header file shorter than its base header",
       [](jb::Files& f) { f.jhr.resize(1000); },
       {},
       100,
       "read C:\\JAM\\Area.jhr"},
      {"an index without a header file",
       [](jb::Files& f) { f.jhr.clear(); },
       {"Area.jlr"},
       100,
       "read C:\\JAM\\Area.jhr"},
      {"a partial index record",
       [](jb::Files& f) { f.jdx += "\x01\x02\x03"; },
       {},
       11,
       "read C:\\JAM\\Area.jdx"},
      {"the newest index record past the header file",
       [](jb::Files& f) {
         jb::put32(f.jdx, f.jdx.size() - 4, static_cast<std::uint32_t>(f.jhr.size() - 40));
       },
       {},
       11,
       "read C:\\JAM\\Area.jdx"},
      {"the newest index record in the base header",
       [](jb::Files& f) { jb::put32(f.jdx, f.jdx.size() - 4, 512); },
       {},
       11,
       "read C:\\JAM\\Area.jdx"},
      {"no text file", [](jb::Files&) {}, {"Area.jdt"}, 2, "open C:\\JAM\\Area.jdt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    jb::Files area = areaOf();
    row.spoil(area);
    writeArea(area);
    for (const std::string& name : row.missing) fs::remove(path("JAM/" + name));
    const std::map<std::string, std::string> before = snapshot();
    EXPECT_EXIT(saveToThree(), ::testing::ExitedWithCode(row.code),
                literally("Runtime error " + std::to_string(row.code) + " at " + row.place + "."));
    expectUnchangedSince(before);
  }
}

}  // namespace
