// The launcher installed with the tool, which `vopx link` uses when it is not
// given one: launcher.exe beside the vopx executable, else
// ../share/vop-launcher/launcher.exe from its directory (the installed layout:
// PREFIX/bin/vopx and PREFIX/share/vop-launcher/launcher.exe).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vopx {

// The places looked at, in order, for a tool at `tool` (the vopx executable).
std::vector<std::filesystem::path> installed_launcher_places(const std::filesystem::path& tool);

// The running tool's own executable; none when the system does not say.
std::optional<std::filesystem::path> running_tool();

}  // namespace vopx
