// Paths as the launcher sees them (Windows, UTF-16) against the files this
// machine holds: the pairing explain uses to find a copy's record and bin.
#pragma once

#include <optional>
#include <string>

#include "vopx/system/system.h"

namespace vopx {

// Pairs a directory of the launcher's Windows path with the directory of this
// machine that holds the same files, so that paths below it can be mapped.
class PathMap {
 public:
  // From the launcher copy's Windows path and the file on this machine; the
  // two are paired from their innermost directory outward while the names agree.
  PathMap(const std::u16string& windows_image, const Path& host_image);
  std::optional<Path> host_path(const std::u16string& windows_path) const;
  // An NT path as the launcher opens it (\??\C:\...).
  std::optional<Path> host_path_of_nt(const std::u16string& nt_path) const;

 private:
  std::u16string windows_root_;  // ends with a backslash
  Path host_root_;
};

// The Windows path under which Wine shows a file of this machine: inside a
// prefix's drive_c it is on C:, anywhere else on Z:, which is the root.
// `absolute` must be absolute and normal.
std::u16string wine_windows_path(const Path& absolute);

}  // namespace vopx
