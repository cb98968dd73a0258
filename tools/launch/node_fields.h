// The named fields of the two node records, as artdesk-sysop shows and
// changes them, and the records a new call starts from.
//
// Each field is reached through the record's own accessor (records/
// node_files.h holds the one definition of every offset); here it gets a
// name, a text form and the values it accepts. A field refuses a value that
// does not fit it (a text longer than its capacity, a number outside its
// range, a flag other than 0 or 1) with one line saying why, and leaves the
// record as it was.
//
//   records::DoorInfo info;
//   const auto* field = tools::findField(tools::doorInfoFields(), "securityLevel");
//   field->assign(info, "256");  // "256 is not in 0..255"
//   field->assign(info, "20");   // nothing: stored
//   field->show(info) == "20"
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/node_files.h"

namespace tools {

template <typename Record>
struct NodeField {
  std::string name;
  std::string accepts;  // "0..255", "0 or 1", "a text of at most 30 characters", ...
  // The value as `node show` prints it: texts as they are, numbers in
  // decimal, flags as 0 or 1, reals as the shortest text of the number.
  std::function<std::string(const Record&)> show;
  // Stores the value when it fits; otherwise answers why not.
  std::function<std::optional<std::string>(Record&, std::string_view)> assign;
};

using ConfigField = NodeField<records::NodeConfig>;
using DoorInfoField = NodeField<records::DoorInfo>;

// Every named field, in the order of their offsets. The macros are
// sysopMacro0..sysopMacro19 (0-9 Shift-F1..F10, 10-19 Ctrl-F1..F10).
const std::vector<ConfigField>& nodeConfigFields();
const std::vector<DoorInfoField>& doorInfoFields();

template <typename Record>
const NodeField<Record>* findField(const std::vector<NodeField<Record>>& fields,
                                   std::string_view name) {
  for (const auto& field : fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// The node records of a call before the call's own settings go in: every
// directory `dos_directory` (a DOS name without a trailing backslash, e.g.
// "C:\BBS" or "C:" for the root of drive C:), COM 1, a white on blue status
// bar with a yellow alert, two macros, a local ANSI call of an hour for
// "Demo Caller" with the bar shown and 23 lines a page, security 20,
// 38400 bit/s. Every other byte is zero.
struct NodeRecords {
  records::NodeConfig config;
  records::DoorInfo info;
};
NodeRecords defaultNodeRecords(std::string_view dos_directory);

}  // namespace tools
