#include "app/roster.h"

#include <new>
#include <string>

#include "app/shared_file.h"
#include "dos/checked_file.h"
#include "dos/files.h"
#include "dos/heap.h"

namespace app {

ArtistList& ArtistList::operator=(ArtistList&& other) noexcept {
  if (this != &other) {
    clear();
    head_ = other.head_;
    other.head_ = nullptr;
  }
  return *this;
}

ArtistList::~ArtistList() { clear(); }

void ArtistList::pushFront(const ArtistRecord& record) {
  void* block = dos::heapAllocateOrDie(kArtistNodeBytes);
  head_ = new (block) ArtistNode{record, head_};
}

void ArtistList::clear() {
  while (head_ != nullptr) {
    ArtistNode* node = head_;
    head_ = node->next;
    node->~ArtistNode();
    dos::heapRelease(node, kArtistNodeBytes);
  }
}

std::string rosterPath(std::string_view directory) {
  return std::string(directory) + "\\Brackvel.Cnf";
}

ArtistList loadRoster(std::string_view directory) {
  ArtistList list;
  const std::string path = rosterPath(directory);
  if (!dos::fileExists(path)) return list;
  // Loading only reads, so the roster is opened for reading (with the
  // sharing bits of fileAccessMode): a sysop who makes it read-only to close
  // registration still has a working door. Registering opens it to write.
  dos::File file;
  file.open(path, dos::readAccessMode());
  // The append lock (shared, from a read-only handle) keeps a registration
  // on another node from being seen half-written, as a partial record.
  file.lock(kAppendLockOffset, kAppendLockLength, appendLockWait());
  const std::uint32_t size = file.size();
  ArtistRecord record;
  for (std::uint32_t at = 0; at < size; at += ArtistRecord::kSize) {
    file.readRecord(record.span());
    list.pushFront(record);
  }
  file.unlock(kAppendLockOffset, kAppendLockLength);
  file.close();
  return list;
}

void freeRoster(ArtistList& list) { list.clear(); }

std::int32_t countArtists(const ArtistList& list) {
  std::int32_t count = 0;
  for (const ArtistNode* node = list.head(); node != nullptr; node = node->next) ++count;
  return count;
}

bool findArtist(const ArtistList& list, ArtistRecord& record) {
  const ArtistRecord::NameText wanted = record.name();
  const ArtistNode* match = nullptr;
  for (const ArtistNode* node = list.head(); node != nullptr; node = node->next) {
    if (node->record.name() == wanted) match = node;
  }
  if (match == nullptr) return false;
  record = match->record;
  return true;
}

bool getArtist(const ArtistList& list, std::int32_t n, ArtistRecord& record) {
  if (n < 1) return false;
  std::int32_t i = 1;
  for (const ArtistNode* node = list.head(); node != nullptr; node = node->next, ++i) {
    if (i == n) {
      record = node->record;
      return true;
    }
  }
  return false;
}

void appendArtist(std::string_view directory, const ArtistRecord& record) {
  SharedRecordFile roster(rosterPath(directory), ArtistRecord::kSize);
  roster.append(record.span());
  roster.close();
}

}  // namespace app
