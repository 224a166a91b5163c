// The tool's system calls on Windows, made with Win32 directly: the runtime's
// <filesystem> there sees no symbolic links or junctions.
#include <windows.h>
#include <bcrypt.h>
#include <winternl.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "vopx/text/text.h"
#include "vopx/system/bounded_read.h"
#include "vopx/system/held_directory_words.h"
#include "vopx/system/parallel.h"
#include "vopx/system/system.h"
#include "vopx/system/windows_case.h"

namespace vopx {

// A directory held by its handle, which NtCreateFile opens names relative
// to; shared for reading and writing but not for deleting, so that it stays
// where it is while it is held.
struct HeldDirectory {
  HeldDirectory(HANDLE directory, std::wstring final_path, std::uint64_t serial)
      : handle(directory), final(std::move(final_path)), volume(serial) {}
  HeldDirectory(const HeldDirectory&) = delete;
  HeldDirectory& operator=(const HeldDirectory&) = delete;
  ~HeldDirectory() { CloseHandle(handle); }
  const HANDLE handle;
  const std::wstring final;    // where it really is, as final_path_of gives it
  const std::uint64_t volume;  // which volume it is on (volume_of): a file's identity is the pair
};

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

// What NtQueryFullAttributesFile says of the NT path `name`, which, like
// GetFileAttributesExW, does not follow a reparse point.
std::optional<FILE_NETWORK_OPEN_INFORMATION> attributes_of_nt(UNICODE_STRING& name) {
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  FILE_NETWORK_OPEN_INFORMATION info{};
  if (NtQueryFullAttributesFile(&attributes, &info) < 0) return std::nullopt;
  return info;
}

std::optional<FILE_NETWORK_OPEN_INFORMATION> attributes_of(const Path& path) {
  UNICODE_STRING name{};
  if (!RtlDosPathNameToNtPathName_U(path.c_str(), &name, nullptr, nullptr)) return std::nullopt;
  const std::optional<FILE_NETWORK_OPEN_INFORMATION> info = attributes_of_nt(name);
  RtlFreeUnicodeString(&name);
  return info;
}

Stamp stamp_of_information(const FILE_NETWORK_OPEN_INFORMATION& info);
std::u16string units_of_wide(const std::wstring& wide);

// Appends the UTF-8 `text` to `out` as UTF-16 units, '/' as '\\'; false when
// it is not UTF-8.
bool append_units(std::string_view text, std::wstring& out) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += lead == '/' ? L'\\' : static_cast<wchar_t>(lead);
      ++i;
      continue;
    }
    // Anything else through the one checked decoder.
    std::size_t end = i + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::optional<std::u16string> units = utf16_from_utf8(text.substr(i, end - i));
    if (!units) return false;
    out.append(units->begin(), units->end());
    i = end;
  }
  return true;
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

Stamp stamp_of_information(const FILE_NETWORK_OPEN_INFORMATION& info) {
  const auto time = [](const LARGE_INTEGER& t) { return nanoseconds_of(static_cast<std::uint64_t>(t.QuadPart)); };
  return Stamp{static_cast<std::uint64_t>(info.EndOfFile.QuadPart), time(info.LastWriteTime), time(info.ChangeTime),
               time(info.CreationTime)};
}

// Whether this is Wine, which shows a POSIX symbolic link to a file as the
// file and, asked to delete the link, deletes the file it leads to (Windows
// deletes the link).
bool under_wine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// The final path of what `path` names, when that is not `path` itself; none
// when it is itself, or nothing is there.
std::optional<Path> leads_elsewhere(HANDLE file, const Path& path);
std::optional<Path> leads_elsewhere(const Path& path) {
  const File file = open_to_query(path, false);
  if (!file.open()) return std::nullopt;
  return leads_elsewhere(file.get(), path);
}

