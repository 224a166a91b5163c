// The tool's side of files: paths as the launcher sees them (Windows, UTF-16)
// against the files this machine can read, and reading a metadata file the way
// the launcher's open and read would report it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vopx/simulate.h"

namespace vopx {

// A path given by a person (UTF-8) as a filesystem path, and back.
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);
// One name of this machine's file system as UTF-16, as Windows would see it;
// none for a host name that is not UTF-8. And a UTF-16 name as a path part.
std::optional<std::u16string> units_of_name(const std::filesystem::path& name);
std::filesystem::path path_of_units(const std::u16string& units);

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

// A file read with a bound, never blocking: what is not a regular file (a
// directory, a FIFO, a device) is refused before any read, so nothing waits on
// a pipe or reads an endless device.
struct BoundedRead {
  std::vector<unsigned char> bytes;  // at most `limit`
  bool larger = false;               // the file holds more than `limit` bytes
  std::string error;                 // why it could not be read; empty when it was
  bool not_found = false;            // the error is that it does not exist
  bool directory = false;            // the error is that it is a directory
  bool not_regular = false;          // the error is that it is something else than a file
};
BoundedRead read_bounded(const std::filesystem::path& path, std::size_t limit);

// The file as the launcher's open and read would find it, and a plain note
// on what was found when it cannot be read. At most `room` bytes (the
// launcher's read room) and one more are read, to tell a longer file.
// Throws std::runtime_error for what is neither a regular file nor a directory.
MetadataFile read_metadata_file(const std::filesystem::path& path, std::string* note, std::size_t room);

}  // namespace vopx
