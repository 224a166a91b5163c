// The tool's system calls on Windows, made with Win32 directly: the runtime's
// <filesystem> there sees no symbolic links or junctions.
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "vopx/record/text.h"
#include "vopx/system/bounded_read.h"
#include "vopx/system/parallel.h"
#include "vopx/system/system.h"
#include "vopx/system/windows_case.h"

namespace vopx {
namespace {

SystemError error_of(DWORD number) {
  Fault fault = Fault::Other;
  if (number == ERROR_FILE_NOT_FOUND || number == ERROR_PATH_NOT_FOUND) fault = Fault::NotFound;
  if (number == ERROR_FILE_EXISTS || number == ERROR_ALREADY_EXISTS) fault = Fault::Exists;
  return {fault, std::system_category().message(static_cast<int>(number))};
}

SystemError last_error() { return error_of(GetLastError()); }

// ntdll's export, which the driver kit declares: a file's attributes by name,
// its change time among them (which Win32 asks for only through a handle).
extern "C" __declspec(dllimport) NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes,
                                                                         PFILE_NETWORK_OPEN_INFORMATION info);

// What NtQueryFullAttributesFile says of `path`, which, like
// GetFileAttributesExW, does not follow a reparse point.
std::optional<FILE_NETWORK_OPEN_INFORMATION> attributes_of(const Path& path) {
  UNICODE_STRING name{};
  if (!RtlDosPathNameToNtPathName_U(path.c_str(), &name, nullptr, nullptr)) return std::nullopt;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  FILE_NETWORK_OPEN_INFORMATION info{};
  const NTSTATUS status = NtQueryFullAttributesFile(&attributes, &info);
  RtlFreeUnicodeString(&name);
  if (status < 0) return std::nullopt;
  return info;
}

// ntdll's export: where a path names a DOS device ("CON", "C:\x\nul.txt"),
// 0 when it names none.
extern "C" __declspec(dllimport) ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR path);

// A handle closed when it goes out of scope.
class File {
 public:
  explicit File(HANDLE handle) : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (open()) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opened to be asked about, not read; backup semantics open directories too.
File open_to_query(const Path& path, bool follow) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return File(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

EntryKind kind_of_attributes(DWORD attributes, DWORD reparse_tag) {
  // A name surrogate (symbolic link, junction, mount point) leads elsewhere;
  // other reparse points (deduplicated or cloud files) are what they hold.
  // Wine shows a POSIX symbolic link to a directory as a reparse point
  // without a tag, which no Windows file system gives.
  const bool surrogate = reparse_tag == 0 || IsReparseTagNameSurrogate(reparse_tag);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && surrogate) return EntryKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
  return EntryKind::File;
}

// Once a second: a reader holding the old file without sharing delete, or a
// running program's file, lets go only after a moment.
constexpr int kAttempts = 50;
constexpr auto kPause = std::chrono::milliseconds(20);

bool busy(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

// Windows counts time in units of 100 nanoseconds.
std::uint64_t nanoseconds_of(std::uint64_t units) { return units * 100; }
std::uint64_t nanoseconds_of(const FILETIME& time) {
  return nanoseconds_of((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
}

// Renames reach the disk before the call returns.
constexpr DWORD kDurable = MOVEFILE_WRITE_THROUGH;

// The final path of an open handle: \\?\C:\x is C:\x, \\?\UNC\server\share is \\server\share.
std::optional<Path> final_path_of(HANDLE file) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), VOLUME_NAME_DOS);
    if (length == 0) return std::nullopt;
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length + 1);
  }
  if (name.starts_with(L"\\\\?\\UNC\\")) {
    name.replace(0, 8, L"\\\\");
  } else if (name.starts_with(L"\\\\?\\")) {
    name.erase(0, 4);
  }
  return Path(name);
}

