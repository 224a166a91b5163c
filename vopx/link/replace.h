// Replacing a file so that a reader sees the old one or the new one, never a
// part: the new content goes to a temporary file in the same directory, which
// is then renamed over the old (System::replace). If the disk fills or the
// tool is ended part-way, the old file stays whole; what is left behind is at
// most a temporary file, which is_replace_leftover names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

// The reason it failed, or none. On failure the target is as it was.
std::optional<std::string> replace_file(System& system, const Path& target, const std::vector<unsigned char>& bytes);

// The same with a new hard link to `existing` in place of a copy.
std::optional<std::string> replace_with_hard_link(System& system, const Path& target, const Path& existing);

// Removes a file that may not exist; the reason when it exists and stays.
std::optional<std::string> remove_file(System& system, const Path& target);

// A temporary file this writer leaves when it is ended part-way: ".vopx-" and
// ".tmp" around a number. Pairs in .bin end in .exe and .vopx, so no bin's
// file can be taken for one.
bool is_replace_leftover(const std::string& file_name);
// A leftover whose maker (the process number in its name) no longer runs:
// another run's live temporary file is left alone.
bool is_abandoned_leftover(System& system, const std::string& file_name);

}  // namespace vopx
