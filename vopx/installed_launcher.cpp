/*
 * Works out which launcher file goes with a machine and where an installed tool would have it. The
 * architecture comes from a given name or from running_machine, and the tool's own path from
 * running_tool; installed_launcher_places joins the two into candidate paths. Nothing here checks
 * that a candidate exists.
 */
#include "vopx/installed_launcher.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>

#include <cstring>
#endif

namespace vopx {
namespace fs = std::filesystem;

std::optional<LauncherArch> launcher_arch_named(std::string_view name) {
  if (name == "x64") return LauncherArch::X64;
  if (name == "arm64") return LauncherArch::Arm64;
  return std::nullopt;
}

const char* launcher_file_name(LauncherArch arch) {
  return arch == LauncherArch::Arm64 ? "launcher-arm64.exe" : "launcher.exe";
}

LauncherArch running_machine() {
#ifdef _WIN32
  // IsWow64Process2 tells the machine itself even to an emulated process; it
  // is looked up, since Windows before 10 (1709) has none, and there x64 holds.
  using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
  // kernel32 is loaded in each Win32 process, so the handle is borrowed and needs no release.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto call = kernel32 == nullptr ? nullptr
                                        : reinterpret_cast<IsWow64Process2Call>(
                                              reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process2")));
  USHORT process = 0, machine = 0;
  if (call != nullptr && call(GetCurrentProcess(), &process, &machine) && machine == IMAGE_FILE_MACHINE_ARM64) {
    return LauncherArch::Arm64;
  }
  return LauncherArch::X64;
#else
  utsname name{};
  if (uname(&name) == 0 && std::strcmp(name.machine, "aarch64") == 0) return LauncherArch::Arm64;
  return LauncherArch::X64;
#endif
}

std::vector<fs::path> installed_launcher_places(const fs::path& tool, LauncherArch arch) {
  const fs::path dir = tool.parent_path();
  const char* file = launcher_file_name(arch);
  // For /opt/bin/vopx on x64 this gives /opt/bin/launcher.exe, then
  // /opt/share/vop-launcher/launcher.exe. The ".." is resolved as text, without asking the disk.
  return {dir / file, (dir / ".." / "share" / "vop-launcher" / file).lexically_normal()};
}

std::optional<fs::path> running_tool() {
#ifdef _WIN32
  std::wstring name(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  // A name that does not fit is cut and reported with the buffer's full size, so that length
  // counts as unknown too.
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  return fs::path(name);
#else
  std::error_code error;
  // Linux keeps this link to the running program; where it cannot be read, the answer is none.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
#endif
}

}  // namespace vopx
