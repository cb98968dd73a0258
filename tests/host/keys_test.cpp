/*
 * Checks how KeyDecoder turns the bytes a terminal sends into PC keys, each either a character
 * code or a scan code. A table of byte strings goes through feed() one byte at a time, with
 * timeOut() standing in for a pause, and the keys gathered in one vector are compared with the
 * expected list. Two further tests look at pending() in the middle of a sequence and at the table
 * behind the Alt letters. No decoder is shared between rows or tests.
 */
#include "host/keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// The cast keeps bytes above 7Fh positive where char is signed: ch('\x82') holds 130, not -126.
PcKey ch(char c) { return PcKey{static_cast<std::uint8_t>(c), 0}; }
PcKey ext(std::uint8_t s) { return PcKey{0, s}; }

std::string show(const std::vector<PcKey>& keys) {
  std::string s;
  for (const PcKey& k : keys) {
    // A zero ascii marks an extended key, so the scan code is shown instead: ch('a') prints as
    // '97', ext(72) as <72>.
    s += k.ascii != 0 ? "'" + std::to_string(k.ascii) + "' " : "<" + std::to_string(k.scan) + "> ";
  }
  return s;
}

TEST(KeyDecoder, TerminalSequencesToPcKeys) {
  // A '|' in the input stands for a pause long enough for the time-out.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<PcKey> keys;
  } cases[] = {
      {"printable", "aZ 9~", {ch('a'), ch('Z'), ch(' '), ch('9'), ch('~')}},
      {"Enter as CR, LF, CR LF", "\r\n\r\n", {ch(13), ch(13)}},
      {"lone LF", "\n", {ch(13)}},
      {"Backspace both ways", std::string("\x08\x7f"), {ch(8), ch(8)}},
      {"Tab", "\t", {ch(9)}},
      {"Ctrl-A, Ctrl-C, Ctrl-Z", "\x01\x03\x1a", {ch(1), ch(3), ch(26)}},
      {"NUL is dropped", std::string("\0x", 2), {ch('x')}},
      {"lone Esc after the time-out", "\x1b|", {ch(27)}},
      {"Esc Esc", "\x1b\x1b|", {ch(27), ch(27)}},
      {"Esc then a digit",
       "\x1b"
       "5",
       {ch(27), ch('5')}},
      {"nothing before the time-out", "\x1b", {}},
      {"UTF-8 e acute, box corner, filled square",
       "\xc3\xa9\xe2\x94\x8c\xe2\x96\xa0",
       {ch('\x82'), ch('\xda'), ch('\xfe')}},
      {"UTF-8 without a CP437 glyph is dropped",
       "\xe2\x82\xac"
       "a",
       {ch('a')}},
      {"Alt-Q, Alt-x, Alt-M as ESC + letter", "\x1bq\x1bX\x1bm", {ext(16), ext(45), ext(50)}},
      {"Alt by the meta bit",
       "\xe1\xd1"
       "b",
       {ext(30), ext(16), ch('b')}},
      {"meta letter alone, then the time-out", "\xf3|", {ext(31)}},
      {"xterm F1-F4", "\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
      {"xterm F5-F10",
       "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {ext(63), ext(64), ext(65), ext(66), ext(67), ext(68)}},
      {"xterm Shift-F1, Shift-F5, Shift-F10",
       "\x1b[1;2P\x1b[15;2~\x1b[21;2~",
       {ext(84), ext(88), ext(93)}},
      {"xterm Ctrl-F1, Ctrl-F4, Ctrl-F10",
       "\x1b[1;5P\x1b[1;5S\x1b[21;5~",
       {ext(94), ext(97), ext(103)}},
      {"old xterm Shift-F1 as ESC O 2 P", "\x1bO2P", {ext(84)}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
      {"cursor keys in application mode", "\x1bOA\x1bOD", {ext(72), ext(75)}},
      {"Home and End",
       "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~",
       {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
      {"PgUp, PgDn, Ins, Del",
       "\x1b[5~\x1b[6~\x1b[2~\x1b[3~",
       {ext(73), ext(81), ext(82), ext(83)}},
      {"modified cursor key reads as the plain key", "\x1b[1;5A", {ext(72)}},
      {"linux console F1-F5",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {ext(59), ext(60), ext(61), ext(62), ext(63)}},
      {"linux console Shift-F1..F8",
       "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[32~\x1b[33~\x1b[34~",
       {ext(84), ext(85), ext(86), ext(87), ext(88), ext(89), ext(90), ext(91)}},
      {"unknown sequence is dropped", "\x1b[99~\x1b[?1;2cz", {ch('z')}},
      {"ESC O then a non-key is Alt-O", "\x1bOz", {ext(24), ch('z')}},
      {"ESC O alone is Alt-O after the time-out", "\x1bO|", {ext(24)}},
      {"cut-off sequence is dropped at the time-out", "\x1b[1|x", {ch('x')}},
      {"a new ESC cuts a sequence off", "\x1b[1\x1b[A", {ext(72)}},
  };
  for (const auto& c : cases) {
    // A new decoder for each row, because some rows end in the middle of a sequence; the lone ESC
    // without a pause would otherwise run into the next row's bytes.
    KeyDecoder d;
    std::vector<PcKey> got;
    // The loop goes by the string's length, so the NUL row, built with an explicit length of 2,
    // really feeds its zero byte.
    for (char b : c.bytes) {
      if (b == '|') {
        d.timeOut(got);
      } else {
        d.feed(b, got);
      }
    }
    EXPECT_EQ(got, c.keys) << c.name << ": got " << show(got) << "want " << show(c.keys);
  }
}

TEST(KeyDecoder, PendingUntilTheSequenceEnds) {
  KeyDecoder d;
  std::vector<PcKey> got;
  d.feed('\x1b', got);
  // An ESC may be the key itself or the start of a sequence, so no key can come out yet.
  EXPECT_TRUE(d.pending());
  d.feed('[', got);
  d.feed('2', got);
  EXPECT_TRUE(d.pending());
  d.feed('~', got);
  EXPECT_FALSE(d.pending());
  EXPECT_EQ(got, std::vector<PcKey>{ext(82)});
}

TEST(KeyDecoder, AltLettersByKeyboardRow) {
  const std::string letters = "QWERTYUIOPASDFGHJKLZXCVBNM";
  // Runs parallel to the letters: the codes count up along a keyboard row and jump between rows,
  // so Q at index 0 is 16, A at index 10 is 30 and Z at index 19 is 44.
  const std::uint8_t scans[] = {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 30, 31, 32,
                                33, 34, 35, 36, 37, 38, 44, 45, 46, 47, 48, 49, 50};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    EXPECT_EQ(altLetterScan(letters[i]), scans[i]) << letters[i];
    // Setting bit 20h makes an ASCII capital small, 'Q' (51h) to 'q' (71h); both cases must give
    // the same code.
    EXPECT_EQ(altLetterScan(static_cast<char>(letters[i] | 0x20)), scans[i]) << letters[i];
  }
  EXPECT_EQ(altLetterScan('1'), 0);
}

}  // namespace
}  // namespace host
