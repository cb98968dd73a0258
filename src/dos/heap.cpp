#include "dos/heap.h"

#include <cstdlib>
#include <string>

#include "dos/machine_state.h"
#include "dos/program.h"
#include "dos/settings.h"
#include "pc/machine.h"

namespace dos {

// A bad ARTDESK_HEAP has ended start-up already (checkSettings); a test
// program that skips the check gets the default.
std::size_t heapBudgetFromEnvironment() {
  std::string problem;
  return parseHeapSetting(environment("ARTDESK_HEAP"), problem).value_or(kDefaultHeapBytes);
}

namespace {

HeapState& heap() { return pc::currentMachine().part<HeapState>(); }

}  // namespace

void* heapAllocate(std::size_t size_bytes) {
  HeapState& h = heap();
  if (h.allocated > h.budget || size_bytes > h.budget - h.allocated) return nullptr;
  // A zero-size block still gets a distinct address; it counts nothing.
  void* block = std::calloc(size_bytes == 0 ? 1 : size_bytes, 1);
  if (block == nullptr) return nullptr;
  h.allocated += size_bytes;
  return block;
}

void heapRelease(void* block, std::size_t size_bytes) {
  if (block == nullptr) return;
  std::free(block);
  HeapState& h = heap();
  h.allocated = size_bytes < h.allocated ? h.allocated - size_bytes : 0;
}

std::int32_t heapFreeBytes() {
  const HeapState& h = heap();
  if (h.allocated >= h.budget) return 0;
  return static_cast<std::int32_t>(h.budget - h.allocated);
}

void* heapAllocateOrDie(std::size_t size_bytes) {
  void* block = heapAllocate(size_bytes);
  if (block == nullptr) runtimeError(203, "allocate " + std::to_string(size_bytes) + " bytes");
  return block;
}

}  // namespace dos
