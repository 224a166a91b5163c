// What can be at the FILE `vopx write` is given, for the host build's test
// and the Windows build's under Wine: each is made on the host, and what is
// there and in a directory beside it is compared before and after the write.
// Only nothing or a regular file may be written; anything else stays as it
// was, and nothing a link leads to is touched or made.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace write_targets {

namespace fs = std::filesystem;

// What is at `path`, its own kind and bytes or link text, never followed.
inline std::string what_is_at(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "nothing";
  if (S_ISLNK(info.st_mode)) return "link to " + fs::read_symlink(path).string();
  if (S_ISDIR(info.st_mode)) return "directory";
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (S_ISCHR(info.st_mode)) return "character device";
  if (!S_ISREG(info.st_mode)) return "other";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return "file " + bytes.str();
}

// Everything below `dir`, by relative path.
inline std::map<std::string, std::string> everything_below(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    found[entry.path().lexically_relative(dir).string()] = what_is_at(entry.path());
  return found;
}

struct Target {
  const char* name;
  // Puts the thing at `file`; `outside` is a directory beside it holding
  // `victim` ("keep"). False when it cannot be made on this machine (a
  // device node needs root).
  bool (*make)(const fs::path& file, const fs::path& outside);
  bool written;              // the record is written; otherwise refused, exit status 1
  const char* host_words;    // after "FILE is refused: " on the host build
  const char* windows_words; // the same from the Windows build under Wine
};

inline bool put(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return true;
}

inline const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"nothing", [](const fs::path&, const fs::path&) { return true; }, true, nullptr, nullptr},
      {"a regular file", [](const fs::path& file, const fs::path&) { return put(file, "old record"); }, true, nullptr,
       nullptr},
      {"a link to a file outside",
       [](const fs::path& file, const fs::path& outside) {
         fs::create_symlink(outside / "victim", file);
         return true;
       },
       false, "it is a symbolic link", "it is a symbolic link"},
      {"a link to nothing, outside",
       [](const fs::path& file, const fs::path& outside) {
         fs::create_symlink(outside / "made-through-the-link", file);
         return true;
       },
       false, "it is a symbolic link", "it is a symbolic link"},
      {"a link to a directory outside",
       [](const fs::path& file, const fs::path& outside) {
         fs::create_directory_symlink(outside, file);
         return true;
       },
       false, "it is a symbolic link", "it is a symbolic link"},
      {"a directory",
       [](const fs::path& file, const fs::path&) {
         fs::create_directory(file);
         return true;
       },
       false, "it is a directory", "it is a directory"},
      {"a FIFO", [](const fs::path& file, const fs::path&) { return ::mkfifo(file.c_str(), 0600) == 0; }, false,
       "it is a FIFO", "it is a pipe"},
      {"a socket",
       [](const fs::path& file, const fs::path&) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
         const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
         ::close(fd);
         return bound;
       },
       false, "it is a socket", nullptr},
      // /dev/null's own numbers, made here: the real one is never given to a
      // writer under test, since as root a faulty one would replace it.
      {"a character device",
       [](const fs::path& file, const fs::path&) { return ::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       false, "it is a character device", "it is a device"},
  };
  return all;
}

}  // namespace write_targets
