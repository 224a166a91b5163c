// The links of links.h, laid out by the host (POSIX calls): for the host's
// contract tests and, before it starts system_contract.exe, for the Wine test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "vopx/tests/contract/links.h"

namespace contract {

// DIR/target.txt, DIR/dir/inner.txt, and links to them: file-link (to
// target.txt), dir-link (to dir, as a junction would), dangling (to nothing
// there), removable-link (to target.txt, for the removal test); and fifo, a
// FIFO, which no Windows program can make either.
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
  ::mkfifo((dir / "fifo").c_str(), 0600);
}

}  // namespace contract
