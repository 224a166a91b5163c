/*
 * Translates between the launcher's Windows paths in UTF-16 and the paths of the machine the tool
 * runs on, and reads a metadata file with its outcome put as NT status codes. A PathMap is built
 * once from two names of the same launcher copy and afterwards maps paths by replacing their
 * prefix. The free functions convert single names or whole paths, with wide strings on Windows and
 * UTF-8 bytes elsewhere. read_metadata_file leaves the reading to read_bounded and only sorts its
 * result into statuses and a note.
 */
#include "vopx/host_files.h"

#include <stdexcept>
#include <system_error>
#include <vector>

#include "vopx/text.h"

namespace vopx {
namespace fs = std::filesystem;
namespace {

// The loop runs one step past the end so that the last piece is pushed too. The result therefore
// has at least one part, which the pop_back in PathMap relies on; "C:\a\" gives "C:", "a" and an
// empty part.
std::vector<std::u16string> split_windows(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == u'\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::u16string native_units(const fs::path& part) {
#ifdef _WIN32
  const std::wstring wide = part.native();
  return std::u16string(wide.begin(), wide.end());
#else
  // A name that is not UTF-8 becomes empty here; callers that must tell the difference use
  // units_of_name.
  return utf16_from_utf8(part.native()).value_or(u"");
#endif
}

}  // namespace

fs::path path_from_utf8(const std::string& utf8) {
#ifdef _WIN32
  const std::u16string units = utf16_from_utf8(utf8).value_or(u"");
  return fs::path(std::wstring(units.begin(), units.end()));
#else
  return fs::path(utf8);
#endif
}

std::optional<std::u16string> units_of_name(const fs::path& name) {
#ifdef _WIN32
  return native_units(name);
#else
  return utf16_from_utf8(name.native());
#endif
}

fs::path path_of_units(const std::u16string& units) {
#ifdef _WIN32
  return fs::path(std::wstring(units.begin(), units.end()));
#else
  return fs::path(utf8_from_utf16(units));
#endif
}

std::string utf8_of(const fs::path& path) {
#ifdef _WIN32
  return utf8_from_utf16(native_units(path));
#else
  return path.native();
#endif
}

PathMap::PathMap(const std::u16string& windows_image, const fs::path& host_image) {
  std::vector<std::u16string> windows = split_windows(windows_image);
  windows.pop_back();  // the file name: directories are what is paired
  fs::path host = host_image.parent_path();
  // Pair from the innermost directory outward while the names agree.
  while (windows.size() > 1 && host.has_relative_path() && native_units(host.filename()) == windows.back()) {
    windows.pop_back();
    host = host.parent_path();
  }
  for (const std::u16string& part : windows) windows_root_ += part + u"\\";
  host_root_ = host;
}

std::optional<fs::path> PathMap::host_path(const std::u16string& windows_path) const {
  if (!windows_path.starts_with(windows_root_)) return std::nullopt;
  fs::path result = host_root_;
  for (const std::u16string& part : split_windows(windows_path.substr(windows_root_.size()))) {
    // Doubled or trailing backslashes give empty parts, and appending one would add a separator. A
    // ".." is passed on unresolved.
    if (!part.empty()) result /= path_of_units(part);
  }
  return result;
}

std::optional<fs::path> PathMap::host_path_of_nt(const std::u16string& nt_path) const {
  if (!nt_path.starts_with(u"\\??\\")) return std::nullopt;
#ifdef _WIN32
  // The same name through Win32: \\?\ passes it on as the launcher's \??\ does.
  const std::wstring wide = L"\\\\?\\" + std::wstring(nt_path.begin() + 4, nt_path.end());
  return fs::path(wide);
#else
  return host_path(nt_path.substr(4));
#endif
}

std::u16string wine_windows_path(const fs::path& absolute) {
  std::vector<fs::path> parts(absolute.begin(), absolute.end());
  std::size_t drive_c = parts.size();
  // There is no break, so the innermost drive_c counts; as the last part of the path it does not
  // count at all. /p/drive_c/app/x.exe becomes C:\app\x.exe, and /srv/x.exe becomes Z:\srv\x.exe.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "drive_c") drive_c = i;
  }
  std::u16string path = drive_c < parts.size() ? u"C:" : u"Z:";
  std::size_t first = drive_c < parts.size() ? drive_c + 1 : 1;  // parts[0] is the root "/"
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    path += u"\\" + native_units(parts[i]);
  }
  if (first >= parts.size()) path += u"\\";
  return path;
}

fs::path full_path(const fs::path& path) {
  std::error_code error;
#ifdef _WIN32
  // As given when absolute: the image path Windows reports is the one the copy was started by.
  if (path.is_absolute()) return path;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
#else
  // weakly_canonical accepts a path whose last parts do not exist yet. If it fails, the path is
  // only tidied as text and its links stay unresolved.
  fs::path canonical = fs::weakly_canonical(fs::absolute(path, error), error);
  return error ? fs::absolute(path).lexically_normal() : canonical;
#endif
}

// note must point to a string; it is written only when the file cannot be opened and read.
MetadataFile read_metadata_file(const fs::path& path, std::string* note, std::size_t room) {
  MetadataFile file;
  std::error_code error;
  // With a room of 100, a 300-byte file yields 101 bytes, which shows that it is longer than the
  // launcher can take.
  const BoundedRead read = read_bounded(path, room + 1);
  if (read.not_found) {
    const bool directory_exists = fs::is_directory(path.parent_path(), error);
    file.open_status = directory_exists ? kStatusObjectNameNotFound : kStatusObjectPathNotFound;
    *note = directory_exists ? "no such file" : "its directory does not exist";
    return file;
  }
  if (read.directory) {
    file.open_status = kStatusFileIsADirectory;
    *note = "it is a directory";
    return file;
  }
  if (read.not_regular)
    throw std::runtime_error("cannot read " + utf8_of(path) + ": " + read.error);
  // This catches the failures not sorted out above, so it has to come last: those cases may carry
  // an error text too. Whatever the cause, the status is access denied and the note keeps the
  // detail.
  if (!read.error.empty()) {
    file.open_status = kStatusAccessDenied;
    *note = "it cannot be read: " + read.error;
    return file;
  }
  file.bytes = read.bytes;
  // A read from offset 0 of an empty file reports end of file rather than 0 bytes.
  if (file.bytes.empty()) file.read_status = kStatusEndOfFile;
  return file;
}

}  // namespace vopx
