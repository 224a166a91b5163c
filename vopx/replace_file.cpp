#include "vopx/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "vopx/host_files.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <thread>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#endif

namespace vopx {
namespace fs = std::filesystem;
namespace {

std::atomic<unsigned> next_temporary{0};

fs::path temporary_beside(const fs::path& target) {
#ifdef _WIN32
  const unsigned long process = GetCurrentProcessId();
#else
  const unsigned long process = static_cast<unsigned long>(::getpid());
#endif
  return target.parent_path() /
         (".vopx-" + std::to_string(process) + "-" + std::to_string(next_temporary++) + ".tmp");
}

std::string cannot(const char* what, const fs::path& path, const std::string& why) {
  return std::string("cannot ") + what + " " + utf8_of(path) + ": " + why;
}

#ifdef _WIN32
std::string last_error_text() { return std::system_category().message(static_cast<int>(GetLastError())); }

// A reader that has the old file open without sharing delete, or a running
// copy, makes the rename fail for a moment; it is tried again for about a second.
bool rename_over(const fs::path& from, const fs::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> write_new(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return std::strerror(errno);
  return std::nullopt;
}
#else
std::optional<std::string> write_new(const fs::path& path, const std::vector<unsigned char>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::strerror(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = n < 0 ? std::strerror(errno) : "nothing written";
      ::close(fd);
      return why;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a full disk only here.
  if (::close(fd) != 0) return std::strerror(errno);
  return std::nullopt;
}
#endif

#ifdef _WIN32
// A running program's file can be neither replaced nor deleted, but it can be
// renamed: it steps aside under a leftover's name, which a later run deletes
// once the program has ended. Returns where it went.
std::optional<fs::path> step_aside(const fs::path& target) {
  fs::path aside = temporary_beside(target);
  if (!MoveFileExW(target.c_str(), aside.c_str(), 0)) return std::nullopt;
  return aside;
}
#endif

std::optional<std::string> rename_into_place(const fs::path& temporary, const fs::path& target) {
#ifdef _WIN32
  if (rename_over(temporary, target)) return std::nullopt;
  const DWORD error = GetLastError();
  std::string why = last_error_text();
  if (error == ERROR_ACCESS_DENIED) {
    if (const std::optional<fs::path> aside = step_aside(target)) {
      // Nothing is at the target now, so this rename cannot meet the program.
      if (MoveFileExW(temporary.c_str(), target.c_str(), 0)) {
        DeleteFileW(aside->c_str());  // fails while the program runs
        return std::nullopt;
      }
      why = last_error_text();
      MoveFileExW(aside->c_str(), target.c_str(), 0);  // the old file back in its place
    }
  }
#else
  if (::rename(temporary.c_str(), target.c_str()) == 0) return std::nullopt;
  const std::string why = std::strerror(errno);
#endif
  std::error_code ignored;
  fs::remove(temporary, ignored);
  return cannot("replace", target, why);
}

}  // namespace

std::optional<std::string> replace_file(const fs::path& target, const std::vector<unsigned char>& bytes) {
  const fs::path temporary = temporary_beside(target);
  if (std::optional<std::string> why = write_new(temporary, bytes)) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return cannot("write", target, *why);
  }
  return rename_into_place(temporary, target);
}

std::optional<std::string> replace_with_hard_link(const fs::path& target, const fs::path& existing) {
  const fs::path temporary = temporary_beside(target);
  std::error_code error;
  fs::create_hard_link(existing, temporary, error);
  if (error) return cannot("link", target, error.message());
  return rename_into_place(temporary, target);
}

std::optional<std::string> remove_file(const fs::path& target) {
  std::error_code error;
  fs::remove(target, error);
#ifdef _WIN32
  if (error) {
    if (const std::optional<fs::path> aside = step_aside(target)) {
      DeleteFileW(aside->c_str());  // fails while the program runs
      return std::nullopt;
    }
  }
#endif
  if (error) return cannot("remove", target, error.message());
  return std::nullopt;
}

namespace {

// The process that made a leftover, from the number its name starts with.
std::optional<unsigned long> maker_of(const std::string& name) {
  const std::size_t end = name.find('-', 6);
  if (end == std::string::npos || end == 6) return std::nullopt;
  unsigned long process = 0;
  for (std::size_t i = 6; i < end; ++i) {
    if (process > 0xFFFFFFFFul / 10) return std::nullopt;
    process = process * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return process;
}

bool is_running(unsigned long process) {
#ifdef _WIN32
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process));
  if (!handle) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
  CloseHandle(handle);
  return running;
#else
  if (::kill(static_cast<pid_t>(process), 0) != 0 && errno != EPERM) return false;
  // One that has ended but was never waited for (its parent gone, and no one
  // reaping in its place) still answers kill: its state in /proc says.
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= text.size()) return true;
  const char state = text[name_end + 2];
  return state != 'Z' && state != 'X';
#endif
}

}  // namespace

bool is_abandoned_leftover(const std::string& name) {
  if (!is_replace_leftover(name)) return false;
  const std::optional<unsigned long> maker = maker_of(name);
  return !maker || !is_running(*maker);
}

bool is_replace_leftover(const std::string& name) {
  if (!name.starts_with(".vopx-") || !name.ends_with(".tmp")) return false;
  const std::string middle = name.substr(6, name.size() - 10);
  if (middle.empty()) return false;
  for (char c : middle)
    if (!(c >= '0' && c <= '9') && c != '-') return false;
  return true;
}

}  // namespace vopx
