// RloginFilter: a Line that takes the rlogin client's window-size messages
// out of the caller's stream, so the door sees only what the caller typed,
// with the caller's Enter as the CR the door reads.
//
// An rlogin client reports its window in band, among the typed bytes: the
// marker FF FF 73 73 ("ss") and then 8 bytes, rows, columns, x pixels and y
// pixels as 16-bit big-endian numbers. The door's screen keeps its own
// size, so the message is only taken out.
//
// What it promises:
// - A whole message is taken out wherever it falls, between two keys or
//   arriving in pieces across reads. Once the marker is complete, its 8
//   bytes are taken whatever they are and however long they take.
// - Every other byte passes unchanged and in order, FFh included: CP437
//   has FFh as a character (a no-break space), so an FFh that the bytes
//   after it show is no marker is data, and so are FF FF and FF FF 73
//   not followed by the rest of the marker. A byte that spoils a marker is
//   looked at again as the possible start of one (FF FF FF FF 73 73 is one
//   FFh of data, then a marker).
// - Bytes that may begin a marker (FFh, FF FF, FF FF 73) are held until the
//   next byte tells, or until kHoldUs pass without one: then they are data.
//   So a caller's lone FFh arrives at most that late, and a marker split
//   across reads is still found when its pieces follow each other closely,
//   as the pieces of one write do. (A caller who types FF FF "ss" loses the
//   8 keys after it: the stream has no escape for them.)
// - Enter is CR, as the door reads it: an rlogin client's terminal may
//   send a lone LF for it (PuTTY's plink does, even with its tty raw), or
//   CR LF. So an LF that does not come right after a CR becomes a CR, and
//   an LF right after a CR is dropped: "5\n", "5\r" and "5\r\n" are all
//   "5\r", "\n\n" is two Enters, and a CR that ends one read still takes
//   the LF that starts the next. "Right after" counts the typed bytes, not
//   the time between them (a busy door may take the LF much later), and a
//   window-size message between the two does not part them.
// - The line errors of a byte that passes go with it; those of a message's
//   bytes (and of a dropped LF) are dropped with them.
// - Each time the inner line's DCD comes up (a new connection) it starts
//   with nothing held and no CR before its first byte.
// Everything else (output, modem lines, settings, the idle wait) is the
// inner line's; nextDeadlineUs() also asks to be woken when held bytes
// become data.
//
//   auto line = std::make_unique<host::RloginFilter>(std::move(socket_line));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/forwarding_line.h"
#include "host/line.h"
#include "host/process.h"
#include "host/stream_line.h"

namespace host {

class RloginFilter final : public ForwardingLine {
 public:
  // The marker that starts a window-size message, and the bytes after it.
  static constexpr std::array<std::uint8_t, 4> kMarker = {0xFF, 0xFF, 0x73, 0x73};
  static constexpr int kSizeBytes = 8;
  // How long bytes that may begin a marker wait for the next byte.
  static constexpr std::int64_t kHoldUs = 500'000;
  static constexpr std::uint8_t kCr = 0x0D;
  static constexpr std::uint8_t kLf = 0x0A;

  explicit RloginFilter(std::unique_ptr<Line> inner,
                        MicrosecondClock clock = &monotonicMicroseconds);

  bool pump() override;
  std::optional<ReceivedByte> receive() override;
  std::int64_t nextDeadlineUs() const override;

 private:
  bool watchCarrier();
  // The caller's bytes with the window-size messages taken out, before the
  // line ends are made the door's.
  std::optional<ReceivedByte> receiveTyped();
  // Held bytes that waited kHoldUs become data.
  bool releaseIfDue();
  // The byte after held ones that do not go on as the marker: the held
  // bytes and it are data, except for their longest ending that begins a
  // marker, which stays held.
  void spoilMarker(const ReceivedByte& next);

  MicrosecondClock clock_;
  bool carrier_ = false;
  // Bytes that may begin a marker (at most 3), oldest first.
  std::array<ReceivedByte, kMarker.size()> held_{};
  std::size_t held_count_ = 0;
  std::int64_t hold_until_us_ = 0;
  // Data ready for receive(), oldest first: what a spoilt marker or the
  // end of a hold gave back. No byte is taken from the inner line while
  // one is ready, so ready and held bytes together are at most 4.
  std::array<ReceivedByte, kMarker.size()> ready_{};
  std::size_t ready_first_ = 0;
  std::size_t ready_count_ = 0;
  int size_bytes_left_ = 0;  // of a message whose marker came
  bool after_cr_ = false;    // the last typed byte was a CR
};

}  // namespace host
