// A scratch BBS tree for the request door's file tests.
//
// The fixture makes a temporary directory, maps it as drive C: and makes
// it the current directory (the bulletin and tmpmsg live there). The door
// directory is C:\DOOR, the message directory C:\MSG with its Msgbase.
// Records for fixtures are built with the record accessors.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "app/message_base.h"
#include "app/request_log.h"
#include "app/roster.h"
#include "dos/clock.h"
#include "support/dos_testing.h"
#include "support/machine_scope.h"

namespace app_test {

constexpr std::string_view kDoorDirectory = "C:\\DOOR";
constexpr std::string_view kMessageDirectory = "C:\\MSG";

inline app::ArtistRecord artist(std::string_view name, std::string_view group = "Group",
                                std::string_view quote = "Quote") {
  app::ArtistRecord r;
  r.setName(name);
  r.setGroup(group);
  r.setQuote(quote);
  return r;
}

inline app::RequestRecord request(std::string_view requester, std::string_view artist_name,
                                  std::string_view title) {
  app::RequestRecord r;
  r.setRequester(requester);
  r.setArtist(artist_name);
  r.setTitle(title);
  return r;
}

// The bytes of records one after the other, as a record file holds them.
template <typename Record>
std::string image(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes.append(r.bytes.begin(), r.bytes.end());
  return bytes;
}

// Records read back from a file image (a partial tail is left out).
template <typename Record>
std::vector<Record> records(const std::string& bytes) {
  std::vector<Record> out;
  for (std::size_t at = 0; at + Record::kSize <= bytes.size(); at += Record::kSize) {
    Record r;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(at),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + Record::kSize), r.bytes.begin());
    out.push_back(r);
  }
  return out;
}

// Lines joined with CR LF after each, as a text file holds them.
inline std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

class AppFiles : public ::testing::Test {
 protected:
  // First, so every other member is made on the fresh machine.
  test_support::MachineScope machine_;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "artdesk-app-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    setenv("ARTDESK_DRIVE_C", root_.c_str(), 1);
    std::filesystem::create_directories(path("DOOR"));
    std::filesystem::create_directories(path("MSG/Msgbase"));
  }
  void TearDown() override {
    test_support::useDateTime(nullptr);
    std::filesystem::current_path(old_cwd_);
    unsetenv("ARTDESK_DRIVE_C");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  void write(const std::string& relative, const std::string& bytes) const {
    std::ofstream(path(relative), std::ios::binary) << bytes;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool exists(const std::string& relative) const { return std::filesystem::exists(path(relative)); }

  std::string root_;
  std::filesystem::path old_cwd_;
};

// A date and time that stay where a test puts them; it notes the order in
// which the two are read.
struct FixedClock : dos::DateTimeSource {
  dos::DosDate fixed_date{1998, 1, 5, 1};
  dos::DosTime fixed_time{13, 7, 9, 0};
  std::string reads;
  dos::DosDate date() override {
    reads += "date ";
    return fixed_date;
  }
  dos::DosTime time() override {
    reads += "time ";
    return fixed_time;
  }
  std::int32_t utc_offset_seconds = 0;
  std::int32_t utcOffsetSeconds() override { return utc_offset_seconds; }
};

}  // namespace app_test
