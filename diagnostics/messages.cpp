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

constexpr char kInterpreterNotFoundTail[] = "\" not found in %PATH%\n\n";
static_assert(sizeof kInterpreterNotFoundTail - 1 == 23);

// The messages in the order of the kinds' codes, each ended by a NUL; the
// unassigned codes 3 and 8 have empty ones. One array walked to the kind's
// text, rather than a table of pointers, leaves the image without base
// relocations and saves the table.
constexpr char kMessages[] =
    "could not find node_modules path\n\n\0"       // 0 PackageRootNotFound
    "could not open bin metadata file\n\n\0"       // 1 MetadataOpenFailed
    "could not read bin metadata\n\n\0"            // 2 MetadataReadFailed
    "\0"                                            // 3
    "could not find bin metadata file\n\n\0"       // 4 MetadataNotFound
    "could not create process\n\n\0"               // 5 CreateProcessFailed
    "bin metadata is corrupt (validate)\n\n\0"     // 6 MetadataInvalid
    "bin metadata is corrupt (bounds)\n\n\0"       // 7 MetadataOutOfBounds
    "\0"                                            // 8
    "bin executable does not exist on disk\n\n\0"  // 9 ExecutableMissing
    "interpreter executable \"\0"                   // 10 InterpreterNotFound, up to the name
    "vop is not installed in %PATH%\n\n\0"         // 11 RuntimeNotInstalled
    "process requires elevation\n\n";              // 12 ElevationRequired

constexpr Piece message_at(u8 code) {
  const char* text = kMessages;
  for (; code != 0; --code) {
    while (*text != 0) ++text;
    ++text;
  }
  u32 length = 0;
  while (text[length] != 0) ++length;
  return {text, length};
}
static_assert(message_at(static_cast<u8>(FailureKind::InterpreterNotFound)).length == 24);
static_assert(message_at(static_cast<u8>(FailureKind::ElevationRequired)).length == 28);
static_assert(message_at(3).length == 0 && message_at(8).length == 0);

}  // namespace

Piece message_of(FailureKind kind) { return message_at(static_cast<u8>(kind)); }

Piece interpreter_not_found_tail() { return piece(kInterpreterNotFoundTail); }

Piece closing_text_of(FailureKind kind) {
  return kind == FailureKind::RuntimeNotInstalled ? piece(kInstallHint) : piece(kRemapNotice);
}

Piece error_prefix() { return piece(kErrorPrefix); }
