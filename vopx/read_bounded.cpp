// read_bounded: at most a bound of a file, refusing before any read what is
// not a regular file, so that nothing waits on a pipe, a console or a device.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "vopx/host_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vopx {
namespace fs = std::filesystem;
namespace {

// The buffer starts with room for what the file holds now and one byte more,
// and grows when a read fills it: the limit can be megabytes, and zero-filling
// that much for each file of a few hundred bytes took half of a link's time.
void start_room(std::vector<unsigned char>& bytes, std::size_t limit, std::uint64_t size_now) {
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, size_now)) + 1);
}

void grow_room_if_full(std::vector<unsigned char>& bytes, std::size_t got, std::size_t limit) {
  if (got == bytes.size()) bytes.resize(std::min(limit + 1, 2 * bytes.size()));
}

// `got` bytes were read, at most limit + 1: no bytes after an error, and the
// last byte past the limit only as the note that the file holds more.
BoundedRead finish(BoundedRead result, std::size_t got, std::size_t limit) {
  if (!result.error.empty()) {
    result.bytes.clear();
    return result;
  }
  result.bytes.resize(got);
  if (got > limit) {
    result.bytes.resize(limit);
    result.larger = true;
  }
  return result;
}

}  // namespace

#ifdef _WIN32
BoundedRead read_bounded(const fs::path& path, std::size_t limit) {
  BoundedRead result;
  // Backup semantics, so that a directory opens and can be told apart.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    result.not_found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    result.error = result.not_found ? "no such file" : std::system_category().message(static_cast<int>(error));
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // A console (CON), a device (NUL) or a pipe would wait for input or never end.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    result.not_regular = true;
    result.error = "it is not a regular file (a device, a console or a pipe)";
  } else if (!GetFileInformationByHandle(file, &info)) {
    result.error = std::system_category().message(static_cast<int>(GetLastError()));
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    result.directory = true;
    result.error = "it is a directory";
  }
  if (!result.error.empty()) {
    CloseHandle(file);
    return result;
  }
  start_room(result.bytes, limit, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  std::size_t got = 0;
  while (got < limit + 1) {
    grow_room_if_full(result.bytes, got, limit);
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(result.bytes.size() - got, 1 << 20));
    if (!ReadFile(file, result.bytes.data() + got, ask, &n, nullptr)) {
      result.error = std::system_category().message(static_cast<int>(GetLastError()));
      break;
    }
    if (n == 0) break;
    got += n;
  }
  CloseHandle(file);
  return finish(std::move(result), got, limit);
}
#else
namespace {

const char* kind_of_mode(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

BoundedRead read_bounded(const fs::path& path, std::size_t limit) {
  BoundedRead result;
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    result.not_found = errno == ENOENT;
    result.error = result.not_found ? "no such file" : std::strerror(errno);
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.error = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    result.directory = true;
    result.error = "it is a directory";
  } else if (!S_ISREG(info.st_mode)) {
    result.not_regular = true;
    result.error = std::string("it is not a regular file (") + kind_of_mode(info.st_mode) + ")";
  }
  if (!result.error.empty()) {
    ::close(fd);
    return result;
  }
  start_room(result.bytes, limit, info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0);
  std::size_t got = 0;
  while (got < limit + 1) {
    grow_room_if_full(result.bytes, got, limit);
    const ssize_t n = ::read(fd, result.bytes.data() + got, result.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return finish(std::move(result), got, limit);
}
#endif

}  // namespace vopx
