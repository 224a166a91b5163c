// The launcher `vopx link` copies when it is not given one: the launcher for
// the chosen machine and flavour (launcher.exe for x64, launcher-arm64.exe
// for ARM64; launcher-neutral.exe and launcher-neutral-arm64.exe, whose
// diagnostics name no product) beside the vopx executable, else in
// ../share/vop-launcher/ from its directory (the installed layout:
// PREFIX/bin/vopx and PREFIX/share/vop-launcher/).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vopx/system/system.h"

namespace vopx {

// "x64" or "arm64"; none for any other name.
std::optional<Machine> machine_named(std::string_view name);

// The texts that close the launcher's diagnostics: vop's, or neutral ones.
enum class Flavour { Vop, Neutral };
inline constexpr Flavour kAllFlavours[] = {Flavour::Vop, Flavour::Neutral};

// "vop" or "neutral"; none for any other name.
std::optional<Flavour> flavour_named(std::string_view name);

// The launcher's file name: launcher.exe, launcher-arm64.exe,
// launcher-neutral.exe or launcher-neutral-arm64.exe.
const char* launcher_file_name(Machine machine, Flavour flavour = Flavour::Vop);

// The places looked at, in order, for a tool at `tool` (the vopx executable).
std::vector<Path> installed_launcher_places(const Path& tool, Machine machine, Flavour flavour = Flavour::Vop);

struct Launcher {
  std::vector<unsigned char> bytes;  // a Windows program's
  std::string problem;               // why there are none
  bool not_installed = false;        // the problem is that none was given or installed
};

// The launcher at `given`, or the one installed for `machine` and `flavour`.
Launcher read_launcher(System& system, const std::optional<Path>& given, Machine machine, Flavour flavour = Flavour::Vop);

}  // namespace vopx
