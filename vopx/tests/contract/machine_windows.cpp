// The machine of the contract tests as a Windows program, run under Wine by
// vopx.wine.SystemContract:
//   system_contract.exe --scratch DIR [--links DIR] [GoogleTest's options]
// Its directories below the scratch one; the links the host laid out (a
// Windows program under Wine cannot make them: links.h); a second process by
// CreateProcessW of this program; and FlushFileBuffers counted by a wrapper
// put in this program's import table in its place, which every call of the
// seam goes through.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "vopx/tests/contract/machine.h"

// mingw-w64's name for the import table's slot of a function from a DLL.
extern "C" decltype(&FlushFileBuffers) __imp_FlushFileBuffers;

namespace contract {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> flushes{0};
decltype(&FlushFileBuffers) real_flush = nullptr;

BOOL WINAPI counting_flush(HANDLE file) {
  ++flushes;
  return real_flush(file);
}

// The import table's slot, pointed at the wrapper (made writable for it).
void count_flushes() {
  DWORD old = 0;
  VirtualProtect(&__imp_FlushFileBuffers, sizeof __imp_FlushFileBuffers, PAGE_READWRITE, &old);
  real_flush = __imp_FlushFileBuffers;
  __imp_FlushFileBuffers = counting_flush;
  VirtualProtect(&__imp_FlushFileBuffers, sizeof __imp_FlushFileBuffers, old, &old);
}

std::wstring quoted(const std::wstring& word) { return L"\"" + word + L"\""; }

class WindowsChild final : public Child {
 public:
  explicit WindowsChild(HANDLE process) : process_(process) {}
  ~WindowsChild() override {
    kill();
    CloseHandle(process_);
  }
  std::optional<int> wait(int seconds) override {
    if (!status_ && WaitForSingleObject(process_, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0) {
      DWORD status = 0;
      GetExitCodeProcess(process_, &status);
      status_ = static_cast<int>(status);
    }
    return status_;
  }
  void kill() override {
    if (status_) return;
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
    status_ = 137;
  }

 private:
  HANDLE process_;
  std::optional<int> status_;
};

class WindowsMachine final : public Machine {
 public:
  vopx::Path fresh_directory(const std::string& name) override {
    const fs::path dir = scratch / vopx::path_from_utf8(name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  std::optional<vopx::Path> links() override { return links_dir; }
  unsigned disk_calls() override { return flushes; }
  // The 8.3 names of NTFS and of Wine.
  // By a handle that may be a directory's (the C++ library's opens none).
  void age(const vopx::Path& path) override {
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    FILETIME written{};
    if (GetFileTime(file, nullptr, nullptr, &written)) {
      ULARGE_INTEGER time{{written.dwLowDateTime, written.dwHighDateTime}};
      time.QuadPart -= 36'000'000'000ull;  // an hour, in units of 100 ns
      written = {time.LowPart, time.HighPart};
      SetFileTime(file, nullptr, nullptr, &written);
    }
    CloseHandle(file);
  }
  bool short_names() override { return true; }
  bool acts_on_links_themselves() override {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
  }
  std::unique_ptr<Child> start(const std::vector<std::string>& arguments) override {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = quoted(self) + L" --child";
    for (const std::string& word : arguments) line += L" " + quoted(vopx::path_from_utf8(word).native());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      return nullptr;
    CloseHandle(process.hThread);
    return std::make_unique<WindowsChild>(process.hProcess);
  }

  fs::path scratch;
  std::optional<fs::path> links_dir;
};

WindowsMachine the_machine;

}  // namespace

Machine& machine() { return the_machine; }

}  // namespace contract

int wmain(int argc, wchar_t** argv) {
  contract::count_flushes();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.push_back(vopx::utf8_of(argv[i]));
  if (!words.empty() && words[0] == "--child") return contract::child_main({words.begin() + 1, words.end()});
  std::vector<wchar_t*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::wstring_view word = argv[i];
    if ((word == L"--scratch" || word == L"--links") && i + 1 < argc) {
      (word == L"--scratch" ? contract::the_machine.scratch : contract::the_machine.links_dir.emplace()) = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (contract::the_machine.scratch.empty()) return 2;
  int count = static_cast<int>(rest.size());
  testing::InitGoogleTest(&count, rest.data());
  return RUN_ALL_TESTS();
}
