// The BIOS keyboard buffer: room for 15 keys, each its character and scan
// code, as a PC keeps them. A key with no character (a function or cursor
// key) is read as 0 first and its scan code on the next read.
//
//   KeyboardBuffer b;
//   b.push(0, 59);        // F1
//   b.pop() == 0;  b.pop() == 59;
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace dos {

class KeyboardBuffer {
 public:
  static constexpr std::size_t kCapacity = 15;

  bool full() const { return count_ == kCapacity; }
  // No key and no scan-code half left to read.
  bool empty() const { return count_ == 0 && !scan_pending_; }
  // Keys waiting (a key whose 0 was read but not its scan code counts).
  std::size_t size() const { return count_ + (scan_pending_ ? 1 : 0); }

  // A full buffer drops the key (the caller keeps it until there is room).
  void push(std::uint8_t ascii, std::uint8_t scan) {
    if (full()) return;
    keys_[(head_ + count_) % kCapacity] = Key{ascii, scan};
    ++count_;
  }

  // The next key without taking it (the BIOS's key-status service): the
  // byte pop would give and, when that byte is the 0 of an extended key,
  // the scan code after it. A scan code whose 0 was read already peeks as
  // an ordinary byte, since that is how the next read delivers it.
  struct Peeked {
    std::uint8_t byte = 0;
    bool extended = false;
    std::uint8_t scan = 0;
  };
  bool peek(Peeked& next) const {
    if (scan_pending_) {
      next = Peeked{pending_scan_, false, 0};
      return true;
    }
    if (count_ == 0) return false;
    const Key& key = keys_[head_];
    next = Peeked{key.ascii, key.ascii == 0, key.scan};
    return true;
  }

  // Takes out the first extended key whose scan code `wanted` accepts,
  // wherever it waits; the keys before and after it keep their order. A
  // scan code whose 0 was read already is no key of its own and stays.
  //
  //   b.push('x', 0);  b.push(0, 35);          // 'x', then Alt-H
  //   b.takeExtended(isAltH) == 35;  b.pop() == 'x';
  template <typename Wanted>
  std::optional<std::uint8_t> takeExtended(Wanted wanted) {
    for (std::size_t i = 0; i < count_; ++i) {
      const Key key = keys_[(head_ + i) % kCapacity];
      if (key.ascii != 0 || !wanted(key.scan)) continue;
      for (std::size_t j = i; j + 1 < count_; ++j) {
        keys_[(head_ + j) % kCapacity] = keys_[(head_ + j + 1) % kCapacity];
      }
      --count_;
      return key.scan;
    }
    return std::nullopt;
  }

  // The next byte as the BIOS read service gives it; 0 when empty.
  std::uint8_t pop() {
    if (scan_pending_) {
      scan_pending_ = false;
      return pending_scan_;
    }
    if (count_ == 0) return 0;
    const Key key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    if (key.ascii == 0) {
      scan_pending_ = true;
      pending_scan_ = key.scan;
    }
    return key.ascii;
  }

 private:
  struct Key {
    std::uint8_t ascii = 0;
    std::uint8_t scan = 0;
  };
  std::array<Key, kCapacity> keys_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool scan_pending_ = false;
  std::uint8_t pending_scan_ = 0;
};

}  // namespace dos