// The same, of `path` opened (not followed) as `file`. Where the file is
// found at the full path itself, no link is on the way to it, the name's
// own included (a link to where it stands would lead to itself), and its
// directory is not asked.
std::optional<Path> leads_elsewhere(HANDLE file, const Path& path) {
  const std::optional<Path> final = final_path_of(file);
  if (!final) return std::nullopt;
  const auto key = [](const Path& p) { return os_name_key(std::u16string(p.native().begin(), p.native().end())); };
  std::wstring full(32768, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length > 0 && length < full.size()) {
    full.resize(length);
    if (key(*final) == key(Path(full))) return std::nullopt;
  }
  const File dir = open_to_query(path.parent_path(), true);
  const std::optional<Path> dir_final = dir.open() ? final_path_of(dir.get()) : std::nullopt;
  if (!dir_final) return std::nullopt;
  if (key(*final) == key(*dir_final / path.filename())) return std::nullopt;
  return final;
}

// ntdll's listing of a directory by its handle, which the driver kit declares.
extern "C" __declspec(dllimport) NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc, PVOID context,
                                                                    PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                                                    FILE_INFORMATION_CLASS what, BOOLEAN single,
                                                                    PUNICODE_STRING mask, BOOLEAN restart);

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
// What Wine answers for a host's symbolic link that leads nowhere.
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);

bool not_found(NTSTATUS status) { return status == kNameNotFound || status == kPathNotFound; }

SystemError error_of_status(NTSTATUS status) {
  if (status == kFileIsADirectory) return wrong_kind(Fault::IsDirectory);
  if (status == kNotADirectory) return wrong_kind(Fault::NotDirectory);
  return error_of(RtlNtStatusToDosError(status));
}

// Opens `name` in `dir` with NtCreateFile, never following a reparse point
// at the name itself (Wine follows a host's symbolic link all the same: see
// is_itself).
NTSTATUS open_in(const HeldDirectory& dir, const Path& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, HANDLE& opened) {
  std::wstring text = name.native();
  UNICODE_STRING string{static_cast<USHORT>(text.size() * sizeof(wchar_t)),
                        static_cast<USHORT>(text.size() * sizeof(wchar_t)), text.data()};
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, dir.handle, nullptr);
  IO_STATUS_BLOCK io{};
  opened = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&opened, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) opened = INVALID_HANDLE_VALUE;
  return status;
}

// Whether the open `file` is `name` in `dir` itself: not a name surrogate
// (a link opened as itself), and found where the name is. Wine opens what a
// host's symbolic link leads to whatever it is asked, and only the final
// path tells; a link that Windows opened as itself has its own.
Outcome is_itself(HANDLE file, const HeldDirectory& dir, const Path& name, bool may_be_link = false,
                  const std::optional<Path>& known_final = std::nullopt) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) return last_error();
  if (!may_be_link && kind_of_attributes(tag.FileAttributes, tag.ReparseTag) == EntryKind::Link)
    return wrong_kind(Fault::Link);
  const std::optional<Path> final = known_final ? known_final : final_path_of(file);
  const std::wstring expected = (Path(dir.final) / name).native();
  if (!final ||
      CompareStringOrdinal(final->c_str(), -1, expected.c_str(), -1, TRUE) != CSTR_EQUAL)
    return wrong_kind(Fault::Link);
  return std::nullopt;
}

// Why `name` in `dir` could not be opened as what it must be (`status`):
// a link, when it is one, whatever the open said. The same words as the
// POSIX build's.
SystemError kind_in(const HeldDirectory& dir, const Path& name, NTSTATUS status) {
  if (not_found(status)) return error_of_status(status);
  if (status == kNoSuchFile) return wrong_kind(Fault::Link);
  HANDLE file;
  if (open_in(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, file) >= 0) {
    const File opened(file);
    if (is_itself(file, dir, name)) return wrong_kind(Fault::Link);
  }
  return error_of_status(status);
}

