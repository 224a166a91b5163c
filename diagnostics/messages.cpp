#include "diagnostics/messages.h"

#include "diagnostics/settings.h"

namespace {

template <u32 N>
constexpr Piece piece(const char (&text)[N]) {
  return {text, N - 1};
}

constexpr char kErrorPrefix[] = "error: ";

constexpr char kRemapNotice[] =
    "Vop failed to remap this bin to its proper location within node_modules.\n"
    "This is an indication of a corrupted node_modules directory.\n"
    "\n"
    "Please run 'vop install --force' in the project root and try\n"
    "it again. If this message persists, please open an issue:\n" VOP_ISSUE_TRACKER_URL
    "\n"
    "\n";

constexpr char kInstallHint[] =
    "Please run the following command, or double check %PATH% is right.\n"
    "\n"
    "    powershell -c \"irm " VOP_INSTALLER_HOST "/install.ps1|iex\"\n"
    "\n";

constexpr char kInterpreterNotFoundHead[] = "interpreter executable \"";
constexpr char kInterpreterNotFoundTail[] = "\" not found in %PATH%\n\n";
static_assert(sizeof kInterpreterNotFoundHead - 1 == 24);
static_assert(sizeof kInterpreterNotFoundTail - 1 == 23);

}  // namespace

// A switch rather than a table of pointers: the texts are then reached
// relative to the code and the image carries no base relocations.
Piece message_of(FailureKind kind) {
  switch (kind) {
    case FailureKind::PackageRootNotFound: return piece("could not find node_modules path\n\n");
    case FailureKind::MetadataOpenFailed: return piece("could not open bin metadata file\n\n");
    case FailureKind::MetadataReadFailed: return piece("could not read bin metadata\n\n");
    case FailureKind::MetadataNotFound: return piece("could not find bin metadata file\n\n");
    case FailureKind::CreateProcessFailed: return piece("could not create process\n\n");
    case FailureKind::MetadataInvalid: return piece("bin metadata is corrupt (validate)\n\n");
    case FailureKind::MetadataOutOfBounds: return piece("bin metadata is corrupt (bounds)\n\n");
    case FailureKind::ExecutableMissing: return piece("bin executable does not exist on disk\n\n");
    case FailureKind::InterpreterNotFound: return piece(kInterpreterNotFoundHead);
    case FailureKind::RuntimeNotInstalled: return piece("vop is not installed in %PATH%\n\n");
    case FailureKind::ElevationRequired: return piece("process requires elevation\n\n");
  }
  return {nullptr, 0};
}

Piece interpreter_not_found_tail() { return piece(kInterpreterNotFoundTail); }

Piece closing_text_of(FailureKind kind) {
  return kind == FailureKind::RuntimeNotInstalled ? piece(kInstallHint) : piece(kRemapNotice);
}

Piece error_prefix() { return piece(kErrorPrefix); }