class WindowsSystem final : public System {
 public:
  BoundedRead read_bounded(const Path& path, std::size_t limit, bool resolve) override {
    BoundedRead result;
    const File file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.open()) {
      result.error = last_error();
      return finish_bounded_read(std::move(result), 0, limit);
    }
    FILE_STANDARD_INFO info{};
    // A console (CON), a device (NUL) or a pipe would wait for input or never end.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      result.error = SystemError{Fault::NotRegular, "it is not a regular file (a device, a console or a pipe)"};
    } else if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &info, sizeof info)) {
      result.error = last_error();
    } else if (info.Directory) {
      result.error = SystemError{Fault::IsDirectory, ""};
    }
    if (result.error) return finish_bounded_read(std::move(result), 0, limit);
    if (resolve) result.final_path = final_path_of(file.get());
    BoundedBuffer buffer(result.bytes, limit, static_cast<std::uint64_t>(info.EndOfFile.QuadPart));
    while (buffer.wants_more()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(buffer.room_size(), 1 << 20));
      if (!ReadFile(file.get(), buffer.room(), ask, &n, nullptr)) {
        result.error = last_error();
        break;
      }
      if (n == 0) break;
      buffer.got(n);
    }
    return finish_bounded_read(std::move(result), buffer.size(), limit);
  }

  Listing list(const Path& dir) override {
    Listing listing;
    WIN32_FIND_DATAW found{};
    // The standard level, which brings each entry's short name.
    const HANDLE search = FindFirstFileExW((dir / L"*").c_str(), FindExInfoStandard, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      listing.error = last_error();
      return listing;
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      listing.entries.push_back({Path(std::wstring(name)), kind_of_attributes(found.dwFileAttributes, found.dwReserved0),
                                 Path(std::wstring(found.cAlternateFileName))});
    } while (FindNextFileW(search, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) listing.error = last_error();
    FindClose(search);
    // In the order of their UTF-8 bytes, as the POSIX build sorts, so that
    // both builds let the same package come first.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return utf8_of(a.name) < utf8_of(b.name); });
    return listing;
  }

  std::optional<EntryKind> kind_of(const Path& path, bool follow) override {
    // Attributes by name, which ask no other process (under Wine, no server).
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return kind_of_attributes(attributes, 0);
    if (!follow) {
      // The reparse tag, as the entry's directory lists it (an open with
      // FILE_FLAG_OPEN_REPARSE_POINT shows Wine's links as plain directories).
      WIN32_FIND_DATAW found{};
      const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
      if (search == INVALID_HANDLE_VALUE) return kind_of_attributes(attributes, 0);
      FindClose(search);
      return kind_of_attributes(found.dwFileAttributes, found.dwReserved0);
    }
    const File file = open_to_query(path, true);
    if (!file.open()) return std::nullopt;
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) return EntryKind::Other;
    return kind_of_attributes(info.FileAttributes, info.ReparseTag);
  }

  // By name, as the attributes are: the file's id would need an open, and
  // replacing a file gives it a new creation time anyway.
  std::optional<Stamp> stamp_of(const Path& path) override {
    // The change time tells a file written again or put in another's place
    // even where the writer keeps its size and modification time; creation
    // stands in for the id, which only a handle gives.
    const auto time = [](const LARGE_INTEGER& t) { return nanoseconds_of(static_cast<std::uint64_t>(t.QuadPart)); };
    const std::optional<FILE_NETWORK_OPEN_INFORMATION> info = attributes_of(path);
    if (!info) return std::nullopt;
    if (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link's own times say nothing of its file's: the file's, through it.
      const File file = open_to_query(path, true);
      FILE_BASIC_INFO basic{};
      FILE_STANDARD_INFO standard{};
      if (!file.open() || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
          !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
        return std::nullopt;
      return Stamp{static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), time(basic.LastWriteTime),
                   time(basic.ChangeTime), time(basic.CreationTime)};
    }
    return Stamp{static_cast<std::uint64_t>(info->EndOfFile.QuadPart), time(info->LastWriteTime),
                 time(info->ChangeTime), time(info->CreationTime)};
  }

  std::uint64_t now() override {
    FILETIME time{};
    GetSystemTimeAsFileTime(&time);
    return nanoseconds_of(time);
  }

  Resolved final_path(const Path& path) override {
    const File file = open_to_query(path, true);
    if (!file.open()) return {{}, last_error()};
    if (std::optional<Path> resolved = final_path_of(file.get())) return {*resolved, std::nullopt};
    return {{}, last_error()};
  }

  Outcome make_directory(const Path& dir) override {
    if (CreateDirectoryW(dir.c_str(), nullptr)) return std::nullopt;
    const SystemError error = last_error();
    if (error.fault == Fault::Exists && kind_of(dir, true) == EntryKind::Directory) return std::nullopt;
    return error;
  }

  void remove_empty_directory(const Path& dir) override { RemoveDirectoryW(dir.c_str()); }

  Outcome write_new(const Path& path, const std::vector<unsigned char>& bytes) override {
    // CREATE_NEW fails on any existing name, a link included.
    const File file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.open()) return last_error();
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD n = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
      if (!WriteFile(file.get(), bytes.data() + done, ask, &n, nullptr)) return last_error();
      if (n == 0) return SystemError{Fault::Other, "nothing written"};
      done += n;
    }
    if (!FlushFileBuffers(file.get())) return last_error();
    return std::nullopt;
  }

  // Windows flushes no volume for a program that is not an administrator:
  // each file is flushed as it is written.
  Outcome write_new_unflushed(const Path& path, const std::vector<unsigned char>& bytes) override {
    return write_new(path, bytes);
  }
  Outcome flush_written(const std::vector<Path>&) override { return std::nullopt; }

  // The renames are made with write-through.
  Outcome sync_directory(const Path&) override { return std::nullopt; }

  Outcome hard_link(const Path& existing, const Path& path) override {
    if (!CreateHardLinkW(path.c_str(), existing.c_str(), nullptr)) return last_error();
    return std::nullopt;
  }

  // A running program's file can be neither replaced nor deleted, but it can
  // be renamed: it steps aside, the new file takes its name, and the old one
  // is deleted, which fails while the program runs (a later run deletes it).
  // If the new file cannot take the name, the old one goes back.
  Outcome replace(const Path& from, const Path& to, const Path& aside) override {
    for (int attempt = 1;; ++attempt) {
      if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | kDurable)) return std::nullopt;
      const DWORD error = GetLastError();
      if (error == ERROR_ACCESS_DENIED && MoveFileExW(to.c_str(), aside.c_str(), 0)) {
        // Nothing is at `to` now, so this rename cannot meet the program.
        if (MoveFileExW(from.c_str(), to.c_str(), kDurable)) {
          DeleteFileW(aside.c_str());
          return std::nullopt;
        }
        const SystemError failed = last_error();
        MoveFileExW(aside.c_str(), to.c_str(), 0);
        return failed;
      }
      if (!busy(error) || attempt == kAttempts) return error_of(error);
      std::this_thread::sleep_for(kPause);
    }
  }

  Outcome replaceable(const Path& path) override {
    const auto refused = [](const char* words) { return SystemError{Fault::NotRegular, words}; };
    if (RtlIsDosDeviceName_U(path.c_str()) != 0) return refused("it is a device");
    // Attributes and the directory's entry by name, which follow nothing.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      WIN32_FIND_DATAW found{};
      const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
      const DWORD tag = search == INVALID_HANDLE_VALUE ? 0 : found.dwReserved0;
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
      if (kind_of_attributes(attributes, tag) == EntryKind::Link)
        return refused(tag == IO_REPARSE_TAG_MOUNT_POINT ? "it is a junction or a mount point" : "it is a symbolic link");
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return SystemError{Fault::IsDirectory, "it is a directory"};
    // A pipe (Wine gives a FIFO no attributes), a device and, under Wine, a
    // POSIX symbolic link to a file (which shows as the file) tell what they
    // are only to an open.
    const File file = open_to_query(path, false);
    if (!file.open()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error_of(error);
      // Wine hides a POSIX symbolic link that leads nowhere from every call
      // but this one, whose search finds its entry and then passes over it.
      WIN32_FIND_DATAW found{};
      const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
      if (search != INVALID_HANDLE_VALUE) FindClose(search);
      if (search == INVALID_HANDLE_VALUE && GetLastError() == ERROR_NO_MORE_FILES) return refused("it is a symbolic link");
      return std::nullopt;
    }
    const DWORD type = GetFileType(file.get());
    if (type == FILE_TYPE_CHAR) return refused("it is a device");
    if (type == FILE_TYPE_PIPE) return refused("it is a pipe");
    if (type != FILE_TYPE_DISK) return refused("it is no file on a disk");
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &info, sizeof info)) return last_error();
    const EntryKind opened = kind_of_attributes(info.FileAttributes, info.ReparseTag);
    if (opened == EntryKind::Link) return refused("it is a symbolic link");
    if (opened == EntryKind::Directory) return SystemError{Fault::IsDirectory, "it is a directory"};
    // The file opened is where its name is, or the name leads elsewhere.
    const std::optional<Path> where = final_path_of(file.get());
    const Resolved dir = final_path(full_path(path).parent_path());
    const std::optional<Path> name = name_on_disk(path);
    if (where && !dir.error && name &&
        CompareStringOrdinal(where->c_str(), -1, (dir.path / *name).c_str(), -1, TRUE) != CSTR_EQUAL)
      return refused("it is a symbolic link");
    return std::nullopt;
  }

  Outcome remove(const Path& path, const Path& aside) override {
    if (DeleteFileW(path.c_str())) return std::nullopt;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    // A running program's file steps aside, to be deleted once it has ended.
    if (busy(error) && !aside.empty() && MoveFileExW(path.c_str(), aside.c_str(), 0)) {
      DeleteFileW(aside.c_str());
      return std::nullopt;
    }
    return error_of(error);
  }

  LockResult lock(const Path& path, const std::function<void()>& when_waiting) override {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
    // Closing the handle releases the lock.
    const auto held = [file] { return HeldLock(file, [](void* lock) { CloseHandle(lock); }); };
    // A second of tries without waiting, then a word and a wait.
    for (int tries = 0; tries < kAttempts; ++tries) {
      OVERLAPPED at{};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return {held(), std::nullopt};
      if (GetLastError() != ERROR_LOCK_VIOLATION) break;
      std::this_thread::sleep_for(kPause);
    }
    if (GetLastError() == ERROR_LOCK_VIOLATION && when_waiting) when_waiting();
    OVERLAPPED at{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
      const SystemError error = last_error();
      CloseHandle(file);
      return {nullptr, error};
    }
    return {held(), std::nullopt};
  }

  std::optional<Path> name_on_disk(const Path& path) override {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    return Path(std::wstring(found.cFileName));
  }

  std::uint64_t unique_number() override {
    std::uint64_t number = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    return number;
  }

  std::u16string name_key(std::u16string_view name) override { return os_name_key(name); }

  void parallel(std::size_t count, const std::function<void(std::size_t)>& task) override { run_on_pool(count, task); }

  std::optional<Path> running_tool() override {
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0 || length >= name.size()) return std::nullopt;
    name.resize(length);
    return Path(name);
  }

  Machine machine() override {
    // IsWow64Process2 tells the machine itself even to an emulated process; it
    // is looked up, since Windows before 10 (1709) has none, and there x64 holds.
    using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
    const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    const auto call = kernel32 == nullptr ? nullptr
                                          : reinterpret_cast<IsWow64Process2Call>(
                                                reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process2")));
    USHORT process = 0, machine = 0;
    if (call != nullptr && call(GetCurrentProcess(), &process, &machine) && machine == IMAGE_FILE_MACHINE_ARM64) {
      return Machine::Arm64;
    }
    return Machine::X64;
  }

  // As given when absolute: the image path Windows reports is the one the copy was started by.
  Path full_path(const Path& path) override {
    if (path.is_absolute()) return path;
    std::wstring full(32768, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return path;
    full.resize(length);
    return Path(full);
  }
};

std::u16string units_of_wide(const std::wstring& wide) { return std::u16string(wide.begin(), wide.end()); }

}  // namespace

System& this_system() {
  static WindowsSystem system;
  return system;
}

Path path_from_utf8(const std::string& utf8) { return path_of_units(utf16_from_utf8(utf8).value_or(u"")); }
std::string utf8_of(const Path& path) { return utf8_from_utf16(units_of_wide(path.native())); }
std::optional<std::u16string> units_of_name(const Path& name) { return units_of_wide(name.native()); }
Path path_of_units(const std::u16string& units) { return Path(std::wstring(units.begin(), units.end())); }

std::optional<std::u16string> windows_path_of(const Path& full) { return units_of_wide(full.native()); }

std::optional<Path> same_machine_path_of_nt(const std::u16string& nt_path) {
  if (!nt_path.starts_with(u"\\??\\")) return std::nullopt;
  // The same name through Win32: \\?\ passes it on as the launcher's \??\ does.
  return path_of_units(u"\\\\?\\" + nt_path.substr(4));
}

}  // namespace vopx
