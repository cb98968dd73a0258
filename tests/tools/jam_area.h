// JAM areas built in a test from the record layouts: messages described by
// their fields, put into the three files as a writer appends them (text,
// header and subfields, index record), with the base header counting the
// messages not deleted. An index record can be left empty (FFFFFFFFh twice)
// for a number whose message is gone.
//
//   JamArea area = buildJamArea(1, {JamMessage{.subfields = {{2, "Ann"}}, .text = "Hi\r"}});
//   area.write(dir / "artreq");  // artreq.jhr, .jdt, .jdx and an empty .jlr
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/jam.h"
#include "tool_run.h"

namespace tools_test {

struct JamMessage {
  std::vector<records::jam::Subfield> subfields = {};
  std::string text = "";
  std::uint32_t attribute = records::jam::attribute::kLocal | records::jam::attribute::kTypeLocal;
  std::uint32_t date_written = 0x6592A940;  // 2024-01-01 12:00:00
  std::uint32_t date_received = 0;
  std::uint32_t reply_to = 0;
  bool gone = false;  // an empty index record, nothing else
};

struct JamArea {
  Bytes header, text, index;

  void write(const std::filesystem::path& base) const {
    writeBytes(base.string() + ".jhr", header);
    writeBytes(base.string() + ".jdt", text);
    writeBytes(base.string() + ".jdx", index);
    writeBytes(base.string() + ".jlr", {});
  }
};

inline JamArea buildJamArea(std::uint32_t base_number, const std::vector<JamMessage>& messages) {
  namespace jam = records::jam;
  JamArea area;
  jam::BaseHeader base;
  base.setSignature();
  base.setDateCreated(0x6592A940);
  base.setPasswordCrc(jam::kNoCrc);
  base.setBaseMessageNumber(base_number);
  area.header.assign(base.bytes.begin(), base.bytes.end());
  std::uint32_t number = base_number;
  std::uint32_t active = 0;
  for (const JamMessage& m : messages) {
    jam::IndexRecord index;
    index.setToCrc(jam::kNoCrc);
    index.setHeaderOffset(jam::kNoCrc);
    if (!m.gone) {
      std::string fields;
      for (const jam::Subfield& f : m.subfields) {
        fields += jam::encodeSubfield(f);
        if (f.type == jam::subfield::kReceiverName) index.setToCrc(jam::crc(f.data));
      }
      jam::MessageHeader h;
      h.setSignature();
      h.setRevision(jam::MessageHeader::kCurrentRevision);
      h.setSubfieldLength(static_cast<std::uint32_t>(fields.size()));
      h.setMsgIdCrc(jam::kNoCrc);
      h.setReplyCrc(jam::kNoCrc);
      base::putUint32(h.bytes, jam::MessageHeader::kReplyTo, m.reply_to);
      h.setDateWritten(m.date_written);
      base::putUint32(h.bytes, jam::MessageHeader::kDateReceived, m.date_received);
      h.setMessageNumber(number);
      h.setAttribute(m.attribute);
      h.setTextOffset(static_cast<std::uint32_t>(area.text.size()));
      h.setTextLength(static_cast<std::uint32_t>(m.text.size()));
      h.setPasswordCrc(jam::kNoCrc);
      area.text.insert(area.text.end(), m.text.begin(), m.text.end());
      index.setHeaderOffset(static_cast<std::uint32_t>(area.header.size()));
      area.header.insert(area.header.end(), h.bytes.begin(), h.bytes.end());
      area.header.insert(area.header.end(), fields.begin(), fields.end());
      if ((m.attribute & jam::attribute::kDeleted) == 0) ++active;
    }
    area.index.insert(area.index.end(), index.bytes.begin(), index.bytes.end());
    ++number;
  }
  base::putUint32(area.header, jam::BaseHeader::kActiveMessages, active);
  base::putUint32(area.header, jam::BaseHeader::kModCounter,
                  static_cast<std::uint32_t>(messages.size()));
  return area;
}

}  // namespace tools_test
