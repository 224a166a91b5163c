// The diagnostics as their documentation gives them, written out here
// independently of launcher/diagnostics/messages.cpp, so that a wrong text there shows.
#pragma once

#include <string>
#include <string_view>

#include "launcher/diagnostics/failure.h"
#include "launcher/diagnostics/settings.h"

namespace expected {

// The tracker's line is followed by an empty one, so the notice ends in two line feeds.
inline std::string remap_notice() {
  return std::string(
             "Vop failed to remap this bin to its proper location within node_modules.\n"
             "This is an indication of a corrupted node_modules directory.\n"
             "\n"
             "Please run 'vop install --force' in the project root and try\n"
             "it again. If this message persists, please open an issue:\n") +
         VOP_ISSUE_TRACKER_URL + "\n" + "\n";
}

// Ends in two line feeds as well, the second making the closing empty line.
inline std::string install_hint() {
  return std::string(
             "Please run the following command, or double check %PATH% is right.\n"
             "\n"
             "    powershell -c \"irm ") +
         VOP_INSTALLER_HOST + "/install.ps1|iex\"\n" + "\n";
}

// The message line of each kind, without its two line feeds.
inline std::string message(FailureKind kind, std::string_view interpreter = {}) {
  // Without a default label, a compiler that warns about unhandled enumerators points out a kind
  // that has no text here.
  switch (kind) {
    case FailureKind::PackageRootNotFound: return "could not find node_modules path";
    case FailureKind::MetadataOpenFailed: return "could not open bin metadata file";
    case FailureKind::MetadataReadFailed: return "could not read bin metadata";
    case FailureKind::MetadataNotFound: return "could not find bin metadata file";
    case FailureKind::CreateProcessFailed: return "could not create process";
    case FailureKind::MetadataInvalid: return "bin metadata is corrupt (validate)";
    case FailureKind::MetadataOutOfBounds: return "bin metadata is corrupt (bounds)";
    case FailureKind::ExecutableMissing: return "bin executable does not exist on disk";
    case FailureKind::InterpreterNotFound:
      // The launcher writes this line in three pieces; here it is one string. The view carries its
      // length, so a NUL inside the name is kept, and an empty name leaves two adjacent quotes.
      return "interpreter executable \"" + std::string(interpreter) + "\" not found in %PATH%";
    case FailureKind::RuntimeNotInstalled: return "vop is not installed in %PATH%";
    case FailureKind::ElevationRequired: return "process requires elevation";
  }
  // Reached only by a value that is none of the enumerators.
  return "<unknown kind>";
}

// Everything a failure writes to standard error.
inline std::string diagnostic(FailureKind kind, std::string_view interpreter = {}) {
  // The two line feeds are added here for every kind, whereas the launcher keeps them in the
  // message or, for InterpreterNotFound, in the tail after the name. The interpreter argument has
  // no effect on other kinds.
  return "error: " + message(kind, interpreter) + "\n\n" +
         (kind == FailureKind::RuntimeNotInstalled ? install_hint() : remap_notice());
}

// The neutral flavour's notice, for a bin whose own files are at fault.
inline std::string neutral_notice() {
  return "The files of this bin in node_modules are missing or damaged.\n"
         "Reinstall the project's packages, then try again.\n"
         "\n";
}

// Everything the neutral flavour writes: the same message, then its notice,
// or nothing more where the missing program (or the rights to start one) is
// all there is to say.
inline std::string neutral_diagnostic(FailureKind kind, std::string_view interpreter = {}) {
  const bool only_the_message = kind == FailureKind::InterpreterNotFound || kind == FailureKind::RuntimeNotInstalled ||
                                kind == FailureKind::ElevationRequired;
  return "error: " + message(kind, interpreter) + "\n\n" + (only_the_message ? "" : neutral_notice());
}

}  // namespace expected
