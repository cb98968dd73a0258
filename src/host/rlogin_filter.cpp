/*
 * Filters received bytes in two stages. receiveTyped() hands out ready_ first, then reads the
 * inner line, collecting a possible marker in held_ and swallowing the size bytes after a whole
 * one; receive() then turns line feeds into the door's Enter. Held bytes move to ready_ when a
 * byte spoils the marker or their time runs out, which both pump() and receiveTyped() check.
 */
#include "host/rlogin_filter.h"

#include <algorithm>
#include <utility>

namespace host {

RloginFilter::RloginFilter(std::unique_ptr<Line> inner, MicrosecondClock clock)
    : ForwardingLine(std::move(inner)), clock_(clock) {
  // Records a carrier that is already up, so the first pump() does not take it for a new
  // connection.
  watchCarrier();
}

bool RloginFilter::watchCarrier() {
  const bool dcd = inner().modemInputs().dcd;
  const bool rose = dcd && !carrier_;
  carrier_ = dcd;
  if (rose) {
    held_count_ = 0;
    ready_count_ = 0;
    size_bytes_left_ = 0;
    after_cr_ = false;
  }
  return rose;
}

bool RloginFilter::pump() {
  bool moved = inner().pump();
  // The call stands before the || so that it runs even when the inner pump moved something;
  // otherwise a new caller could inherit the last one's state.
  moved = watchCarrier() || moved;
  return releaseIfDue() || moved;
}

std::int64_t RloginFilter::nextDeadlineUs() const {
  const std::int64_t inner_us = inner().nextDeadlineUs();
  if (held_count_ == 0) return inner_us;
  // An inner deadline of 0 means none, and std::min would wrongly pick it.
  return inner_us == 0 ? hold_until_us_ : std::min(inner_us, hold_until_us_);
}

bool RloginFilter::releaseIfDue() {
  if (held_count_ == 0 || clock_() < hold_until_us_) return false;
  for (std::size_t i = 0; i < held_count_; ++i) {
    ready_[(ready_first_ + ready_count_++) % ready_.size()] = held_[i];
  }
  held_count_ = 0;
  return true;
}

void RloginFilter::spoilMarker(const ReceivedByte& next) {
  std::array<ReceivedByte, kMarker.size()> bytes{};
  std::copy_n(held_.begin(), held_count_, bytes.begin());
  bytes[held_count_] = next;
  const std::size_t count = held_count_ + 1;
  // The longest ending of the bytes that is a beginning of the marker; it
  // is shorter than all of them, as they do not go on as the marker.
  std::size_t keep = count - 1;
  // With FF FF held and another FF next, keep stops at 2: one FF becomes data and two stay held.
  for (; keep > 0; --keep) {
    bool begins = true;
    for (std::size_t i = 0; i < keep && begins; ++i) {
      begins = bytes[count - keep + i].value == kMarker[i];
    }
    if (begins) break;
  }
  for (std::size_t i = 0; i < count - keep; ++i) {
    ready_[(ready_first_ + ready_count_++) % ready_.size()] = bytes[i];
  }
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(count - keep), keep, held_.begin());
  held_count_ = keep;
}

std::optional<ReceivedByte> RloginFilter::receive() {
  for (;;) {
    std::optional<ReceivedByte> typed = receiveTyped();
    if (!typed) return std::nullopt;
    // A dropped LF clears the flag too, so CR LF LF gives two Enters.
    const bool after_cr = std::exchange(after_cr_, typed->value == kCr);
    if (typed->value != kLf) return typed;
    // CR LF is one Enter, whichever reads its two bytes came in.
    if (after_cr) continue;
    typed->value = kCr;
    return typed;
  }
}

std::optional<ReceivedByte> RloginFilter::receiveTyped() {
  for (;;) {
    if (ready_count_ > 0) {
      const ReceivedByte b = ready_[ready_first_];
      ready_first_ = (ready_first_ + 1) % ready_.size();
      --ready_count_;
      return b;
    }
    // Overdue bytes must go out before a newer one is read, or the order would change.
    releaseIfDue();
    if (ready_count_ > 0) continue;
    const std::optional<ReceivedByte> in = inner().receive();
    if (!in) return std::nullopt;
    if (size_bytes_left_ > 0) {
      --size_bytes_left_;
      continue;
    }
    // held_count_ is at most 3 here, as a full marker resets it at once, so the index stays inside
    // kMarker.
    if (in->value == kMarker[held_count_]) {
      held_[held_count_++] = *in;
      hold_until_us_ = clock_() + kHoldUs;
      if (held_count_ == kMarker.size()) {
        held_count_ = 0;
        size_bytes_left_ = kSizeBytes;
      }
      continue;
    }
    if (held_count_ == 0) return in;
    spoilMarker(*in);
    if (held_count_ > 0) hold_until_us_ = clock_() + kHoldUs;
  }
}

}  // namespace host
