// The program's heap, against a budget of bytes (default 600000,
// ARTDESK_HEAP), as a DOS program has a fixed amount of memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

// A block of the size, zero-filled, or nullptr when the budget is spent.
void* heapAllocate(std::size_t size_bytes);
// Releases a block of the size it was allocated with; nullptr is ignored.
void heapRelease(void* block, std::size_t size_bytes);
// Budget minus what is allocated.
std::int32_t heapFreeBytes();
// As heapAllocate, but a failure is the out-of-memory exit (runtime error 203).
void* heapAllocateOrDie(std::size_t size_bytes);

}  // namespace dos
