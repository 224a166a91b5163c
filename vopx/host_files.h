// The tool's side of files: paths as the launcher sees them (Windows, UTF-16)
// against the files this machine can read, and reading a metadata file the way
// the launcher's open and read would report it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vopx/simulate.h"

namespace vopx {

// A path given by a person (UTF-8) as a filesystem path, and back.
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

// Pairs a directory of the launcher's Windows path with the directory of this
// machine that holds the same files, so that paths below it can be mapped.
class PathMap {
 public:
  // From the launcher copy's Windows path and the file on this machine; the
  // two are paired from their innermost directory outward while the names agree.
  PathMap(const std::u16string& windows_image, const std::filesystem::path& host_image);
  std::optional<std::filesystem::path> host_path(const std::u16string& windows_path) const;
  // An NT path as the launcher opens it (\??\C:\...).
  std::optional<std::filesystem::path> host_path_of_nt(const std::u16string& nt_path) const;

 private:
  std::u16string windows_root_;  // ends with a backslash
  std::filesystem::path host_root_;
};

// The Windows path under which Wine shows a file of this machine: inside a
// prefix's drive_c it is on C:, anywhere else on Z:, which is the root.
// `absolute` must be absolute and normal.
std::u16string wine_windows_path(const std::filesystem::path& absolute);

// The launcher copy's full path: absolute, without symbolic links on the host;
// relative paths are taken from the current directory.
std::filesystem::path full_path(const std::filesystem::path& path);

// The file as the launcher's open and read would find it, and a plain note
// on what was found when it cannot be read.
MetadataFile read_metadata_file(const std::filesystem::path& path, std::string* note);

}  // namespace vopx
