// The launcher's diagnostics, written out here from their documented texts
// (not taken from the launcher's code), so the tests compare against an
// independent copy. The two addresses are the build's settings.
#pragma once

#include <string>

namespace e2e {

inline const std::string kRemapNotice = std::string(
    "Vop failed to remap this bin to its proper location within node_modules.\n"
    "This is an indication of a corrupted node_modules directory.\n"
    "\n"
    "Please run 'vop install --force' in the project root and try\n"
    "it again. If this message persists, please open an issue:\n") +
    VOP_ISSUE_TRACKER_URL + "\n" + "\n";

inline const std::string kInstallHint = std::string(
    "Please run the following command, or double check %PATH% is right.\n"
    "\n"
    "    powershell -c \"irm ") +
    VOP_INSTALLER_HOST + "/install.ps1|iex\"\n" + "\n";

// "error: ", the message, two line feeds, the remap notice.
inline std::string remap_diagnostic(const std::string& message) { return "error: " + message + "\n\n" + kRemapNotice; }

inline std::string interpreter_not_found(const std::string& shown_name) {
  return remap_diagnostic("interpreter executable \"" + shown_name + "\" not found in %PATH%");
}

inline const std::string kRuntimeNotInstalled = "error: vop is not installed in %PATH%\n\n" + kInstallHint;

}  // namespace e2e
