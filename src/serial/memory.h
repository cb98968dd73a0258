// Memory routines of the serial layer, on the program's heap budget.
//
// A failed allocation is not the out-of-memory exit here: the caller gets
// false and reports the failure through PortStatus.
#pragma once

#include <cstdint>

namespace serial {

// Allocates size_bytes (zero-filled) into block, or leaves it null; answers
// whether a block was obtained.
bool tryAlloc(void*& block, std::uint16_t size_bytes);

// Frees a block of size_bytes and nulls the pointer; a null pointer is left.
void freeAndClear(void*& block, std::uint16_t size_bytes);

// The same for typed pointers (records, rings).
template <typename T>
bool tryAlloc(T*& block, std::uint16_t size_bytes) {
  void* raw = nullptr;
  const bool obtained = tryAlloc(raw, size_bytes);
  block = static_cast<T*>(raw);
  return obtained;
}
template <typename T>
void freeAndClear(T*& block, std::uint16_t size_bytes) {
  void* raw = block;
  freeAndClear(raw, size_bytes);
  block = static_cast<T*>(raw);
}

// low <= value <= high. Ring sizes lie in 10..65521, flow thresholds in
// 10..ring size.
constexpr bool inRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

}  // namespace serial
