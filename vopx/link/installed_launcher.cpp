/*
 * Finds the launcher, either at the given path or at the first installed place that holds a file,
 * and reads it whole into memory. A failure comes back as words in `problem` with no bytes, so a
 * caller looks there before it uses the bytes.
 */
#include "vopx/link/installed_launcher.h"

namespace vopx {
namespace {

// Larger than any launcher; a bound on what is read as one.
constexpr std::size_t kLargestLauncher = 1 << 20;

}  // namespace

std::optional<Machine> machine_named(std::string_view name) {
  if (name == "x64") return Machine::X64;
  if (name == "arm64") return Machine::Arm64;
  return std::nullopt;
}

std::optional<Flavour> flavour_named(std::string_view name) {
  if (name == "vop") return Flavour::Vop;
  if (name == "neutral") return Flavour::Neutral;
  return std::nullopt;
}

const char* launcher_file_name(Machine machine, Flavour flavour) {
  if (flavour == Flavour::Neutral) return machine == Machine::Arm64 ? "launcher-neutral-arm64.exe" : "launcher-neutral.exe";
  return machine == Machine::Arm64 ? "launcher-arm64.exe" : "launcher.exe";
}

std::vector<Path> installed_launcher_places(const Path& tool, Machine machine, Flavour flavour) {
  const Path dir = tool.parent_path();
  const char* file = launcher_file_name(machine, flavour);
  // Folded as text, without asking the disk: a tool at /opt/bin/vopx gives /opt/bin/launcher.exe,
  // then /opt/share/vop-launcher/launcher.exe.
  return {dir / file, (dir / ".." / "share" / "vop-launcher" / file).lexically_normal()};
}

Launcher read_launcher(System& system, const std::optional<Path>& given, Machine machine, Flavour flavour) {
  Path path;
  if (given) {
    path = *given;
  } else {
    const std::optional<Path> tool = system.running_tool();
    std::string looked;
    // Without the tool's own path there is no place to try; `looked` then stays empty and the
    // message names that path instead.
    for (const Path& place : tool ? installed_launcher_places(*tool, machine, flavour) : std::vector<Path>{}) {
      if (system.kind_of(place, true) == EntryKind::File) {
        path = place;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + utf8_of(place);
    }
    if (path.empty()) {
      return {{},
              "no launcher installed with vopx (looked for " + (looked.empty() ? "its own path" : looked) +
                  "); give one with --launcher EXE",
              true};
    }
  }
  BoundedRead read = system.read_bounded(path, kLargestLauncher);
  if (read.error) return {{}, "cannot read the launcher " + utf8_of(path) + ": " + read.error->words};
  // The size is tested before the first two bytes are indexed. Only the MZ mark is checked here,
  // not whether the program is for `machine`.
  if (read.larger || read.bytes.size() < 2 || read.bytes[0] != 'M' || read.bytes[1] != 'Z')
    return {{}, "the launcher " + utf8_of(path) + " is not a Windows program"};
  return {std::move(read.bytes), ""};
}

}  // namespace vopx
