// The launcher installed with the tool, which `vopx link` uses when it is not
// given one: the launcher for the chosen machine (launcher.exe for x64,
// launcher-arm64.exe for ARM64) beside the vopx executable, else in
// ../share/vop-launcher/ from its directory (the installed layout:
// PREFIX/bin/vopx and PREFIX/share/vop-launcher/).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vopx {

enum class LauncherArch { X64, Arm64 };

// "x64" or "arm64"; none for any other name.
std::optional<LauncherArch> launcher_arch_named(std::string_view name);

// The launcher's file name for the machine: launcher.exe or launcher-arm64.exe.
const char* launcher_file_name(LauncherArch arch);

// The machine the tool runs on: ARM64 on an ARM64 machine, also when the tool
// itself runs there under emulation; x64 on every other.
LauncherArch running_machine();

// The places looked at, in order, for a tool at `tool` (the vopx executable).
std::vector<std::filesystem::path> installed_launcher_places(const std::filesystem::path& tool, LauncherArch arch);

// The running tool's own executable; none when the system does not say.
std::optional<std::filesystem::path> running_tool();

}  // namespace vopx
