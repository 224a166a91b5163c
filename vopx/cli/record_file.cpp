#include "vopx/cli/record_file.h"

#include <stdexcept>

namespace vopx {

BoundedRead read_record_file(System& system, const std::string& name) {
  BoundedRead read = system.read_bounded(path_from_utf8(name), kLargestReadRoom);
  if (read.error && read.error->fault == Fault::NotFound)
    throw std::runtime_error("cannot read " + name + ": No such file or directory");
  if (read.error) throw std::runtime_error("cannot read " + name + ": " + read.error->words);
  return read;
}

MetadataFile read_metadata_file(System& system, const Path& path, std::string* note, std::size_t room) {
  MetadataFile file;
  const BoundedRead read = system.read_bounded(path, room + 1);
  const Fault fault = read.error ? read.error->fault : Fault::Other;
  if (read.error && fault == Fault::NotFound) {
    const bool directory_exists = system.kind_of(path.parent_path(), true) == EntryKind::Directory;
    file.open_status = directory_exists ? kStatusObjectNameNotFound : kStatusObjectPathNotFound;
    *note = directory_exists ? "no such file" : "its directory does not exist";
  } else if (read.error && fault == Fault::IsDirectory) {
    file.open_status = kStatusFileIsADirectory;
    *note = "it is a directory";
  } else if (read.error && fault == Fault::NotRegular) {
    throw std::runtime_error(cannot("read", path, *read.error));
  } else if (read.error) {
    file.open_status = kStatusAccessDenied;
    *note = "it cannot be read: " + read.error->words;
  } else {
    file.bytes = read.bytes;
    // A read from offset 0 of an empty file reports end of file rather than 0 bytes.
    if (file.bytes.empty()) file.read_status = kStatusEndOfFile;
  }
  return file;
}

}  // namespace vopx
