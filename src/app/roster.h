// The artist roster: the file "Brackvel.Cnf" of 128-byte ArtistRecords in
// registration order, and ArtistList, the roster in memory.
//
// Loading puts every record in front of the list, so the list runs from the
// newest registration to the oldest and the newest artist is number 1. The
// door only ever appends to the file (appendArtist), under the shared
// append lock (shared_file.h).
//
//   ArtistList roster = loadRoster("C:\\DOOR");
//   ArtistRecord first;
//   if (getArtist(roster, 1, first)) ... first.name() ...
//   freeRoster(roster);
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/counted_string.h"
#include "base/record_fields.h"
#include "records/artist_record.h"

namespace app {

using records::ArtistRecord;

// A list node: the record and the link. Under DOS a node took 132 bytes (a
// 4-byte far pointer); here the link is a native pointer, and the heap
// budget is charged the node's real size.
struct ArtistNode {
  ArtistRecord record;
  ArtistNode* next = nullptr;
};
constexpr std::size_t kArtistNodeBytes = sizeof(ArtistNode);

// The roster in memory, referred to by its head (null for an empty list).
// It owns its nodes: moving hands them over, destruction frees them.
class ArtistList {
 public:
  ArtistList() = default;
  ArtistList(const ArtistList&) = delete;
  ArtistList& operator=(const ArtistList&) = delete;
  ArtistList(ArtistList&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }
  ArtistList& operator=(ArtistList&& other) noexcept;
  ~ArtistList();

  const ArtistNode* head() const { return head_; }
  bool empty() const { return head_ == nullptr; }

  // Puts a copy of the record in front (a node from the heap budget; a
  // failed allocation is the out-of-memory exit, runtime error 203).
  void pushFront(const ArtistRecord& record);
  // Releases every node, front to back.
  void clear();

 private:
  ArtistNode* head_ = nullptr;
};

// The roster file of a directory: directory + "\Brackvel.Cnf".
std::string rosterPath(std::string_view directory);

// Reads the directory's roster file; a missing file gives an empty list.
// A trailing partial record is the runtime error 100.
ArtistList loadRoster(std::string_view directory);
// Releases every node; the list is empty afterwards.
void freeRoster(ArtistList& list);
std::int32_t countArtists(const ArtistList& list);
// True when some node's name equals the record's name (letter case counts);
// the record is then overwritten with the last such node in list order.
bool findArtist(const ArtistList& list, ArtistRecord& record);
// The n-th node's record (n from 1) when 1 <= n <= countArtists; otherwise
// false with the record untouched.
bool getArtist(const ArtistList& list, std::int32_t n, ArtistRecord& record);
// Appends the record to the directory's roster file (created when missing).
void appendArtist(std::string_view directory, const ArtistRecord& record);

}  // namespace app