// A regular file of the disk, itself: what an own file must be.
Outcome is_own_file(HANDLE file, const HeldDirectory& dir, const Path& name) {
  if (Outcome link = is_itself(file, dir, name)) return link;
  if (GetFileType(file) != FILE_TYPE_DISK) return wrong_kind(Fault::NotRegular);
  return std::nullopt;
}

std::optional<FileIdentity> identity_of(HANDLE file, const HeldDirectory& dir, const FILE_STANDARD_INFO& standard) {
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  if (NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation) < 0) return std::nullopt;
  return FileIdentity{dir.volume, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart),
                      static_cast<std::uint32_t>(standard.NumberOfLinks)};
}

// Gives the open `file` the name `name` in `dir`: renamed (FileRenameInformation) or linked (FileLinkInformation).
NTSTATUS name_file(HANDLE file, FILE_INFORMATION_CLASS how, const HeldDirectory& dir, const Path& name, bool replace) {
  const std::wstring& text = name.native();
  // Both information structures have this layout.
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + text.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = dir.handle;
  info->FileNameLength = static_cast<ULONG>(text.size() * sizeof(wchar_t));
  std::copy(text.begin(), text.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()), how);
}

bool delete_open_file(HANDLE file) {
  FILE_DISPOSITION_INFO dispose{TRUE};
  return SetFileInformationByHandle(file, FileDispositionInfo, &dispose, sizeof dispose);
}

// Writes exactly `bytes` to the open file and, unless told not to, puts them on the disk.
Outcome write_all(HANDLE file, const std::vector<unsigned char>& bytes, bool flush = true) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(file, bytes.data() + done, ask, &n, nullptr)) return last_error();
    if (n == 0) return SystemError{Fault::Other, "nothing written"};
    done += n;
  }
  if (flush && !FlushFileBuffers(file)) return last_error();
  return std::nullopt;
}

// Reads the open file into `result`, up to `limit` bytes of what it holds now.
BoundedRead read_all(HANDLE file, std::size_t limit, std::uint64_t size, BoundedRead result) {
  BoundedBuffer buffer(result.bytes, limit, size);
  while (buffer.wants_more()) {
    DWORD n = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(buffer.room_size(), 1 << 20));
    if (!ReadFile(file, buffer.room(), ask, &n, nullptr)) {
      result.error = last_error();
      break;
    }
    if (n == 0) break;
    buffer.got(n);
  }
  return finish_bounded_read(std::move(result), buffer.size(), limit);
}

// Which volume a directory is on, told by the drive (or share) of its final
// path: asking the volume itself (FileFsVolumeInformation) costs a quarter
// of a millisecond a directory under Wine. A volume mounted in a folder of
// another is taken for that one's, which only lets two files of one index
// on the two seem one.
std::uint64_t volume_of(const Path& final) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (wchar_t unit : final.root_name().native()) hash = (hash ^ static_cast<std::uint64_t>(towupper(unit))) * 0x100000001b3u;
  return hash;
}

