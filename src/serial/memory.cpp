/*
 * Wraps the DOS heap so that null means no block, and a repeated free through the same pointer
 * does nothing.
 */
#include "serial/memory.h"

#include "dos/heap.h"

namespace serial {

bool tryAlloc(void*& block, std::uint16_t size_bytes) {
  block = dos::heapAllocate(size_bytes);
  return block != nullptr;
}

void freeAndClear(void*& block, std::uint16_t size_bytes) {
  if (block == nullptr) return;
  dos::heapRelease(block, size_bytes);
  block = nullptr;
}

}  // namespace serial
