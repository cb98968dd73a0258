// The BBS's node records, as the door kit names them (records/node_files.h).
#pragma once

#include "records/node_files.h"

namespace kit {
using records::DoorInfo;
using records::NodeConfig;
}  // namespace kit