// Holds the directory opened as `file`, `name` in `in`, when it is that
// directory itself; closes it otherwise.
OpenedDirectory hold(HANDLE file, const HeldDirectory& in, const Path& name) {
  const std::optional<Path> final = final_path_of(file);
  if (Outcome wrong = is_itself(file, in, name, false, final); wrong || !final) {
    CloseHandle(file);
    return {nullptr, wrong.value_or(wrong_kind(Fault::Link))};
  }
  return {std::make_shared<HeldDirectory>(file, final->native(), volume_of(*final)), std::nullopt};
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
    return read_all(file.get(), limit, static_cast<std::uint64_t>(info.EndOfFile.QuadPart), std::move(result));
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

  std::optional<NameStamp> stamp_of_name(const Path& path) override {
    const std::optional<FILE_NETWORK_OPEN_INFORMATION> info = attributes_of(path);
    if (!info) return std::nullopt;
    // Without its reparse tag (which only a listing or a handle gives) any
    // reparse point counts as a link here: what it is is then asked again.
    return NameStamp{kind_of_attributes(info->FileAttributes, 0), stamp_of_information(*info)};
  }

  // Each name as one NT path from the directory's: no conversion of the
  // whole path a name, no handle (under Wine, no server).
  std::vector<std::optional<NameStamp>> stamps_below(const Path& dir, std::span<const StampQuery> queries) override {
    std::vector<std::optional<NameStamp>> stamps(queries.size());
    UNICODE_STRING base{};
    if (!RtlDosPathNameToNtPathName_U(dir.c_str(), &base, nullptr, nullptr)) return stamps;
    std::wstring prefix(base.Buffer, base.Length / sizeof(WCHAR));
    RtlFreeUnicodeString(&base);
    while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
    std::wstring name = prefix;
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const StampQuery& query = queries[i];
      // The UTF-8 names as units, separators as '\\', into the one buffer.
      name.resize(prefix.size());
      if (!query.below.empty()) name += L'\\';
      if (!append_units(query.below, name)) continue;
      if (name.size() > 32767) continue;
      UNICODE_STRING nt{static_cast<USHORT>(name.size() * sizeof(WCHAR)), static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                        name.data()};
      const std::optional<FILE_NETWORK_OPEN_INFORMATION> info = attributes_of_nt(nt);
      if (!info) continue;
      if (query.by_name) {
        stamps[i] = NameStamp{kind_of_attributes(info->FileAttributes, 0), stamp_of_information(*info)};
      } else if (!(info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        stamps[i] = NameStamp{EntryKind::File, stamp_of_information(*info)};
      } else if (const std::optional<Stamp> followed = stamp_of(L"\\\\?\\" + name.substr(4))) {
        stamps[i] = NameStamp{EntryKind::File, *followed};  // a link: the file's stamp, through it
      }
    }
    return stamps;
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

  Outcome write_new(const Path& path, const std::vector<unsigned char>& bytes) override {
    // CREATE_NEW fails on any existing name, a link included.
    const File file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.open()) return last_error();
    return write_all(file.get(), bytes);
  }

  // Windows flushes no volume for a program that is not an administrator:
  // each file is flushed as it is written (write_new_in).
  Outcome flush_written(const std::vector<Path>&) override { return std::nullopt; }

  // The renames are made with write-through.
  Outcome sync_directory(const Path&) override { return std::nullopt; }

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
    // Under Wine a name is deleted only where it is the file itself (an open
    // of its directory more; Windows needs none): the name opened once, as
    // itself, and a file (no directory) deleted by that handle, so that what
    // was looked at is what goes. Where that cannot be, by its path as on
    // Windows.
    if (under_wine()) {
      const File file(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
      if (const std::optional<Path> elsewhere = file.open() ? leads_elsewhere(file.get(), path) : leads_elsewhere(path))
        return SystemError{Fault::Other, "it leads to " + utf8_of(*elsewhere) + ", which is not removed through it"};
      FILE_ATTRIBUTE_TAG_INFO tag{};
      if (file.open() && GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
          !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && delete_open_file(file.get()))
        return std::nullopt;
    }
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

  OpenedDirectory open_directory(const DirectoryHandle& in, const Path& path, bool create) override {
    if (!in) {
      // A whole path: its parent as it leads, then the last name held as itself.
      const Path parent = path.has_parent_path() ? path.parent_path() : Path(L".");
      const HANDLE file = CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (file == INVALID_HANDLE_VALUE) return {nullptr, last_error()};
      const std::optional<Path> final = final_path_of(file);
      if (!final) {
        const SystemError error = last_error();
        CloseHandle(file);
        return {nullptr, error};
      }
      return open_directory(std::make_shared<HeldDirectory>(file, final->native(), 0), path.filename(), create);
    }
    constexpr ACCESS_MASK kAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    constexpr ULONG kPinned = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE file;
    NTSTATUS status = open_in(*in, path, kAccess, kPinned, FILE_OPEN, FILE_DIRECTORY_FILE, file);
    if (not_found(status) && create) {
      // Made, or made meanwhile by another run; a name that is there but
      // cannot be opened leads nowhere.
      status = open_in(*in, path, kAccess, kPinned, FILE_CREATE, FILE_DIRECTORY_FILE, file);
      if (status == kNameCollision) status = open_in(*in, path, kAccess, kPinned, FILE_OPEN, FILE_DIRECTORY_FILE, file);
      if (not_found(status)) return {nullptr, wrong_kind(Fault::Link)};
    }
    if (status < 0) return {nullptr, kind_in(*in, path, status)};
    return hold(file, *in, path);
  }

  Listing list_in(const DirectoryHandle& dir) override {
    Listing listing;
    // A handle of its own (the directory itself, by an empty name), whose
    // place in the listing no other listing shares.
    HANDLE search;
    if (const NTSTATUS status = open_in(*dir, Path(), FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE, search);
        status < 0) {
      listing.error = error_of_status(status);
      return listing;
    }
    const File file(search);
    std::vector<unsigned char> buffer(64 << 10);
    for (bool first = true;; first = false) {
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = NtQueryDirectoryFile(search, nullptr, nullptr, nullptr, &io, buffer.data(),
                                                   static_cast<ULONG>(buffer.size()), FileBothDirectoryInformation,
                                                   FALSE, nullptr, first);
      if (status == kNoMoreFiles) break;
      if (status < 0) {
        listing.error = error_of_status(status);
        break;
      }
      for (std::size_t at = 0;;) {
        const auto* found = reinterpret_cast<const FILE_BOTH_DIR_INFORMATION*>(buffer.data() + at);
        const std::wstring name(found->FileName, found->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          // A reparse point's entry holds its tag where extended attributes' size would be.
          const DWORD tag = (found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found->EaSize : 0;
          listing.entries.push_back({Path(name), kind_of_attributes(found->FileAttributes, tag),
                                     Path(std::wstring(found->ShortName, found->ShortNameLength / sizeof(wchar_t)))});
        }
        if (found->NextEntryOffset == 0) break;
        at += found->NextEntryOffset;
      }
    }
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const Entry& a, const Entry& b) { return utf8_of(a.name) < utf8_of(b.name); });
    return listing;
  }

  BoundedRead read_in(const DirectoryHandle& dir, const Path& name, std::size_t limit) override {
    BoundedRead result;
    HANDLE opened;
    if (const NTSTATUS status = open_in(*dir, name, GENERIC_READ, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
        status < 0) {
      result.error = kind_in(*dir, name, status);
      return finish_bounded_read(std::move(result), 0, limit);
    }
    const File file(opened);
    FILE_STANDARD_INFO standard{};
    if (Outcome wrong = is_own_file(file.get(), *dir, name)) {
      result.error = wrong;
    } else if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
      result.error = last_error();
    } else if (!(result.identity = identity_of(file.get(), *dir, standard))) {
      result.error = last_error();
    }
    if (result.error) {
      result.identity.reset();
      return finish_bounded_read(std::move(result), 0, limit);
    }
    result = read_all(file.get(), limit, static_cast<std::uint64_t>(standard.EndOfFile.QuadPart), std::move(result));
    if (result.error) result.identity.reset();
    return result;
  }

  // Flushed whatever `flush` says: Windows flushes a volume only for an administrator.
  Outcome write_new_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes,
                       bool) override {
    HANDLE opened;
    if (const NTSTATUS status = open_in(*dir, name, GENERIC_WRITE, 0, FILE_CREATE, FILE_NON_DIRECTORY_FILE, opened);
        status < 0)
      return error_of_status(status);
    const File file(opened);
    return write_all(file.get(), bytes);
  }

  // Opened or made as the name itself (Wine follows a POSIX link to a file
  // whatever it is asked, which is_own_file tells), written from the start,
  // cut where the bytes end; not flushed.
  Outcome rewrite_in(const DirectoryHandle& dir, const Path& name, const std::vector<unsigned char>& bytes) override {
    constexpr ACCESS_MASK kAccess = GENERIC_READ | GENERIC_WRITE;
    constexpr ULONG kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;
    HANDLE opened;
    // Opened, or made: never through a name that leads elsewhere, which
    // creating the file where it leads would do (as lock_in).
    NTSTATUS status = open_in(*dir, name, kAccess, kShare, FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
    if (not_found(status)) {
      status = open_in(*dir, name, kAccess, kShare, FILE_CREATE, FILE_NON_DIRECTORY_FILE, opened);
      if (status == kNameCollision) status = open_in(*dir, name, kAccess, kShare, FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
      if (not_found(status)) return wrong_kind(Fault::Link);
    }
    if (status < 0) return kind_in(*dir, name, status);
    const File file(opened);
    if (Outcome wrong = is_own_file(file.get(), *dir, name)) return wrong;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) return last_error();
    if (standard.NumberOfLinks != 1)
      return SystemError{Fault::Exists, "it has other names (hard links), which it would change too"};
    if (Outcome failed = write_all(file.get(), bytes, false)) return failed;
    if (!SetEndOfFile(file.get())) return last_error();
    return std::nullopt;
  }

  // The link is made from a handle of the file that was read: a name
  // changed since cannot make it lead elsewhere.
  Outcome hard_link_in(const DirectoryHandle& from, const Path& existing, const FileIdentity& identity,
                       const DirectoryHandle& dir, const Path& name) override {
    HANDLE opened;
    if (const NTSTATUS status = open_in(*from, existing, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                                        FILE_OPEN, FILE_NON_DIRECTORY_FILE, opened);
        status < 0)
      return error_of_status(status);
    const File file(opened);
    if (Outcome wrong = is_own_file(file.get(), *from, existing)) return wrong;
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) return last_error();
    const std::optional<FileIdentity> now = identity_of(file.get(), *from, standard);
    if (!now || !now->same_file(identity)) return SystemError{Fault::Other, "it is no longer the file that was read"};
    if (const NTSTATUS status = name_file(file.get(), FileLinkInformation, *dir, name, false); status < 0)
      return error_of_status(status);
    return std::nullopt;
  }

  // By a handle of the name itself: Windows renames a link as a link; Wine
  // renames what a host's symbolic link leads to, which is_itself tells.
  // A running program's file at `to_name` can be neither replaced nor
  // deleted, but it can be renamed: it steps aside, the file takes its name,
  // and the old one is deleted, which fails while the program runs (a later
  // run deletes it). If the file cannot take the name, the old one goes back.
  Outcome rename_in(const DirectoryHandle& from, const Path& name, const DirectoryHandle& to, const Path& to_name,
                    bool replace, const Path& aside) override {
    HANDLE opened;
    if (const NTSTATUS status = open_in(*from, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, opened);
        status < 0)
      return error_of_status(status);
    const File file(opened);
    if (Outcome wrong = is_itself(file.get(), *from, name, true)) return wrong;
    for (int attempt = 1;; ++attempt) {
      const NTSTATUS status = name_file(file.get(), FileRenameInformation, *to, to_name, replace);
      if (status >= 0) return std::nullopt;
      if (status == kAccessDenied && replace && !aside.empty()) {
        HANDLE old_file;
        if (open_in(*to, to_name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0, old_file) >= 0) {
          const File old(old_file);
          // Nothing is at `to_name` once it has stepped aside, so this rename cannot meet the program.
          if (is_itself(old.get(), *to, to_name, true) == std::nullopt &&
              name_file(old.get(), FileRenameInformation, *from, aside, false) >= 0) {
            const NTSTATUS moved = name_file(file.get(), FileRenameInformation, *to, to_name, false);
            if (moved >= 0) {
              delete_open_file(old.get());
              return std::nullopt;
            }
            name_file(old.get(), FileRenameInformation, *to, to_name, false);
            return error_of_status(moved);
          }
        }
      }
      if ((status != kAccessDenied && status != kSharingViolation) || attempt == kAttempts) return error_of_status(status);
      std::this_thread::sleep_for(kPause);
    }
  }

  Outcome remove_in(const DirectoryHandle& dir, const Path& name, bool directory) override {
    HANDLE opened;
    const NTSTATUS status = open_in(*dir, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                    directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE, opened);
    if (not_found(status)) return std::nullopt;
    if (status < 0) return kind_in(*dir, name, status);
    const File file(opened);
    if (Outcome wrong = directory ? is_itself(file.get(), *dir, name) : is_own_file(file.get(), *dir, name)) return wrong;
    if (!delete_open_file(file.get())) return last_error();
    return std::nullopt;
  }

  LockResult lock_in(const DirectoryHandle& dir, const Path& name, const std::function<void()>& when_waiting) override {
    constexpr ACCESS_MASK kAccess = GENERIC_READ | GENERIC_WRITE;
    HANDLE file;
    // Opened, or made: never through a name that leads elsewhere, which
    // creating the file where it leads would do.
    const auto open = [&] {
      NTSTATUS status = open_in(*dir, name, kAccess, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file);
      if (!not_found(status)) return status;
      status = open_in(*dir, name, kAccess, kShareAll, FILE_CREATE, FILE_NON_DIRECTORY_FILE, file);
      if (status == kNameCollision) status = open_in(*dir, name, kAccess, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, file);
      return status;
    };
    // A holder that opened the file without sharing (the JavaScript package,
    // which has no LockFileEx) holds the lock too: its open is waited for.
    NTSTATUS status = open();
    bool told = false;
    for (int tries = 0; status == kSharingViolation; ++tries) {
      if (tries == kAttempts && when_waiting) {
        when_waiting();
        told = true;
      }
      std::this_thread::sleep_for(kPause);
      status = open();
    }
    // Not found even once made: a name that leads nowhere.
    if (not_found(status)) return {nullptr, wrong_kind(Fault::Link)};
    if (status < 0) return {nullptr, kind_in(*dir, name, status)};
    if (Outcome wrong = is_own_file(file, *dir, name)) {
      CloseHandle(file);
      return {nullptr, *wrong};
    }
    // Closing the handle releases the lock.
    const auto held = [file] { return HeldLock(file, [](void* lock) { CloseHandle(lock); }); };
    // A second of tries without waiting, then a word and a wait. (The error
    // is kept at once: the pause may set its own.)
    DWORD error = 0;
    for (int tries = 0; tries < kAttempts; ++tries) {
      OVERLAPPED at{};
      if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return {held(), std::nullopt};
      if ((error = GetLastError()) != ERROR_LOCK_VIOLATION) break;
      std::this_thread::sleep_for(kPause);
    }
    if (error == ERROR_LOCK_VIOLATION && when_waiting && !told) when_waiting();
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

  void parallel(std::size_t count, const std::function<void(std::size_t)>& task, Waits waits = Waits::Files) override {
    run_on_pool(count, task, waits == Waits::Stamps);
  }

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

// A path appends a name with a drive or a root in it by taking that name's
// place; the units are joined as they are instead.
Path child_of(const Path& dir, const Path& name) {
  if (!name.has_root_name() && !name.has_root_directory()) return dir / name;
  std::wstring joined = dir.native();
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  return Path(joined + name.native());
}

Path path_below(const Path& dir, std::string_view below) {
  if (below.empty()) return dir;
  std::wstring joined = dir.native();
  if (!joined.empty() && joined.back() != L'\\' && joined.back() != L'/') joined += L'\\';
  if (!append_units(below, joined)) return child_of(dir, path_from_utf8(std::string(below)));
  return Path(std::move(joined));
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
