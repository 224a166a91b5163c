#include "vopx/installed_launcher.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vopx {
namespace fs = std::filesystem;

std::vector<fs::path> installed_launcher_places(const fs::path& tool) {
  const fs::path dir = tool.parent_path();
  return {dir / "launcher.exe", (dir / ".." / "share" / "vop-launcher" / "launcher.exe").lexically_normal()};
}

std::optional<fs::path> running_tool() {
#ifdef _WIN32
  std::wstring name(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return std::nullopt;
  name.resize(length);
  return fs::path(name);
#else
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self;
#endif
}

}  // namespace vopx
