/*
 * Turns Windows paths into paths of this machine and back. The constructor strips the directory
 * names two paths share at their ends, which leaves a pair of roots; host_path swaps one root for
 * the other, and host_path_of_nt first takes off the NT prefix. wine_windows_path works from the
 * path alone and needs no pairing.
 */
#include "vopx/system/path_map.h"

#include <vector>

#include "vopx/text/text.h"

namespace vopx {
namespace {

std::u16string units_or_empty(const Path& part) { return units_of_name(part).value_or(u""); }

}  // namespace

PathMap::PathMap(const std::u16string& windows_image, const Path& host_image) {
  std::vector<std::u16string> windows = split_at_separators(windows_image, u"\\");
  windows.pop_back();  // the file name: directories are what is paired
  Path host = host_image.parent_path();
  // Pair from the innermost directory outward while the names agree.
  while (windows.size() > 1 && host.has_relative_path() && units_or_empty(host.filename()) == windows.back()) {
    windows.pop_back();
    host = host.parent_path();
  }
  for (const std::u16string& part : windows) windows_root_ += part + u"\\";
  host_root_ = host;
}

std::optional<Path> PathMap::host_path(const std::u16string& windows_path) const {
  if (!windows_path.starts_with(windows_root_)) return std::nullopt;
  Path result = host_root_;
  for (const std::u16string& part : split_at_separators(windows_path.substr(windows_root_.size()), u"\\")) {
    if (!part.empty()) result /= path_of_units(part);
  }
  return result;
}

std::optional<Path> PathMap::host_path_of_nt(const std::u16string& nt_path) const {
  if (!nt_path.starts_with(u"\\??\\")) return std::nullopt;
  if (std::optional<Path> same = same_machine_path_of_nt(nt_path)) return same;
  return host_path(nt_path.substr(4));
}

std::u16string wine_windows_path(const Path& absolute) {
  std::vector<Path> parts(absolute.begin(), absolute.end());
  // parts.size() stands for "not found". The loop leaves out the last part, so a path that ends in
  // drive_c itself goes to Z:, and the innermost match wins.
  std::size_t drive_c = parts.size();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] == "drive_c") drive_c = i;
  }
  std::u16string path = drive_c < parts.size() ? u"C:" : u"Z:";
  std::size_t first = drive_c < parts.size() ? drive_c + 1 : 1;  // parts[0] is the root "/"
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    path += u"\\" + units_or_empty(parts[i]);
  }
  if (first >= parts.size()) path += u"\\";
  return path;
}

}  // namespace vopx
