// The links the contract tests of the tool's system look at, laid out by the
// host: POSIX symbolic links, which Wine shows the Windows build as links (a
// directory's as a reparse point), since under Wine a Windows program cannot
// make one (CreateSymbolicLinkW reports success and makes nothing; a
// junction's reparse data is not taken). The host test lays them out in its
// own directory; the Wine test lays them out before it starts the Windows
// program, and names the directory with --links.
#pragma once

#include <filesystem>
#include <fstream>

namespace contract {

inline constexpr const char* kTargetBytes = "the target's bytes";

// DIR/target.txt, DIR/dir/inner.txt, and links to them: file-link (to
// target.txt), dir-link (to dir, as a junction would), dangling (to nothing
// there), removable-link (to target.txt, for the removal test).
inline void lay_out_links(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir / "dir");
  std::ofstream(dir / "target.txt", std::ios::binary) << kTargetBytes;
  std::ofstream(dir / "dir/inner.txt", std::ios::binary) << "inner";
  fs::create_symlink("target.txt", dir / "file-link");
  fs::create_directory_symlink("dir", dir / "dir-link");
  fs::create_symlink("nothing", dir / "dangling");
  fs::create_symlink("target.txt", dir / "removable-link");
}

}  // namespace contract
