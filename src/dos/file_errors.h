// errno values of the host's file calls as DOS error codes, for the file
// services (files.cpp, file_paths.cpp); the table is in file_errors.cpp.
#pragma once

#include <cstdint>

namespace dos {

// What was being done when the error came: a few errno values mean
// different things to DOS in a read, a write, a seek or a region lock.
enum class FileOperation : std::uint8_t { Name, Read, Write, Seek, Lock };

std::uint16_t dosError(int err, FileOperation op);

}  // namespace dos
