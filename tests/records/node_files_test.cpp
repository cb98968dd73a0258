/*
 * Checks that the accessors of two fixed-layout records, NodeConfig and DoorInfo, read the right
 * bytes. Both tests run a table of cases: one function writes a raw value into the record's span
 * at a literal offset, a second reads it back through the accessor, and the two meet as text.
 * Because the offsets are written out here, a wrong offset in a record class cannot cancel itself
 * out. Adding a field means adding a row with its offset, a value and the text expected for it.
 */
#include "records/node_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "base/record_fields.h"

namespace records {
namespace {

// The offsets are the BBS's file layout: each row puts a value at the
// documented offset by hand and reads it back through the named accessor.
TEST(NodeConfig, AccessorsReadTheDocumentedOffsets) {
  // A string of at most N characters takes N + 1 bytes, which explains the gaps between offsets:
  // the 3-character text at 846 ends before 850, and the 6-character one there ends before 857.
  // The macros follow the same rule with a stride of 65 + 1 = 66, so the last one, number 19,
  // starts at 2313 + 66 * 19 = 3567. Testing macros 0 and 19 covers both the start and the stride.
  struct Case {
    const char* field;
    // Writes straight into the record's bytes and knows nothing of the accessor under test.
    std::function<void(base::Bytes)> put;
    std::function<std::string(const NodeConfig&)> get;
    // Everything is compared as text, so strings, numbers and flags fit one table. A flag prints
    // as 1 even where the stored byte is 0x80, which shows that the accessor tests for non-zero
    // and does not hand out the raw byte.
    std::string expected;
  } cases[] = {
      {"doorDirectory", [](base::Bytes b) { base::putString<255>(b, 174, "C:\\DOOR"); },
       [](const NodeConfig& r) { return r.doorDirectory().str(); }, "C:\\DOOR"},
      {"captureDirectory", [](base::Bytes b) { base::putString<121>(b, 723, "C:\\CAP"); },
       [](const NodeConfig& r) { return r.captureDirectory().str(); }, "C:\\CAP"},
      {"comIrq", [](base::Bytes b) { b[845] = 4; },
       [](const NodeConfig& r) { return std::to_string(r.comIrq()); }, "4"},
      {"comVectorText", [](base::Bytes b) { base::putString<3>(b, 846, "$0C"); },
       [](const NodeConfig& r) { return r.comVectorText().str(); }, "$0C"},
      {"comAddressText", [](base::Bytes b) { base::putString<6>(b, 850, "$03F8"); },
       [](const NodeConfig& r) { return r.comAddressText().str(); }, "$03F8"},
      {"comPort", [](base::Bytes b) { b[857] = 2; },
       [](const NodeConfig& r) { return std::to_string(r.comPort()); }, "2"},
      {"barForeground", [](base::Bytes b) { b[1546] = 14; },
       [](const NodeConfig& r) { return std::to_string(r.barForeground()); }, "14"},
      {"barBackground", [](base::Bytes b) { b[1547] = 1; },
       [](const NodeConfig& r) { return std::to_string(r.barBackground()); }, "1"},
      {"barAlertForeground", [](base::Bytes b) { b[1548] = 12; },
       [](const NodeConfig& r) { return std::to_string(r.barAlertForeground()); }, "12"},
      {"localColourOff", [](base::Bytes b) { b[1553] = 0x80; },
       [](const NodeConfig& r) { return std::to_string(r.localColourOff()); }, "1"},
      {"sysopMacros[0]", [](base::Bytes b) { base::putString<65>(b, 2313, "@X0Ehello"); },
       [](const NodeConfig& r) { return r.sysopMacro(0).str(); }, "@X0Ehello"},
      {"sysopMacros[19]", [](base::Bytes b) { base::putString<65>(b, 2313 + 66 * 19, "last"); },
       [](const NodeConfig& r) { return r.sysopMacro(19).str(); }, "last"},
  };
  for (const auto& c : cases) {
    // A new record for each case, so a value left by an earlier row cannot satisfy a later one.
    NodeConfig rec;
    // The span refers to the record's own storage, so what put writes is what the accessor then
    // reads.
    c.put(rec.span());
    EXPECT_EQ(c.get(rec), c.expected) << c.field;
  }
}

// The values are picked so that a wrong type shows as well as a wrong offset. 70000 does not fit
// 16 bits and would come back as 4464, 255 read as a signed byte would be -1, and -7 needs the
// sign kept. The flag stored as 0xFF must read as 1.
TEST(DoorInfo, AccessorsReadTheDocumentedOffsets) {
  struct Case {
    const char* field;
    std::function<void(base::Bytes)> put;
    std::function<std::string(const DoorInfo&)> get;
    // std::to_string prints a double with six decimals, hence "123.500000". 123.5 and -2.25 have
    // exact binary forms, so the text comparison has no rounding to allow for.
    std::string expected;
  } cases[] = {
      {"callerName", [](base::Bytes b) { base::putString<30>(b, 0, "Ada Lovelace"); },
       [](const DoorInfo& r) { return r.callerName().str(); }, "Ada Lovelace"},
      {"callerDetail", [](base::Bytes b) { base::putString<170>(b, 31, "London"); },
       [](const DoorInfo& r) { return r.callerDetail().str(); }, "London"},
      {"conferenceAccess", [](base::Bytes b) { base::putString<7>(b, 202, "abcd"); },
       [](const DoorInfo& r) { return r.conferenceAccess().str(); }, "abcd"},
      {"pageLength", [](base::Bytes b) { b[210] = 23; },
       [](const DoorInfo& r) { return std::to_string(r.pageLength()); }, "23"},
      {"securityLevel", [](base::Bytes b) { b[214] = 255; },
       [](const DoorInfo& r) { return std::to_string(r.securityLevel()); }, "255"},
      {"uploadCount", [](base::Bytes b) { base::putInt32(b, 227, -7); },
       [](const DoorInfo& r) { return std::to_string(r.uploadCount()); }, "-7"},
      {"downloadCount", [](base::Bytes b) { base::putInt32(b, 231, 70000); },
       [](const DoorInfo& r) { return std::to_string(r.downloadCount()); }, "70000"},
      {"uploadAmount", [](base::Bytes b) { base::putDouble(b, 235, 123.5); },
       [](const DoorInfo& r) { return std::to_string(r.uploadAmount()); }, "123.500000"},
      {"downloadAmount", [](base::Bytes b) { base::putDouble(b, 243, -2.25); },
       [](const DoorInfo& r) { return std::to_string(r.downloadAmount()); }, "-2.250000"},
      {"secondsLeft", [](base::Bytes b) { base::putInt32(b, 368, 5400); },
       [](const DoorInfo& r) { return std::to_string(r.secondsLeft()); }, "5400"},
      {"sysopChatted", [](base::Bytes b) { b[737] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.sysopChatted()); }, "1"},
      {"carrierLost", [](base::Bytes b) { b[740] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.carrierLost()); }, "1"},
      {"flagS", [](base::Bytes b) { b[754] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.flagS()); }, "1"},
      {"flagC", [](base::Bytes b) { b[755] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.flagC()); }, "1"},
      {"statusBarShown", [](base::Bytes b) { b[756] = 0xFF; },
       [](const DoorInfo& r) { return std::to_string(r.statusBarShown()); }, "1"},
      {"captureOn", [](base::Bytes b) { b[757] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.captureOn()); }, "1"},
      {"flagF", [](base::Bytes b) { b[758] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.flagF()); }, "1"},
      {"pageAlert", [](base::Bytes b) { b[760] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.pageAlert()); }, "1"},
      {"terminalMode", [](base::Bytes b) { base::putString<3>(b, 761, "ANS"); },
       [](const DoorInfo& r) { return r.terminalMode().str(); }, "ANS"},
      {"localMode", [](base::Bytes b) { b[765] = 1; },
       [](const DoorInfo& r) { return std::to_string(r.localMode()); }, "1"},
      {"messageDirectory", [](base::Bytes b) { base::putString<255>(b, 766, "C:\\MSG"); },
       [](const DoorInfo& r) { return r.messageDirectory().str(); }, "C:\\MSG"},
      {"baudRate", [](base::Bytes b) { base::putInt32(b, 1114, 38400); },
       [](const DoorInfo& r) { return std::to_string(r.baudRate()); }, "38400"},
  };
  for (const auto& c : cases) {
    DoorInfo rec;
    // Neighbouring fields adjoin in several places: the 4-byte counts at 227 and 231 are followed
    // by 8-byte doubles at 235 and 243. An accessor that is off by a few bytes would mix in bytes
    // this case never wrote.
    c.put(rec.span());
    EXPECT_EQ(c.get(rec), c.expected) << c.field;
  }
}

}  // namespace
}  // namespace records
