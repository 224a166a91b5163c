// Reading a record file the way show and explain need it: bounded by what a
// launcher copy's one read takes, and, for explain, as the launcher's own
// open and read would report it.
#pragma once

#include <string>

#include "vopx/record/simulate.h"
#include "vopx/system/system.h"

namespace vopx {

// What the launcher with the most room would read of the file, and whether it
// holds more. Throws std::runtime_error when it cannot be read.
BoundedRead read_record_file(System& system, const std::string& name);

// The file as the launcher's open and read would find it, and a plain note on
// what was found when it cannot be read. At most `room` bytes (the launcher's
// read room) and one more are read, to tell a longer file. Throws
// std::runtime_error for what is neither a regular file nor a directory.
MetadataFile read_metadata_file(System& system, const Path& path, std::string* note, std::size_t room);

}  // namespace vopx
